#pragma once
// One model call of chat with tools: the turn's request posted in the provider's
// wire family, its streamed answer read by the agent's shared stream readers, the
// turn's growing text and each finished tool call sent as events, and the turn's
// text and tool calls returned. One attempt, no time limit, no stop flag.
// Blocking; runs on the command's thread.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "agent/request_builder.h"
#include "agent/stream_call.h"
#include "llm_client/providers.h"
#include "net/http.h"
#include "util/json.h"

namespace nokrem::commands {

enum class WireFamily { OpenAICompatible, Gemini, Anthropic };

// OpenAI and OpenAICompatible speak chat completions, Google speaks Gemini, every
// other format the Anthropic Messages API.
WireFamily wire_family(llm_client::ApiFormat format);

// What a turn needs of the settings.
struct ChatTarget {
    std::string base_url;  // the provider's default or the settings' non-empty one
    WireFamily family = WireFamily::Anthropic;
    std::string api_key;
    std::string model;
    std::optional<std::string> openai_organization;
    std::optional<std::string> openai_project;
};

struct ChatTurn {
    std::string text;
    std::vector<messages::ToolUseBlock> tool_uses;  // in the order they became complete
};

// The bodies: the agent's builders, the chat-completions one without image parts.
util::Json build_chat_openai_request(const agent::ModelRequest& request);
util::Json build_chat_gemini_request(const agent::ModelRequest& request);

// The HTTP request of one turn (URL, headers in order, body).
net::Request chat_turn_request(const ChatTarget& target, const agent::ModelRequest& request);

// Sends "text" (the turn's whole text so far) and "tool_start" events into `events`;
// the turns of one chat share `client` and so its connection.
// Errors: "HTTP error: ...", "API error: ..." (also an error reported inside the
// stream), "Stream error: ...".
std::expected<ChatTurn, std::string> stream_chat_turn(const net::Client& client, const ChatTarget& target,
                                                      const agent::ModelRequest& request,
                                                      agent::AgentEventChannel& events);

}  // namespace nokrem::commands
