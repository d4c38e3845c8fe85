#pragma once
// What the Database's source files share: the connection behind its lock and the
// strict column readers. Not part of the callers' interface.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.h"
#include "store/store_lock.h"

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
std::int64_t column_i64(SQLite::Statement& stmt, int index);
std::int32_t column_i32(SQLite::Statement& stmt, int index);
bool column_bool(SQLite::Statement& stmt, int index);

// Binds text as UTF-8; an absent optional value as NULL.
void bind_text(SQLite::Statement& stmt, int index, std::string_view text);
void bind_optional_text(SQLite::Statement& stmt, int index, const std::optional<std::string>& text);

}  // namespace detail
}  // namespace nokrem::store
