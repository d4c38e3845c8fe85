#include "util/json.h"

#include <charconv>
#include <set>
#include <vector>

namespace nokrem::util {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

OrderedJson ordered_copy(const Json& value) {
    if (value.is_object()) {
        OrderedJson out = OrderedJson::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered_copy(it.value());
        return out;
    }
    if (value.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& item : value) out.push_back(ordered_copy(item));
        return out;
    }
    return OrderedJson(value);
}

std::expected<Json, std::string> parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Json, std::string> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    try {
        Json value = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
            switch (event) {
                case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
                case Json::parse_event_t::object_end: open_objects.pop_back(); break;
                case Json::parse_event_t::key:
                    if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
                    break;
                default: break;
            }
            return true;
        });
        if (duplicate) return std::unexpected(std::string("duplicate key"));
        return value;
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

double f32_shortest(float value) {
    // Both conversions are locale-free: the C readers would follow the user's
    // decimal comma and read "0.7" as 0.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return static_cast<double>(value);
    double widened = 0;
    if (std::from_chars(buf, end, widened).ec != std::errc()) return static_cast<double>(value);
    return widened;
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> get_unsigned(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace nokrem::util
