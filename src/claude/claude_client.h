#pragma once
// The Anthropic-only plain-chat client: a conversation of ChatMessage values to the
// Messages API, answered whole or streamed. Its body is written as a record (declared
// key order, no temperature key when none is given) and its base URL is used as
// given. Calls block the calling thread; one client may serve several threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "llm_client/chat_message.h"
#include "llm_client/errors.h"
#include "util/channel.h"
#include "util/json.h"

namespace nokrem::claude {

using llm_client::ChatMessage;
using llm_client::ClaudeError;

class ClaudeClient {
public:
    std::string api_key;   // sent unchanged, also when empty
    std::string base_url;  // requests go to base_url + "/v1/messages", nothing trimmed

    // Without a base URL the public Anthropic origin is used.
    static ClaudeClient create(std::string api_key, std::optional<std::string> base_url);

    // Streams the reply: after every text piece the whole text so far goes into
    // `sender` (waiting for room; a closed channel is ignored). Never closes it.
    std::expected<std::string, ClaudeError> send_message_stream(std::vector<ChatMessage> messages, const std::string& model,
                                                                std::uint32_t max_tokens, std::optional<float> temperature,
                                                                util::Channel<std::string>& sender) const;

    // The whole reply: the texts of every content block, joined.
    std::expected<std::string, ClaudeError> send_message(std::vector<ChatMessage> messages, const std::string& model,
                                                         std::uint32_t max_tokens, std::optional<float> temperature) const;

    std::string endpoint_url() const;
};

// {"model", "max_tokens", "messages", "stream"[, "temperature"]} in that order.
util::OrderedJson claude_request_body(const std::vector<ChatMessage>& messages, const std::string& model,
                                      std::uint32_t max_tokens, std::optional<float> temperature, bool stream);

}  // namespace nokrem::claude
