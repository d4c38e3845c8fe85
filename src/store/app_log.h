#pragma once
// The diagnostic log beside the database: "app.log", with one older part "app.log.1".
// It never reports a failure: every file-system error is swallowed.
// write_app_log and clear_app_log_files serialise on one process-wide lock; any
// thread may call any function.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nokrem::store {

// A write that finds app.log larger than this first moves it to app.log.1.
inline constexpr std::uintmax_t APP_LOG_ROTATE_BYTES = 1'000'000;

// <data folder>/app.log and <data folder>/app.log.1; nullopt when the data folder is
// unknown. Neither creates a folder.
std::optional<std::filesystem::path> app_log_path();
std::optional<std::filesystem::path> app_log_backup_path();

// "[%Y-%m-%dT%H:%M:%S local] [INFO] message\n".
std::string app_log_line(std::chrono::system_clock::time_point when, std::string_view message);

// Appends one line, rotating first when needed.
void write_app_log(std::string_view message);

// The last `count` lines of app.log, newest first, joined by line feeds; the empty
// text when there is no log or it cannot be read as UTF-8.
std::string tail_app_log(std::size_t count);

// Empties app.log (creating it when missing) and deletes app.log.1.
void clear_app_log_files();

}  // namespace nokrem::store
