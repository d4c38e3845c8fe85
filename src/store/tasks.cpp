/*
 * Stores tasks and their messages, with each Database method doing its SQL inside impl_->locked. A
 * task is created as 'planning', set_task_plan makes it 'running', and update_task_step then
 * records progress inside the stored plan, which is one text value that is read, changed and
 * written back whole. Changes to a task's plan, step or status also stamp updated_at, which orders
 * the task list; fail_interrupted_tasks is the exception.
 */
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include "store/database.h"
#include "store/database_internal.h"
#include "util/text.h"
#include "util/time_format.h"

namespace nokrem::store {

using detail::bind_optional_text;
using detail::bind_text;
using detail::column_i32;
using detail::column_i64;
using detail::column_optional_text;
using detail::column_optional_text_view;
using detail::column_text;

namespace {

// read_task picks columns by position, so a change to this list must be matched there. The text
// stops after the table name so that callers can append their own WHERE or ORDER BY.
constexpr const char* TASK_COLUMNS =
    "SELECT id, title, description, status, plan, current_step, project_path, created_at, updated_at FROM tasks";

// The statements are given by position: insert a message, touch the owning task, read a task's
// messages. The parameter numbers belong to that order too, with the new time as ?1 and the task
// id as ?2 in the second.
constexpr detail::MessageTable TASK_MESSAGES{
    "INSERT INTO task_messages (id, task_id, role, content, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)",
    "UPDATE tasks SET updated_at = ?1 WHERE id = ?2",
    "SELECT id, task_id, role, content, timestamp FROM task_messages WHERE task_id = ?1 ORDER BY timestamp ASC",
};

// A plan that is not a readable plan leaves the task without one; a plan column of
// another storage type is a read failure like any other column.
Task read_task(SQLite::Statement& stmt) {
    Task task;
    task.id = column_text(stmt, 0);
    task.title = column_text(stmt, 1);
    task.description = column_text(stmt, 2);
    task.status = column_text(stmt, 3);
    if (auto plan_text = column_optional_text_view(stmt, 4)) task.plan = read_stored_plan(*plan_text);
    task.current_step = column_i32(stmt, 5);
    task.project_path = column_optional_text(stmt, 6);
    task.created_at = column_i64(stmt, 7);
    task.updated_at = column_i64(stmt, 8);
    return task;
}

// The plan column of one task as a readable plan; nullopt for a missing task, a NULL,
// a value that is not UTF-8 text, or text that is not a plan.
std::optional<std::vector<PlanStep>> read_plan_for_update(SQLite::Statement& stmt) {
    try {
        if (!stmt.executeStep()) return std::nullopt;
        SQLite::Column column = stmt.getColumn(0);
        // The type is checked first because SQLite converts on request: an integer 5 would
        // otherwise come back as the text "5".
        if (column.getType() != SQLITE_TEXT) return std::nullopt;
        std::string text = column.getString();
        if (!util::is_valid_utf8(text)) return std::nullopt;
        return read_stored_plan(text);
    } catch (const SQLite::Exception&) {
        // A database error while reading counts as having no plan, so the caller sees one outcome
        // for every unusable value.
        return std::nullopt;
    }
}

}  // namespace

DbResult<std::vector<Task>> Database::list_tasks() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<std::vector<Task>> {
        SQLite::Statement stmt(conn, std::string(TASK_COLUMNS) + " ORDER BY updated_at DESC");
        std::vector<Task> out;
        while (stmt.executeStep()) out.push_back(read_task(stmt));
        return out;
    });
}

DbResult<std::optional<Task>> Database::get_task(std::string_view id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<std::optional<Task>> {
        SQLite::Statement stmt(conn, std::string(TASK_COLUMNS) + " WHERE id = ?1");
        bind_text(stmt, 1, id);
        // A missing task is a successful result holding an empty optional; errors are kept for the
        // database itself.
        if (!stmt.executeStep()) return std::optional<Task>();
        return read_task(stmt);
    });
}

DbResult<Task> Database::create_task(std::string_view id, std::string_view title, std::string_view description,
                                     const std::optional<std::string>& project_path) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<Task> {
        // One clock reading serves both columns and the returned record, so created_at and
        // updated_at start out equal.
        const std::int64_t now = util::now_millis();
        SQLite::Statement stmt(conn,
                               "INSERT INTO tasks (id, title, description, status, current_step, project_path, "
                               "created_at, updated_at) VALUES (?1, ?2, ?3, 'planning', 0, ?4, ?5, ?6)");
        bind_text(stmt, 1, id);
        bind_text(stmt, 2, title);
        bind_text(stmt, 3, description);
        bind_optional_text(stmt, 4, project_path);
        stmt.bind(5, now);
        stmt.bind(6, now);
        stmt.exec();
        // The result is built from the arguments and not read back, so these values must stay in
        // step with the INSERT above, including the literal 'planning' and step 0. The plan is in
        // neither place.
        Task task;
        task.id = id;
        task.title = title;
        task.description = description;
        task.status = "planning";
        task.current_step = 0;
        task.project_path = project_path;
        task.created_at = now;
        task.updated_at = now;
        return task;
    });
}

