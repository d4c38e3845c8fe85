/*
 * Appends stamped lines to a size-limited log and reads its newest lines back. A write takes the
 * process-wide lock, moves an oversized log aside, then appends through append_all; clearing takes
 * the same lock. Reading takes no lock and works on a copy of the file in memory.
 */
#include "store/app_log.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/paths.h"
#include "util/text.h"
#include "util/time_format.h"

namespace nokrem::store {
namespace {

// Being local to the function, the mutex is built on first use, so logging works even while other
// static objects are still being set up. It is not recursive: code holding it must not call
// write_app_log or clear_app_log_files.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Appends the whole of `text`; false when any part cannot be written.
bool append_all(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (!text.empty()) {
        // One write may take just part of the text, so the loop drops what was written and goes on
        // with the rest. An interrupted call is repeated; a result of 0 counts as failure, or the
        // loop might never end.
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
    return ok;
}

// Adds to `out` without clearing it first, and on a read error leaves there what was read so far,
// so the caller must check the result before using the text.
bool read_whole(const std::filesystem::path& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::filesystem::path> app_log_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "app.log";
}

std::optional<std::filesystem::path> app_log_backup_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "app.log.1";
}

// Line feeds within the message are kept, so tail_app_log counts such a message as several lines.
std::string app_log_line(std::chrono::system_clock::time_point when, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 32);
    line.append("[").append(util::local_timestamp(when)).append("] [INFO] ").append(message);
    line.push_back('\n');
    return line;
}

void write_app_log(std::string_view message) {
    std::lock_guard lock(log_mutex());
    auto path = app_log_path();
    if (!path) return;
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    // A missing file sets the error code and skips the rotation. A log of exactly 1,000,000 bytes
    // stays; one byte more moves it. The rename replaces an earlier backup, and if it fails the
    // line still goes to the large file.
    if (!ec && size > APP_LOG_ROTATE_BYTES) {
        if (auto backup = app_log_backup_path()) std::filesystem::rename(*path, *backup, ec);
    }
    append_all(*path, app_log_line(std::chrono::system_clock::now(), message));
}

std::string tail_app_log(std::size_t count) {
    auto path = app_log_path();
    if (!path || count == 0) return {};
    std::string text;
    if (!read_whole(*path, text) || !util::is_valid_utf8(text)) return {};

    // These views point into `text`, which must stay alive and unchanged until the result is
    // built.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        // A closing line feed adds no empty line: "a\nb\n" gives "a" and "b", and a count of 1
        // then returns "b". An unfinished last line counts too, but keeps a trailing carriage
        // return.
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    std::string out;
    std::size_t taken = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && taken < count; ++it, ++taken) {
        if (taken) out.push_back('\n');
        out.append(*it);
    }
    return out;
}

void clear_app_log_files() {
    std::lock_guard lock(log_mutex());
    if (auto path = app_log_path()) {
        // Emptied in place rather than deleted; the lock keeps this process's log writes from
        // falling between this step and the removal of the backup.
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    if (auto backup = app_log_backup_path()) {
        std::error_code ec;
        std::filesystem::remove(*backup, ec);
    }
}

}  // namespace nokrem::store
