#pragma once
// One streamed plain-chat call (no tools, no system prompt) through the client the
// settings' provider asks for: the Anthropic-only client for "anthropic", the
// general client for every other id. Shared by plain chat and by chat with its
// tools switched off. Blocks the calling thread for the whole stream.

#include <expected>
#include <string>
#include <vector>

#include "commands/forwarders.h"
#include "llm_client/chat_message.h"
#include "store/records.h"
#include "store/settings.h"

namespace nokrem::commands {

// The stored rows as chat messages, role and content copied unchanged.
std::vector<llm_client::ChatMessage> to_chat_messages(const std::vector<store::Message>& rows);

// The whole reply, or the client error's text. Sends each streamed text into
// `pieces`; does not close it.
std::expected<std::string, std::string> stream_plain_chat(const store::Settings& settings,
                                                          std::vector<llm_client::ChatMessage> messages,
                                                          TextChannel& pieces);

}  // namespace nokrem::commands
