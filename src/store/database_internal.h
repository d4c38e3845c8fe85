#pragma once
// What the Database's source files share: the connection behind its lock and the
// strict column readers. Not part of the callers' interface.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/store_lock.h"
#include "util/time_format.h"

namespace nokrem::store {

struct Database::Impl {
    explicit Impl(SQLite::Database connection) : conn(std::move(connection)) {}
    detail::StoreLock lock;
    SQLite::Database conn;

    template <typename Body>
    auto locked(Body&& body) {
        return lock.run([&] { return body(conn); });
    }
};

namespace detail {

// Column readers that never convert silently: a value of another storage type,
// text that is not UTF-8 or an integer out of range throws SQLite::Exception.
std::string column_text(SQLite::Statement& stmt, int index);
std::optional<std::string> column_optional_text(SQLite::Statement& stmt, int index);
// The same text without a copy: SQLite's buffer, valid until the statement steps again.
std::optional<std::string_view> column_optional_text_view(SQLite::Statement& stmt, int index);
// Text, or a number given back as SQLite's text form of it: for columns whose
// numeric affinity turns a number-like text into a number when it is stored.
std::string column_text_or_number(SQLite::Statement& stmt, int index);
std::int64_t column_i64(SQLite::Statement& stmt, int index);
std::int32_t column_i32(SQLite::Statement& stmt, int index);
bool column_bool(SQLite::Statement& stmt, int index);

// Binds text as UTF-8; an absent optional value as NULL.
void bind_text(SQLite::Statement& stmt, int index, std::string_view text);
void bind_optional_text(SQLite::Statement& stmt, int index, const std::optional<std::string>& text);

// Conversations and tasks keep their messages alike: one row per message under its
// owner's id, read oldest first; adding one moves the owner's updated_at.
struct MessageTable {
    const char* insert;       // binds id, owner id, role, content, timestamp
    const char* touch_owner;  // binds updated_at, owner id
    const char* select;       // binds owner id; columns id, owner id, role, content, timestamp
};

template <typename Record>
std::vector<Record> select_messages(SQLite::Database& conn, const MessageTable& table, std::string_view owner_id) {
    SQLite::Statement stmt(conn, table.select);
    bind_text(stmt, 1, owner_id);
    std::vector<Record> out;
    while (stmt.executeStep())
        out.push_back({column_text(stmt, 0), column_text(stmt, 1), column_text(stmt, 2), column_text(stmt, 3),
                       column_i64(stmt, 4)});
    return out;
}

template <typename Record>
Record insert_message(SQLite::Database& conn, const MessageTable& table, std::string_view id,
                      std::string_view owner_id, std::string_view role, std::string_view content) {
    const std::int64_t now = util::now_millis();
    SQLite::Transaction transaction(conn);
    SQLite::Statement insert(conn, table.insert);
    bind_text(insert, 1, id);
    bind_text(insert, 2, owner_id);
    bind_text(insert, 3, role);
    bind_text(insert, 4, content);
    insert.bind(5, now);
    insert.exec();
    SQLite::Statement touch(conn, table.touch_owner);
    touch.bind(1, now);
    bind_text(touch, 2, owner_id);
    touch.exec();
    transaction.commit();
    return Record{std::string(id), std::string(owner_id), std::string(role), std::string(content), now};
}

}  // namespace detail
}  // namespace nokrem::store
