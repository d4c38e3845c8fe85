#pragma once
// The one place the commands start the agent loop, so the task and stateless
// commands share how a run is called and how its channel is closed.

#include <expected>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/agent_loop.h"
#include "messages/messages.h"
#include "commands/forwarders.h"

namespace nokrem::commands {

// Runs the loop over `messages` (ending with the user's message), sending every
// event into `events`, and closes `events` when the run has returned. The error is
// the run's user-facing failure text.
std::expected<void, std::string> run_agent_loop(const agent::Agent& agent, std::vector<messages::AgentMessage> messages,
                                                AgentEventChannel& events, const agent::RunOptions& options = {});

}  // namespace nokrem::commands
