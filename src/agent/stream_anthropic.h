#pragma once
// One model call of a run in Anthropic's Messages format: the streamed text goes to
// the run's channel as it grows, tool uses are put together from their start,
// input pieces and stop events, and the normalised reply comes back.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "messages/messages.h"
#include "agent/stream_call.h"

namespace nokrem::agent {

std::expected<util::Json, std::string> call_anthropic_with_tools(const Agent& agent, const ModelRequest& request,
                                                                 AgentEventChannel& events);

// The event-stream reader of that call, fed one line at a time.
class AnthropicStreamReader {
public:
    explicit AnthropicStreamReader(AgentEventChannel& events, StreamReadOptions options = {})
        : events_(events), options_(options) {}
    // An error text ends the stream: the service reported an error inside it.
    std::optional<std::string> on_line(std::string_view line);
    // The reply once the body has ended: the one fixed at the last message stop,
    // else what has arrived so far.
    util::Json finish() const;

private:
    util::Json build() const;

    AgentEventChannel& events_;
    StreamReadOptions options_;
    std::string text_;
    std::vector<messages::ToolUseBlock> blocks_;
    std::string current_id_;
    std::string current_name_;
    std::string partial_input_;
    std::optional<util::Json> final_reply_;
};

}  // namespace nokrem::agent
