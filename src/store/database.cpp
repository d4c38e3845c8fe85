/*
 * Opens the SQLite database, creates its tables, and supplies the typed column readers and binders
 * that the store's operations use. Database::open prepares the private folder and file, connects,
 * switches foreign keys on and runs the schema before handing out a Database, so callers get
 * either a ready store or a DbError. The readers check the stored type before converting and throw
 * SQLite::Exception on a mismatch, so bad data does not turn silently into a default value.
 */
#include "store/database.h"

#include <SQLiteCpp/Column.h>
#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <sqlite3.h>
#include <system_error>

#include "platform/paths.h"
#include "platform/private_files.h"
#include "store/database_internal.h"
#include "util/text.h"

namespace nokrem::store {
namespace {

// Run in this order on each open, with every index after its table. IF NOT EXISTS makes a repeat
// harmless, but it also leaves an existing table as it is: a column added here would not reach
// databases made earlier.
constexpr std::array<const char*, 7> SCHEMA = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL, "
    "content TEXT NOT NULL, timestamp INTEGER NOT NULL, FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON "
    "DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id)",
    "CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, description TEXT NOT NULL, status TEXT "
    "NOT NULL DEFAULT 'planning', plan TEXT, current_step INTEGER NOT NULL DEFAULT 0, project_path TEXT, created_at "
    "INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS task_messages (id TEXT PRIMARY KEY, task_id TEXT NOT NULL, role TEXT NOT NULL, content "
    "TEXT NOT NULL, timestamp INTEGER NOT NULL, FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE)",
    "CREATE INDEX IF NOT EXISTS idx_task_messages_task ON task_messages(task_id)",
};

// SQLite gives BOOLEAN and TIMESTAMP columns numeric affinity: text that looks like a number is
// stored as one, "5" as the integer 5, while a date and time such as "2024-01-02T03:04:05Z" stays
// text. A reader of the two stamps has to accept both forms.
constexpr const char* MCP_SCHEMA =
    "CREATE TABLE IF NOT EXISTS mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_url TEXT NOT NULL, "
    "oauth_client_id TEXT, oauth_client_secret TEXT, enabled BOOLEAN NOT NULL DEFAULT 0, created_at TIMESTAMP NOT NULL, "
    "updated_at TIMESTAMP NOT NULL)";

// NOMUTEX turns off SQLite's own locking of the connection, so its use from several threads
// depends on going through Impl::locked.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// How long SQLite keeps retrying when another connection holds the file's lock before it reports
// the database as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

const char* storage_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// An integer found in the column "title" at index 1 gives "Invalid column type Integer at index:
// 1, name: title".
[[noreturn]] void wrong_type(SQLite::Statement& stmt, int index, int type) {
    throw SQLite::Exception(fmt::format("Invalid column type {} at index: {}, name: {}", storage_type_name(type), index,
                                        stmt.getColumnName(index)));
}

}  // namespace

std::string DbError::to_string() const {
    switch (kind) {
        case Kind::Sqlite: return "SQLite error: " + message;
        case Kind::Io: return "IO error: " + message;
        case Kind::Lock: return "Lock error";
    }
    // Reached just for a value outside the enum; the switch has no default, so compilers can warn
    // about a newly added kind.
    return "Lock error";
}

namespace detail {

namespace {

// The column's bytes in SQLite's own buffer, valid until the statement moves on.
std::string_view checked_text(SQLite::Statement& stmt, int index, const SQLite::Column& column) {
    const char* bytes = column.getText();  // before getBytes(), which then counts that form
    // The length comes from SQLite rather than from a terminator, so text with a zero byte inside
    // is kept whole.
    const std::string_view text(bytes, static_cast<std::size_t>(column.getBytes()));
    if (!util::is_valid_utf8(text))
        throw SQLite::Exception(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, stmt.getColumnName(index)));
    return text;
}

}  // namespace

// NULL and numbers are refused instead of converted; the result is a copy that outlives the
// statement's current row.
std::string column_text(SQLite::Statement& stmt, int index) {
    SQLite::Column column = stmt.getColumn(index);
    int type = column.getType();
    if (type != SQLITE_TEXT) wrong_type(stmt, index, type);
    return std::string(checked_text(stmt, index, column));
}

