#pragma once
// The two agent commands: a run for a stored task (its history, its records and
// progress as "agent-event"), and a stateless run of one message. Both run on the
// command's worker thread and return once every event of the run has been emitted.
// Also the two helpers the chat-with-tools command shares with them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "commands/app_state.h"
#include "commands/command_result.h"
#include "commands/requests.h"
#include "commands/window_port.h"
#include "mcp/manager.h"
#include "store/records.h"
#include "store/settings.h"

namespace nokrem::commands {

inline constexpr std::string_view API_KEY_NOT_CONFIGURED = "API key not configured";
inline constexpr std::string_view TASK_COMPLETED = "Task completed successfully";
inline constexpr std::string_view AGENT_COMPLETED = "Agent completed successfully";

// True when the call must be refused: no key, and the provider needs one.
bool api_key_missing(const store::Settings& settings);

// The system-prompt section naming the connected MCP servers' tools; empty for an
// empty list, the header alone when no server is connected.
std::string mcp_tools_section(const std::vector<mcp::McpServerStatus>& statuses);

// One plain-text message per stored row, role and content copied unchanged.
std::vector<messages::AgentMessage> history_to_model_messages(const std::vector<store::TaskMessage>& rows);
std::vector<messages::AgentMessage> history_to_model_messages(const std::vector<store::Message>& rows);

// Resolves "Task completed successfully"; rejects with the store's text, "API key
// not configured" or the run's user-facing error.
CommandResult run_task_agent(std::shared_ptr<WindowPort> window, const AppState& state,
                             const TaskAgentRequest& request);

// Resolves "Agent completed successfully"; stores nothing.
CommandResult run_agent(std::shared_ptr<WindowPort> window, const AppState& state, const AgentRequest& request);

}  // namespace nokrem::commands
