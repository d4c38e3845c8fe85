/*
 * Turns store calls into JSON command replies: calls that yield a value go through records(),
 * calls that yield none through null_or_error(), and both turn a store error into the error text
 * of the result. Ids of new entries are made here, before the store is called. get_task and the
 * onboarded pair handle their results themselves, as a missing task or a failing store has its own
 * answer there. Nothing is kept between calls; all of it goes through state.db, which must point
 * to a store beforehand.
 */
#include "commands/store_commands.h"

#include "store/database.h"
#include "util/uuid.h"

namespace nokrem::commands {
namespace {

// The read and the write of the flag share this key; changing its spelling would leave a flag
// stored earlier unfound.
constexpr const char* ONBOARDED_KEY = "onboarded";

template <typename T>
CommandResult records(const store::DbResult<T>& result, std::string_view prefix = {}) {
    // The prefix is joined on without a separator, so it has to bring its own, as "Failed to save
    // MCP server: " does.
    if (!result) return std::unexpected(std::string(prefix) + result.error().to_string());
    return reply_value(*result);
}

CommandResult null_or_error(const store::DbResult<void>& result, std::string_view prefix = {}) {
    if (!result) return std::unexpected(std::string(prefix) + result.error().to_string());
    return util::OrderedJson(nullptr);
}

}  // namespace

CommandResult list_tasks(const AppState& state) { return records(state.db->list_tasks()); }

CommandResult get_task(const AppState& state, const std::string& id) {
    // The result has two layers: the outer says whether the store call worked, the inner whether a
    // task was found. An absent task is therefore a success holding null, not an error.
    auto task = state.db->get_task(id);
    if (!task) return std::unexpected(task.error().to_string());
    if (!*task) return util::OrderedJson(nullptr);
    return reply_value(**task);
}

CommandResult create_task(const AppState& state, const std::string& title, const std::string& description,
                          const std::optional<std::string>& project_path) {
    // A fresh id on each call means that repeating the call with the same title asks for another
    // task.
    const std::string id = util::new_uuid_v4();
    return records(state.db->create_task(id, title, description, project_path));
}

CommandResult delete_task(const AppState& state, const std::string& id) {
    return null_or_error(state.db->delete_task(id));
}

CommandResult get_task_messages(const AppState& state, const std::string& task_id) {
    return records(state.db->get_task_messages(task_id));
}

CommandResult list_conversations(const AppState& state) { return records(state.db->list_conversations()); }

CommandResult create_conversation(const AppState& state, const std::string& title) {
    const std::string id = util::new_uuid_v4();
    return records(state.db->create_conversation(id, title));
}

CommandResult update_conversation_title(const AppState& state, const std::string& id, const std::string& title) {
    return null_or_error(state.db->update_conversation_title(id, title));
}

CommandResult delete_conversation(const AppState& state, const std::string& id) {
    return null_or_error(state.db->delete_conversation(id));
}

CommandResult get_messages(const AppState& state, const std::string& conversation_id) {
    return records(state.db->get_messages(conversation_id));
}

CommandResult add_message(const AppState& state, const std::string& conversation_id, const std::string& role,
                          const std::string& content) {
    const std::string id = util::new_uuid_v4();
    return records(state.db->add_message(id, conversation_id, role, content));
}

CommandResult get_settings(const AppState& state) { return records(state.db->get_settings()); }

CommandResult save_settings(const AppState& state, const store::Settings& settings) {
    return null_or_error(state.db->save_settings(settings));
}

CommandResult list_mcp_servers(const AppState& state) {
    return records(state.db->list_mcp_servers(), "Failed to get MCP servers: ");
}

CommandResult save_mcp_server(const AppState& state, const store::MCPServerConfig& config) {
    return null_or_error(state.db->save_mcp_server(config), "Failed to save MCP server: ");
}

CommandResult delete_mcp_server(const AppState& state, const std::string& id) {
    return null_or_error(state.db->delete_mcp_server(id), "Failed to delete MCP server: ");
}

CommandResult get_onboarded(const AppState& state) {
    // The reply is a success in either case, so the caller cannot tell a failed read from a stored
    // false.
    auto onboarded = state.db->get_bool_setting(ONBOARDED_KEY);
    return util::OrderedJson(onboarded.value_or(false));
}

CommandResult set_onboarded(const AppState& state) {
    (void)state.db->set_bool_setting(ONBOARDED_KEY, true);
    return util::OrderedJson(nullptr);
}

}  // namespace nokrem::commands
