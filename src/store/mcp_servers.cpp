/*
 * Lists, reads, saves, deletes and switches MCP server rows in the mcp_servers table. Each method
 * does its database work inside impl_->locked, so the statement is prepared, stepped and read
 * while the connection is held. Both reading methods share one column list and one row reader,
 * which must agree on order. The client secret is protected on the way into the table and
 * unprotected on the way out, so callers handle the plain value.
 */
#include <chrono>

#include "platform/secrets.h"
#include "store/database.h"
#include "store/database_internal.h"
#include "util/time_format.h"

namespace nokrem::store {

using detail::bind_optional_text;
using detail::bind_text;
using detail::column_bool;
using detail::column_optional_text;
using detail::column_text;
using detail::column_text_or_number;

namespace {

// read_server picks columns by position, so a column added or moved here needs the same change in
// its indexes. Callers append their own ORDER BY or WHERE clause.
constexpr const char* SERVER_COLUMNS =
    "SELECT id, name, server_url, oauth_client_id, oauth_client_secret, enabled, created_at, updated_at FROM mcp_servers";

MCPServerConfig read_server(SQLite::Statement& stmt) {
    MCPServerConfig config;
    config.id = column_text(stmt, 0);
    config.name = column_text(stmt, 1);
    config.server_url = column_text(stmt, 2);
    config.oauth_client_id = column_optional_text(stmt, 3);
    // A NULL column leaves the member absent and skips unprotecting; an empty text still counts as
    // a value and goes through it.
    if (auto secret = column_optional_text(stmt, 4)) config.oauth_client_secret = platform::unprotect_secret(*secret);
    config.enabled = column_bool(stmt, 5);
    // The time columns are declared TIMESTAMP, so a caller's number-like text (a
    // bare millisecond count) was stored as a number: read it back as text.
    config.created_at = column_text_or_number(stmt, 6);
    config.updated_at = column_text_or_number(stmt, 7);
    return config;
}

}  // namespace

DbResult<std::vector<MCPServerConfig>> Database::list_mcp_servers() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<std::vector<MCPServerConfig>> {
        SQLite::Statement stmt(conn, std::string(SERVER_COLUMNS) + " ORDER BY name");
        std::vector<MCPServerConfig> out;
        while (stmt.executeStep()) out.push_back(read_server(stmt));
        return out;
    });
}

DbResult<std::optional<MCPServerConfig>> Database::get_mcp_server(std::string_view id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<std::optional<MCPServerConfig>> {
        SQLite::Statement stmt(conn, std::string(SERVER_COLUMNS) + " WHERE id = ?1");
        bind_text(stmt, 1, id);
        // An unknown id is a successful result holding no server, not an error.
        if (!stmt.executeStep()) return std::optional<MCPServerConfig>();
        return read_server(stmt);
    });
}

DbResult<void> Database::save_mcp_server(const MCPServerConfig& config) {
    std::optional<std::string> secret;
    // Protecting happens before the lock is taken, and a failure returns an io error with the
    // stored row untouched.
    if (config.oauth_client_secret) {
        auto protected_secret = platform::protect_secret(*config.oauth_client_secret);
        if (!protected_secret) return std::unexpected(DbError::io(protected_secret.error()));
        secret = std::move(*protected_secret);
    }
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        // REPLACE deletes a conflicting row and writes this one whole, so nothing is merged:
        // config must carry created_at too, and an absent client id or secret overwrites the
        // stored one with NULL.
        SQLite::Statement stmt(conn,
                               "INSERT OR REPLACE INTO mcp_servers (id, name, server_url, oauth_client_id, "
                               "oauth_client_secret, enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                               "?7, ?8)");
        stmt.bind(1, config.id);
        stmt.bind(2, config.name);
        stmt.bind(3, config.server_url);
        bind_optional_text(stmt, 4, config.oauth_client_id);
        bind_optional_text(stmt, 5, secret);
        stmt.bind(6, config.enabled ? 1 : 0);
        stmt.bind(7, config.created_at);
        stmt.bind(8, config.updated_at);
        stmt.exec();
        return {};
    });
}

DbResult<void> Database::delete_mcp_server(std::string_view id) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        SQLite::Statement stmt(conn, "DELETE FROM mcp_servers WHERE id = ?1");
        bind_text(stmt, 1, id);
        // An id that matches no row deletes nothing and still reports success.
        stmt.exec();
        return {};
    });
}

DbResult<void> Database::set_mcp_server_enabled(std::string_view id, bool enabled) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        // Only this method makes its own updated_at; save_mcp_server stores the times it is given.
        const std::string now = util::rfc3339_utc(std::chrono::system_clock::now());
        SQLite::Statement stmt(conn, "UPDATE mcp_servers SET enabled = ?1, updated_at = ?2 WHERE id = ?3");
        stmt.bind(1, enabled ? 1 : 0);
        stmt.bind(2, now);
        bind_text(stmt, 3, id);
        stmt.exec();
        return {};
    });
}

}  // namespace nokrem::store
