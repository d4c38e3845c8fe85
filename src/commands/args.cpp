/*
 * Turns one key of a JSON argument object into a typed value or a rejection text. The required
 * readers go through take_value, which settles whether the key exists, and then check the JSON
 * type without converting anything. take_optional_string does its own lookup, because absence is a
 * valid answer there. Rejections are put together by invalid_args, with invalid_type supplying the
 * detail when the value has the wrong kind.
 */
#include "commands/args.h"

#include <cmath>
#include <fmt/format.h>

namespace nokrem::commands {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string describe_value(const util::Json& value) {
    switch (value.type()) {
        case util::Json::value_t::null: return "null";
        case util::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        // The parser keeps non-negative integers as unsigned and negative ones as signed, so each
        // is read in its own type; 18446744073709551615 would not fit a signed read.
        case util::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case util::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case util::Json::value_t::number_float: {
            const double number = value.get<double>();
            std::string text = fmt::format("{}", number);
            // A whole value is still shown as a fraction: it was written as one.
            if (std::isfinite(number) && text.find_first_of(".eE") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case util::Json::value_t::string: return "string " + util::dump(value);
        case util::Json::value_t::array: return "sequence";
        case util::Json::value_t::object: return "map";
        default: return "unknown value";
    }
}

std::string invalid_type(const util::Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

// The pointer refers into `args`, which must outlive it. A null value counts as present, so the
// caller's type check refuses it, and arguments that are not an object get the missing-key text.
ArgResult<const util::Json*> take_value(const util::Json& args, std::string_view command, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return std::unexpected(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
}

ArgResult<std::string> take_string(const util::Json& args, std::string_view command, std::string_view key) {
    auto value = take_value(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(invalid_args(key, command, invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
}

ArgResult<std::optional<std::string>> take_optional_string(const util::Json& args, std::string_view command,
                                                           std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(invalid_args(key, command, invalid_type(*it, "a string")));
    return it->get<std::string>();
}

// Nothing is coerced: the number 1 is refused with "invalid type: integer `1`, expected a
// boolean".
ArgResult<bool> take_bool(const util::Json& args, std::string_view command, std::string_view key) {
    auto value = take_value(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(invalid_args(key, command, invalid_type(**value, "a boolean")));
    return (*value)->get<bool>();
}

}  // namespace nokrem::commands
