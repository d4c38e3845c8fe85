#include "commands/agent_run.h"

#if __has_include("agent/agent_loop.h")
#include "agent/agent_loop.h"
#define NOKREM_HAVE_AGENT_LOOP 1
#endif

namespace nokrem::commands {

std::expected<void, std::string> run_agent_loop(const agent::Agent& agent, std::vector<agent::AgentMessage> messages,
                                                AgentEventChannel& events) {
#ifdef NOKREM_HAVE_AGENT_LOOP
    auto result = agent::run(agent, std::move(messages), events);
    events.close();
    if (!result) return std::unexpected(result.error());
    return {};
#else
    // TODO(commands): the agent loop has not landed yet.
    (void)agent;
    (void)messages;
    events.close();
    return std::unexpected(std::string("agent loop unavailable"));
#endif
}

}  // namespace nokrem::commands
