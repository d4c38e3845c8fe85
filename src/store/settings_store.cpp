/*
 * Keeps the Settings record as key/value text rows in the settings table, next to single boolean
 * settings held under keys of their own. Loading starts from the defaults, lays each stored row
 * over them and then runs the load fixups, so a missing row simply leaves its default. Saving
 * turns the fields into text, protects the two secret values and writes the rows in one
 * transaction. Database work runs inside impl_->locked.
 */
#include <SQLiteCpp/Transaction.h>
#include <array>
#include <utility>

#include "platform/secrets.h"
#include "store/database.h"
#include "store/database_internal.h"

namespace nokrem::store {

using detail::bind_text;
using detail::column_text;

namespace {

constexpr const char* UPSERT_SETTING = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";

// Starting from an explicit object makes an empty map read back as an empty object;
// provider_keys_from_text refuses anything that is not an object.
std::string provider_keys_to_text(const std::map<std::string, std::string>& keys) {
    util::Json object = util::Json::object();
    for (const auto& [id, key] : keys) object[id] = key;
    return util::dump(object);
}

// A JSON object of strings, or nothing.
std::optional<std::map<std::string, std::string>> provider_keys_from_text(std::string_view text) {
    auto parsed = util::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    std::map<std::string, std::string> keys;
    for (const auto& [id, key] : parsed->items()) {
        // One value that is not a string rejects the whole text: {"a":"x","b":1} gives nothing,
        // not a map holding only "a".
        if (!key.is_string()) return std::nullopt;
        keys[id] = key.get<std::string>();
    }
    return keys;
}

// A key that matches no branch is ignored, which lets the boolean settings share the table with
// the record.
void apply_row(Settings& settings, std::string_view key, std::string value) {
    if (key == "api_key") {
        settings.api_key = platform::unprotect_secret(value);
    } else if (key == "model") {
        settings.model = std::move(value);
    } else if (key == "base_url") {
        settings.base_url = std::move(value);
    } else if (key == "provider") {
        settings.provider = std::move(value);
    } else if (key == "max_tokens") {
        // Text that does not read as a number falls back to the default instead of failing the
        // whole load.
        settings.max_tokens = max_tokens_from_text(value).value_or(DEFAULT_MAX_TOKENS);
    } else if (key == "temperature") {
        settings.temperature = temperature_from_text(value).value_or(DEFAULT_TEMPERATURE);
    } else if (key == "provider_keys") {
        if (auto keys = provider_keys_from_text(platform::unprotect_secret(value))) settings.provider_keys = std::move(*keys);
    }
}

}  // namespace

DbResult<Settings> Database::get_settings() {
    return impl_->locked([](SQLite::Database& conn) -> DbResult<Settings> {
        Settings settings = Settings::defaults();
        SQLite::Statement stmt(conn, "SELECT key, value FROM settings");
        std::vector<std::pair<std::string, std::string>> rows;
        while (stmt.executeStep()) rows.emplace_back(column_text(stmt, 0), column_text(stmt, 1));
        for (auto& [key, value] : rows) apply_row(settings, key, std::move(value));
        // Runs only after the last row, because the fixups combine fields and the SELECT promises
        // no row order: an empty api_key may be filled from provider_keys.
        apply_load_fixups(settings);
        return settings;
    });
}

DbResult<void> Database::save_settings(const Settings& settings) {
    // Protect the secrets before taking the lock: it may create the key file.
    auto api_key = platform::protect_secret(settings.api_key);
    // Returning here leaves the previously saved record untouched, as no row has been written yet.
    if (!api_key) return std::unexpected(DbError::io(api_key.error()));
    auto provider_keys = platform::protect_secret(provider_keys_to_text(settings.provider_keys));
    if (!provider_keys) return std::unexpected(DbError::io(provider_keys.error()));
    // The provider is stored resolved, so an empty one is saved as the id inferred from the model.
    const std::array<std::pair<const char*, std::string>, 7> rows = {{
        {"api_key", std::move(*api_key)},
        {"model", settings.model},
        {"base_url", settings.base_url},
        {"max_tokens", max_tokens_to_text(settings.max_tokens)},
        {"temperature", temperature_to_text(settings.temperature)},
        {"provider", resolve_provider(settings)},
        {"provider_keys", std::move(*provider_keys)},
    }};
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        // All seven rows or none: a half-saved record would mix two configurations.
        SQLite::Transaction transaction(conn);
        for (const auto& [key, value] : rows) {
            SQLite::Statement stmt(conn, UPSERT_SETTING);
            stmt.bind(1, key);
            stmt.bind(2, value);
            stmt.exec();
        }
        // An exception before this point destroys the transaction uncommitted, which rolls back
        // the rows already written.
        transaction.commit();
        return {};
    });
}

DbResult<bool> Database::get_bool_setting(std::string_view key) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<bool> {
        SQLite::Statement stmt(conn, "SELECT value FROM settings WHERE key = ?1");
        bind_text(stmt, 1, key);
        // A key that was never stored reads as false, not as an error.
        if (!stmt.executeStep()) return false;
        const std::string value = column_text(stmt, 0);
        return value == "true" || value == "1";
    });
}

// The key must differ from the names save_settings writes: "model" here would replace the saved
// model.
DbResult<void> Database::set_bool_setting(std::string_view key, bool value) {
    return impl_->locked([&](SQLite::Database& conn) -> DbResult<void> {
        SQLite::Statement stmt(conn, UPSERT_SETTING);
        bind_text(stmt, 1, key);
        stmt.bind(2, value ? "true" : "false");
        stmt.exec();
        return {};
    });
}

}  // namespace nokrem::store
