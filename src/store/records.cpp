#include "store/records.h"

#include <limits>

namespace nokrem::store {
namespace {

util::OrderedJson optional_text(const std::optional<std::string>& value) {
    return value ? util::OrderedJson(*value) : util::OrderedJson(nullptr);
}

std::optional<std::int32_t> as_i32(const util::Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    return std::nullopt;  // fractions (1.0 included), strings, null
}

std::optional<PlanStep> read_step(const util::Json& element) {
    if (element.is_array()) {
        if (element.size() != 3 || !element[1].is_string() || !element[2].is_string()) return std::nullopt;
        auto step = as_i32(element[0]);
        if (!step) return std::nullopt;
        return PlanStep{*step, element[1].get<std::string>(), element[2].get<std::string>()};
    }
    if (!element.is_object()) return std::nullopt;
    auto step_it = element.find("step");
    auto description_it = element.find("description");
    auto status_it = element.find("status");
    if (step_it == element.end() || description_it == element.end() || status_it == element.end()) return std::nullopt;
    if (!description_it->is_string() || !status_it->is_string()) return std::nullopt;
    auto step = as_i32(*step_it);
    if (!step) return std::nullopt;
    return PlanStep{*step, description_it->get<std::string>(), status_it->get<std::string>()};
}

}  // namespace

void to_json(util::OrderedJson& out, const Conversation& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["title"] = value.title;
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

void to_json(util::OrderedJson& out, const Message& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["conversation_id"] = value.conversation_id;
    out["role"] = value.role;
    out["content"] = value.content;
    out["timestamp"] = value.timestamp;
}

void to_json(util::OrderedJson& out, const PlanStep& value) {
    out = util::OrderedJson::object();
    out["step"] = value.step;
    out["description"] = value.description;
    out["status"] = value.status;
}

void to_json(util::OrderedJson& out, const Task& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["title"] = value.title;
    out["description"] = value.description;
    out["status"] = value.status;
    out["plan"] = value.plan ? util::OrderedJson(*value.plan) : util::OrderedJson(nullptr);
    out["current_step"] = value.current_step;
    out["project_path"] = optional_text(value.project_path);
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

void to_json(util::OrderedJson& out, const TaskMessage& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["task_id"] = value.task_id;
    out["role"] = value.role;
    out["content"] = value.content;
    out["timestamp"] = value.timestamp;
}

void to_json(util::OrderedJson& out, const MCPServerConfig& value) {
    out = util::OrderedJson::object();
    out["id"] = value.id;
    out["name"] = value.name;
    out["server_url"] = value.server_url;
    out["oauth_client_id"] = optional_text(value.oauth_client_id);
    out["oauth_client_secret"] = optional_text(value.oauth_client_secret);
    out["enabled"] = value.enabled;
    out["created_at"] = value.created_at;
    out["updated_at"] = value.updated_at;
}

util::OrderedJson to_json(const Conversation& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const Message& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const PlanStep& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const Task& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const TaskMessage& value) { return util::OrderedJson(value); }
util::OrderedJson to_json(const MCPServerConfig& value) { return util::OrderedJson(value); }

std::string plan_to_stored_text(const std::vector<PlanStep>& plan) { return util::dump(util::OrderedJson(plan)); }

std::optional<std::vector<PlanStep>> read_stored_plan(std::string_view text) {
    // Strict: a key given twice anywhere makes the text unreadable.
    auto parsed = util::parse_strict(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<PlanStep> steps;
    steps.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto step = read_step(element);
        if (!step) return std::nullopt;
        steps.push_back(std::move(*step));
    }
    return steps;
}

}  // namespace nokrem::store
