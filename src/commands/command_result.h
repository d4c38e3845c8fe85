#pragma once
// What a command body gives back: its result as JSON, or the failure text that
// travels to the page as the rejection {"message": text}.

#include <expected>
#include <string>

#include "util/json.h"

namespace nokrem::commands {

struct CommandError {
    std::string message;
};

// {"message": text}, that one key only.
inline util::OrderedJson to_json(const CommandError& error) {
    return util::OrderedJson{{"message", error.message}};
}

using CommandResult = std::expected<util::OrderedJson, std::string>;

// A record (or a list of records) in its declared-order form, as a reply value.
template <typename T>
util::OrderedJson reply_value(const T& value) {
    util::OrderedJson ordered = value;
    return ordered;
}

}  // namespace nokrem::commands
