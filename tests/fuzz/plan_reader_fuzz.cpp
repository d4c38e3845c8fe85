// The stored-plan reader's two ways must agree: whatever the quick scan of the plain
// forms reads, the full parser reads alike, and both match what the general JSON
// reader makes of the plan forms. Never a crash, never an exception.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "util/json.h"

using namespace nokrem;
using Plan = std::optional<std::vector<store::PlanStep>>;

namespace {

bool same(const Plan& a, const Plan& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const auto &x = (*a)[i], &y = (*b)[i];
        if (x.step != y.step || x.description != y.description || x.status != y.status) return false;
    }
    return true;
}

std::optional<std::int32_t> step_of(const util::Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(n);
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// The documented plan forms, read from the general reader's tree. The outer
// nullopt: the general reader cannot say (nested beyond its depth limit).
std::optional<Plan> oracle(std::string_view text) {
    const auto value = util::parse_strict(text);
    if (!value) return value.error().too_deep ? std::nullopt : std::optional<Plan>(Plan{});
    if (!value->is_array()) return Plan{};
    std::vector<store::PlanStep> steps;
    for (const auto& element : *value) {
        const util::Json *step = nullptr, *description = nullptr, *status = nullptr;
        if (element.is_object()) {
            auto find = [&](const char* key) { auto it = element.find(key); return it == element.end() ? nullptr : &*it; };
            step = find("step");
            description = find("description");
            status = find("status");
        } else if (element.is_array() && element.size() == 3) {
            step = &element[0];
            description = &element[1];
            status = &element[2];
        }
        if (!step || !description || !status) return Plan{};
        const auto number = step_of(*step);
        if (!number || !description->is_string() || !status->is_string()) return Plan{};
        steps.push_back({*number, description->get<std::string>(), status->get<std::string>()});
    }
    return Plan{std::move(steps)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Plan plain = store::read_plain_plan(text);
    const Plan parsed = store::read_plan_by_parser(text);
    if (plain && !same(plain, parsed)) std::abort();
    if (!same(store::read_stored_plan(text), plain ? plain : parsed)) std::abort();
    if (const auto expected = oracle(text); expected && !same(*expected, parsed)) std::abort();
    return 0;
}
