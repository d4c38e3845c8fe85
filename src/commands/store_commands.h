#pragma once
// Commands that pass straight through to the store: one store call each, its result
// as JSON, or the store's error text (with a fixed prefix for the MCP entries).
// Synchronous ones run on the window's thread; save_settings on a worker thread.

#include <optional>
#include <string>

#include "commands/app_state.h"
#include "commands/command_result.h"
#include "store/records.h"
#include "store/settings.h"

namespace nokrem::commands {

CommandResult list_tasks(const AppState& state);
CommandResult get_task(const AppState& state, const std::string& id);  // null when there is none
CommandResult create_task(const AppState& state, const std::string& title, const std::string& description,
                          const std::optional<std::string>& project_path);
CommandResult delete_task(const AppState& state, const std::string& id);
CommandResult get_task_messages(const AppState& state, const std::string& task_id);

CommandResult list_conversations(const AppState& state);
CommandResult create_conversation(const AppState& state, const std::string& title);
CommandResult update_conversation_title(const AppState& state, const std::string& id, const std::string& title);
CommandResult delete_conversation(const AppState& state, const std::string& id);
CommandResult get_messages(const AppState& state, const std::string& conversation_id);
CommandResult add_message(const AppState& state, const std::string& conversation_id, const std::string& role,
                          const std::string& content);

CommandResult get_settings(const AppState& state);
CommandResult save_settings(const AppState& state, const store::Settings& settings);

CommandResult list_mcp_servers(const AppState& state);
CommandResult save_mcp_server(const AppState& state, const store::MCPServerConfig& config);
CommandResult delete_mcp_server(const AppState& state, const std::string& id);

// "onboarded" flag: a failing store reads as false; a failing write is dropped.
CommandResult get_onboarded(const AppState& state);
CommandResult set_onboarded(const AppState& state);

}  // namespace nokrem::commands