// The view borrows SQLite's buffer and saves a copy of large text. Use it before the statement is
// stepped, reset or destroyed, or take column_optional_text, which copies.
std::optional<std::string_view> column_optional_text_view(SQLite::Statement& stmt, int index) {
    SQLite::Column column = stmt.getColumn(index);
    int type = column.getType();
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) wrong_type(stmt, index, type);
    return checked_text(stmt, index, column);
}

std::optional<std::string> column_optional_text(SQLite::Statement& stmt, int index) {
    auto text = column_optional_text_view(stmt, index);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::string column_text_or_number(SQLite::Statement& stmt, int index) {
    SQLite::Column column = stmt.getColumn(index);
    // The type has to be read before the text: once SQLite has converted a value, the type it
    // reports for that column is undefined.
    int type = column.getType();
    if (type != SQLITE_TEXT && type != SQLITE_INTEGER && type != SQLITE_FLOAT) wrong_type(stmt, index, type);
    // SQLite renders a stored number as text itself (an integer in full, a real in its
    // shortest round-trip form), which is what it was converted from on the way in.
    return std::string(checked_text(stmt, index, column));
}

std::int64_t column_i64(SQLite::Statement& stmt, int index) {
    SQLite::Column column = stmt.getColumn(index);
    int type = column.getType();
    if (type != SQLITE_INTEGER) wrong_type(stmt, index, type);
    return column.getInt64();
}

std::int32_t column_i32(SQLite::Statement& stmt, int index) {
    std::int64_t value = column_i64(stmt, index);
    // Checked before the cast, which would otherwise change the value: 2147483647 passes,
    // 2147483648 throws.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw SQLite::Exception(fmt::format("Integer {} is out of range at index {}", value, index));
    return static_cast<std::int32_t>(value);
}

// Any non-zero integer is true, so 2 is as well; NULL or text throws in column_i64.
bool column_bool(SQLite::Statement& stmt, int index) { return column_i64(stmt, index) != 0; }

// The temporary string ends with this statement, which works because SQLiteCpp's bind has SQLite
// take its own copy.
void bind_text(SQLite::Statement& stmt, int index, std::string_view text) { stmt.bind(index, std::string(text)); }

// An absent value is stored as NULL, while an empty string is stored as empty text, so the two
// stay distinct when read back.
void bind_optional_text(SQLite::Statement& stmt, int index, const std::optional<std::string>& text) {
    if (text)
        stmt.bind(index, *text);
    else
        stmt.bind(index);
}

}  // namespace detail

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here rather than in the header because destroying the unique_ptr needs the complete
// Impl, which the header merely declares.
Database::~Database() = default;

DbResult<std::shared_ptr<Database>> Database::open() {
    auto data_dir = platform::app_data_dir();
    if (!data_dir) return std::unexpected(DbError::io("Could not find data directory"));
    if (auto failed = platform::create_private_dir(*data_dir)) return std::unexpected(DbError::io(failed.message()));
    const std::filesystem::path path = *data_dir / DATABASE_FILE_NAME;
    // SQLite gives its journal the database file's mode, so one private file keeps both
    // private; made before SQLite would create it with the wider default.
    platform::create_private_file(path);

    std::unique_ptr<Impl> impl;
    try {
        SQLite::Database connection(path.string(), OPEN_FLAGS, BUSY_TIMEOUT_MS);
        // Debian's SQLite starts with enforcement off; cascades and parent checks
        // depend on it, so switch it on before anything else runs.
        connection.exec("PRAGMA foreign_keys = ON");
        // The connection moves into Impl with foreign keys already on; that setting belongs to the
        // connection and is not saved in the file.
        impl = std::make_unique<Impl>(std::move(connection));
    } catch (const SQLite::Exception& e) {
        return std::unexpected(DbError::sqlite(e.what()));
    }

    // If a statement fails, open returns the error and the local `impl` goes out of scope, which
    // closes the connection.
    auto created = impl->locked([](SQLite::Database& conn) -> DbResult<void> {
        for (const char* statement : SCHEMA) conn.exec(statement);
        return {};
    });
    if (!created) return std::unexpected(created.error());
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<Database>(new Database(std::move(impl)));
}

// Separate from open, so it has to succeed once on a new database before mcp_servers can be used;
// later calls change nothing.
DbResult<void> Database::create_mcp_tables() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<void> {
        conn.exec(MCP_SCHEMA);
        return {};
    });
}

}  // namespace nokrem::store
