#pragma once
// One model call of a run in Gemini's streamGenerateContent format: the streamed
// text goes to the run's channel as it grows, every function call becomes a tool
// use with an id of its own ("fc_" + a new UUID) and its thought signature, and the
// normalised reply comes back.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "messages/messages.h"
#include "agent/stream_call.h"

namespace nokrem::agent {

std::expected<util::Json, std::string> call_gemini_with_tools(const Agent& agent, const ModelRequest& request,
                                                              AgentEventChannel& events);

// The event-stream reader of that call, fed one (trimmed) line at a time.
class GeminiStreamReader {
public:
    explicit GeminiStreamReader(AgentEventChannel& events, StreamReadOptions options = {})
        : events_(events), options_(options) {}
    // An error text ends the stream: the service reported an error inside it.
    std::optional<std::string> on_line(std::string_view line);
    util::Json finish() const;

private:
    AgentEventChannel& events_;
    StreamReadOptions options_;
    std::string text_;
    std::vector<util::Json> tool_uses_;
};

}  // namespace nokrem::agent
