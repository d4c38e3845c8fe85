#pragma once
// The local SQLite store: one connection for the whole process, behind one blocking
// lock. Every operation takes the lock for its whole run, so any thread may call any
// operation; none of them calls out of the store while holding it.
//
// Operations that write several statements (saving the settings rows, deleting a
// conversation or task with its messages, adding a message and touching its parent)
// run in one transaction, so a failure leaves the earlier data whole.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"
#include "store/settings.h"

namespace nokrem::store {

inline constexpr std::string_view DATABASE_FILE_NAME = "tarvelon-nokrem.db";

struct DbError {
    enum class Kind { Sqlite, Io, Lock };
    Kind kind = Kind::Sqlite;
    std::string message;  // the database layer's or the system's message; empty for Lock

    static DbError sqlite(std::string message) { return {Kind::Sqlite, std::move(message)}; }
    static DbError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static DbError lock() { return {Kind::Lock, {}}; }

    // "SQLite error: ...", "IO error: ..." or "Lock error".
    std::string to_string() const;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

class Database {
public:
    // Finds the data folder (platform::app_data_dir), creates it when missing (0700,
    // an existing one tightened to that), opens or creates "tarvelon-nokrem.db" there
    // (0600, its journal alike) with foreign keys enforced and a 5 s busy timeout,
    // and creates the tables and indexes that are missing.
    [[nodiscard]] static DbResult<std::shared_ptr<Database>> open();

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Creates the mcp_servers table when missing.
    [[nodiscard]] DbResult<void> create_mcp_tables();

    // Conversations and their messages.
    [[nodiscard]] DbResult<std::vector<Conversation>> list_conversations();  // newest change first
    [[nodiscard]] DbResult<Conversation> create_conversation(std::string_view id, std::string_view title);
    [[nodiscard]] DbResult<void> update_conversation_title(std::string_view id, std::string_view title);
    [[nodiscard]] DbResult<void> delete_conversation(std::string_view id);
    [[nodiscard]] DbResult<std::vector<Message>> get_messages(std::string_view conversation_id);  // oldest first
    [[nodiscard]] DbResult<Message> add_message(std::string_view id, std::string_view conversation_id,
                                                std::string_view role, std::string_view content);

    // Tasks, their messages and plans.
    [[nodiscard]] DbResult<std::vector<Task>> list_tasks();  // newest change first
    [[nodiscard]] DbResult<std::optional<Task>> get_task(std::string_view id);
    [[nodiscard]] DbResult<Task> create_task(std::string_view id, std::string_view title,
                                             std::string_view description,
                                             const std::optional<std::string>& project_path);
    [[nodiscard]] DbResult<void> delete_task(std::string_view id);
    // Stores the plan and sets the status to "running".
    [[nodiscard]] DbResult<void> set_task_plan(std::string_view id, const std::vector<PlanStep>& steps);
    // Sets the status of the first plan step numbered `step`, and current_step to
    // `step`, when the stored plan is readable; otherwise changes nothing, and succeeds.
    [[nodiscard]] DbResult<void> update_task_step(std::string_view id, std::int32_t step, std::string_view status);
    [[nodiscard]] DbResult<void> set_task_status(std::string_view id, std::string_view status);
    // Sets every task stored as "running" to "failed" and returns how many there were;
    // their messages, plans and updated_at stay as they are. For the start of the
    // program, when no run can be in progress: such a task was left so by a run whose
    // last writes failed or by a program that was killed.
    [[nodiscard]] DbResult<std::size_t> fail_interrupted_tasks();
    [[nodiscard]] DbResult<TaskMessage> add_task_message(std::string_view id, std::string_view task_id,
                                                         std::string_view role, std::string_view content);
    [[nodiscard]] DbResult<std::vector<TaskMessage>> get_task_messages(std::string_view task_id);  // oldest first

    // Settings: loaded over the defaults with the load-time fix-ups; saved as seven
    // key rows (keys stored protected).
    [[nodiscard]] DbResult<Settings> get_settings();
    [[nodiscard]] DbResult<void> save_settings(const Settings& settings);
    // True exactly for the stored texts "true" and "1"; no row is false.
    [[nodiscard]] DbResult<bool> get_bool_setting(std::string_view key);
    [[nodiscard]] DbResult<void> set_bool_setting(std::string_view key, bool value);

    // Saved MCP servers.
    [[nodiscard]] DbResult<std::vector<MCPServerConfig>> list_mcp_servers();  // by name, bytewise
    [[nodiscard]] DbResult<std::optional<MCPServerConfig>> get_mcp_server(std::string_view id);
    [[nodiscard]] DbResult<void> save_mcp_server(const MCPServerConfig& config);  // insert or replace whole
    [[nodiscard]] DbResult<void> delete_mcp_server(std::string_view id);
    // Sets the flag and updated_at to the current UTC time in RFC 3339 form.
    [[nodiscard]] DbResult<void> set_mcp_server_enabled(std::string_view id, bool enabled);

    struct Impl;

private:
    explicit Database(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nokrem::store
