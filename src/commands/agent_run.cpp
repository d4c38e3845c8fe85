#include "commands/agent_run.h"

#include "agent/agent_loop.h"

namespace nokrem::commands {

std::expected<void, std::string> run_agent_loop(const agent::Agent& agent, std::vector<messages::AgentMessage> messages,
                                                AgentEventChannel& events, const agent::RunOptions& options) {
    auto result = agent::run(agent, std::move(messages), events, options);
    // The loop closes the channel itself; closing again is harmless and keeps the
    // forwarder from waiting forever should that ever change.
    events.close();
    if (!result) return std::unexpected(result.error());
    return {};
}

}  // namespace nokrem::commands
