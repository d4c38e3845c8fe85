#pragma once
// One model call of a run in the chat-completions format (OpenAI and the
// compatible services): the streamed text goes to the run's channel as it grows,
// tool calls are gathered by index and flushed at each finish reason, and the
// normalised reply comes back.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "messages/messages.h"
#include "agent/stream_call.h"

namespace nokrem::agent {

// The chat-completions URL: "/chat/completions" after a base ending in "/v1",
// "/v1/chat/completions" after any other.
std::string openai_chat_url(std::string_view base_url);

std::expected<util::Json, std::string> call_openai_with_tools(const Agent& agent, const ModelRequest& request,
                                                              AgentEventChannel& events);

// The event-stream reader of that call, fed one line at a time.
class OpenAiStreamReader {
public:
    explicit OpenAiStreamReader(AgentEventChannel& events, StreamReadOptions options = {})
        : events_(events), options_(options) {}
    // An error text ends the stream: the service reported an error inside it.
    std::optional<std::string> on_line(std::string_view line);
    // Fails only when a call left unfinished has arguments too deeply nested to read.
    std::expected<util::Json, std::string> finish();

private:
    struct PendingCall {
        std::string id;
        std::string name;
        std::string arguments;
    };
    // The failure when a call's arguments are nested too deeply to read.
    std::optional<std::string> flush();

    AgentEventChannel& events_;
    StreamReadOptions options_;
    std::string text_;
    std::map<std::int64_t, PendingCall> pending_;
    std::vector<messages::ToolUseBlock> tool_uses_;
};

}  // namespace nokrem::agent
