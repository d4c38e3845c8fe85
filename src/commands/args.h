#pragma once
// Taking a command's arguments out of the invocation's argument object. A failure is
// the shell's plain rejection string ("invalid args `key` for command `name`: ..."),
// never a CommandError: the body does not run. Pure; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace nokrem::commands {

// The full rejection text of one argument.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

// The JSON reader's description of a value's kind, as an invalid-type text names it:
// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"",
// "sequence", "map".
std::string describe_value(const util::Json& value);
// "invalid type: {what was received}, expected {expected}".
std::string invalid_type(const util::Json& value, std::string_view expected);

template <typename T>
using ArgResult = std::expected<T, std::string>;

// A required text: present and a JSON string (null refused).
ArgResult<std::string> take_string(const util::Json& args, std::string_view command, std::string_view key);
// An optional text: missing or null is none, a string is the value, anything else refused.
ArgResult<std::optional<std::string>> take_optional_string(const util::Json& args, std::string_view command,
                                                           std::string_view key);
// A required boolean: a missing key is an error, never false.
ArgResult<bool> take_bool(const util::Json& args, std::string_view command, std::string_view key);

// The value under `key`, or the missing-key rejection.
ArgResult<const util::Json*> take_value(const util::Json& args, std::string_view command, std::string_view key);

// A record argument: the value under `key` handed to `reader` (whose failure text
// becomes the detail of the rejection).
template <typename Reader>
auto take_record(const util::Json& args, std::string_view command, std::string_view key, Reader reader)
    -> ArgResult<typename decltype(reader(std::declval<const util::Json&>()))::value_type> {
    auto value = take_value(args, command, key);
    if (!value) return std::unexpected(value.error());
    auto record = reader(**value);
    if (!record) return std::unexpected(invalid_args(key, command, record.error()));
    return std::move(*record);
}

}  // namespace nokrem::commands