DbResult<void> Database::delete_task(std::string_view id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        // Messages and task go together or not at all: if the second DELETE throws, the
        // uncommitted transaction rolls back and the messages stay. An id that matches nothing
        // deletes no rows and still succeeds.
        SQLite::Transaction transaction(conn);
        SQLite::Statement messages(conn, "DELETE FROM task_messages WHERE task_id = ?1");
        bind_text(messages, 1, id);
        messages.exec();
        SQLite::Statement task(conn, "DELETE FROM tasks WHERE id = ?1");
        bind_text(task, 1, id);
        task.exec();
        transaction.commit();
        return {};
    });
}

DbResult<void> Database::set_task_plan(std::string_view id, const std::vector<PlanStep>& steps) {
    // The text is built before the lock is taken, so other store operations do not wait for the
    // conversion.
    const std::string plan_text = plan_to_stored_text(steps);
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        const std::int64_t now = util::now_millis();
        // Replaces any earlier plan and leaves current_step as it was. An unknown id updates no
        // row and is still a success.
        SQLite::Statement stmt(conn, "UPDATE tasks SET plan = ?1, status = 'running', updated_at = ?2 WHERE id = ?3");
        stmt.bind(1, plan_text);
        stmt.bind(2, now);
        bind_text(stmt, 3, id);
        stmt.exec();
        return {};
    });
}

// Reads the plan, changes one step's status and writes the plan back within a single hold of the
// lock, so no other locked operation can change the plan between the read and the write. The
// task's own status column is not touched.
DbResult<void> Database::update_task_step(std::string_view id, std::int32_t step, std::string_view status) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        const std::int64_t now = util::now_millis();
        SQLite::Statement select(conn, "SELECT plan FROM tasks WHERE id = ?1");
        std::optional<std::vector<PlanStep>> plan;
        try {
            bind_text(select, 1, id);
            plan = read_plan_for_update(select);
        } catch (const SQLite::Exception&) {
            // A failed read ends the call as a success with nothing written, whereas an exception
            // from the UPDATE below leaves this function.
            return {};
        }
        // Without a usable plan current_step and updated_at stay unchanged too.
        if (!plan) return {};
        // Matches the number stored in the step, not its position: with steps numbered 1, 2, 3, a
        // call for 2 changes the entry at index 1. Only the first match changes. A call for 9
        // matches none, yet the UPDATE below still sets current_step to 9.
        for (auto& planned : *plan) {
            if (planned.step == step) {
                planned.status = status;
                break;
            }
        }
        // One statement writes plan and current_step, so a reader never finds one without the
        // other.
        SQLite::Statement update(conn, "UPDATE tasks SET plan = ?1, current_step = ?2, updated_at = ?3 WHERE id = ?4");
        update.bind(1, plan_to_stored_text(*plan));
        update.bind(2, step);
        update.bind(3, now);
        bind_text(update, 4, id);
        update.exec();
        return {};
    });
}

// The status is stored exactly as given, with no check against a list. Spelling matters, since
// fail_interrupted_tasks looks for exactly 'running'.
DbResult<void> Database::set_task_status(std::string_view id, std::string_view status) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        const std::int64_t now = util::now_millis();
        SQLite::Statement stmt(conn, "UPDATE tasks SET status = ?1, updated_at = ?2 WHERE id = ?3");
        bind_text(stmt, 1, status);
        stmt.bind(2, now);
        bind_text(stmt, 3, id);
        stmt.exec();
        return {};
    });
}

// Must run while no task is being worked on, because the status alone cannot tell a live run from
// one left behind by an earlier process.
DbResult<std::size_t> Database::fail_interrupted_tasks() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<std::size_t> {
        // updated_at is the time of the run's last real change, and keeps the task
        // where it was in the list.
        const int changed = conn.exec("UPDATE tasks SET status = 'failed' WHERE status = 'running'");
        // exec returns the number of rows changed: two 'running' tasks and one 'planning' task
        // give 2.
        return static_cast<std::size_t>(changed);
    });
}

DbResult<TaskMessage> Database::add_task_message(std::string_view id, std::string_view task_id, std::string_view role,
                                                 std::string_view content) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<TaskMessage> {
        return detail::insert_message<TaskMessage>(conn, TASK_MESSAGES, id, task_id, role, content);
    });
}

DbResult<std::vector<TaskMessage>> Database::get_task_messages(std::string_view task_id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<std::vector<TaskMessage>> {
        // The query in TASK_MESSAGES sorts by timestamp, oldest first, so the conversation reads
        // from its start.
        return detail::select_messages<TaskMessage>(conn, TASK_MESSAGES, task_id);
    });
}

}  // namespace nokrem::store
