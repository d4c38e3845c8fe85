/*
 * Implements the conversation half of the store on top of the shared connection. Each operation
 * hands a callable to impl_->locked and does its SQL inside it, so statements are made and
 * finished within that call. Conversation rows are handled here directly, while messages go
 * through shared helpers that take their SQL from one table of statements.
 */
#include <SQLiteCpp/Transaction.h>

#include "store/database.h"
#include "store/database_internal.h"
#include "util/time_format.h"

namespace nokrem::store {

using detail::bind_text;
using detail::column_i64;
using detail::column_text;

namespace {

// The order of the entries matters: insert, touch the parent, select. The numbered parameters and
// the selected columns are a contract with the helpers in detail, so a change to either must be
// matched there.
constexpr detail::MessageTable MESSAGES{
    "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)",
    "UPDATE conversations SET updated_at = ?1 WHERE id = ?2",
    "SELECT id, conversation_id, role, content, timestamp FROM messages WHERE conversation_id = ?1 ORDER BY timestamp ASC",
};

}  // namespace

DbResult<std::vector<Conversation>> Database::list_conversations() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<std::vector<Conversation>> {
        // Columns are read by position, so the SELECT list, the indexes below and the field order
        // of Conversation must change together.
        SQLite::Statement stmt(conn, "SELECT id, title, created_at, updated_at FROM conversations ORDER BY updated_at DESC");
        std::vector<Conversation> out;
        while (stmt.executeStep())
            out.push_back({column_text(stmt, 0), column_text(stmt, 1), column_i64(stmt, 2), column_i64(stmt, 3)});
        return out;
    });
}

DbResult<Conversation> Database::create_conversation(std::string_view id, std::string_view title) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<Conversation> {
        // Read once, so both stamps are equal and the returned record matches the stored row
        // without reading it back. An id already in use breaks the primary key and makes exec
        // throw, leaving the existing row as it was.
        const std::int64_t now = util::now_millis();
        SQLite::Statement stmt(conn, "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
        bind_text(stmt, 1, id);
        bind_text(stmt, 2, title);
        stmt.bind(3, now);
        stmt.bind(4, now);
        stmt.exec();
        return Conversation{std::string(id), std::string(title), now, now};
    });
}

DbResult<void> Database::update_conversation_title(std::string_view id, std::string_view title) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        const std::int64_t now = util::now_millis();
        // A new title also counts as a change, which moves the conversation to the front of
        // list_conversations. An unknown id matches no row and still succeeds.
        SQLite::Statement stmt(conn, "UPDATE conversations SET title = ?1, updated_at = ?2 WHERE id = ?3");
        bind_text(stmt, 1, title);
        stmt.bind(2, now);
        bind_text(stmt, 3, id);
        stmt.exec();
        return {};
    });
}

DbResult<void> Database::delete_conversation(std::string_view id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        // If a statement throws before commit, the transaction's destructor rolls back, so the
        // messages are not lost while their conversation stays. Messages go first, so no row
        // refers to the conversation when it is deleted.
        SQLite::Transaction transaction(conn);
        SQLite::Statement messages(conn, "DELETE FROM messages WHERE conversation_id = ?1");
        bind_text(messages, 1, id);
        messages.exec();
        SQLite::Statement conversation(conn, "DELETE FROM conversations WHERE id = ?1");
        bind_text(conversation, 1, id);
        conversation.exec();
        transaction.commit();
        return {};
    });
}

DbResult<std::vector<Message>> Database::get_messages(std::string_view conversation_id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<std::vector<Message>> {
        return detail::select_messages<Message>(conn, MESSAGES, conversation_id);
    });
}

DbResult<Message> Database::add_message(std::string_view id, std::string_view conversation_id, std::string_view role,
                                        std::string_view content) {
    // The foreign key on messages makes the insert fail when conversation_id names no
    // conversation.
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<Message> {
        return detail::insert_message<Message>(conn, MESSAGES, id, conversation_id, role, content);
    });
}

}  // namespace nokrem::store
