/*
 * Writes a message as JSON in two key orders; role and content are copied as given, without any
 * check.
 */
#include "llm_client/chat_message.h"

namespace nokrem::llm_client {

util::OrderedJson to_record_json(const ChatMessage& message) {
    return util::OrderedJson{{"role", message.role}, {"content", message.content}};
}

util::Json to_generic_json(const ChatMessage& message) {
    return util::Json{{"content", message.content}, {"role", message.role}};
}

}  // namespace nokrem::llm_client
