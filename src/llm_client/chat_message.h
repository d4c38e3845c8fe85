#pragma once
// One plain chat message, and its two JSON forms: the record form ("role" then
// "content") and the generic form (keys sorted: "content" then "role").

#include <string>

#include "util/json.h"

namespace nokrem::llm_client {

struct ChatMessage {
    std::string role;  // "user", "assistant" or "system"; never validated
    std::string content;
};

util::OrderedJson to_record_json(const ChatMessage& message);
util::Json to_generic_json(const ChatMessage& message);

}  // namespace nokrem::llm_client
