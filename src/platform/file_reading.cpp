#include "platform/file_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace nokrem::platform {
namespace {

constexpr std::string_view UNSIZED_TOO_LARGE = "its size reads 0 but it holds more than {} bytes";
constexpr std::string_view TOO_LARGE = "it holds more than {} bytes";

ReadFailure os_failure(int err) { return ReadFailure{std::strerror(err)}; }

}  // namespace

std::optional<std::string> special_mode_error(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "named pipe"
                       : S_ISCHR(mode)  ? "character device"
                       : S_ISBLK(mode)  ? "block device"
                       : S_ISSOCK(mode) ? "socket"
                                        : nullptr;
    if (kind == nullptr) return std::nullopt;
    return fmt::format("Not a regular file ({})", kind);
}

std::optional<std::string> special_file_error(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return special_mode_error(info.st_mode);
}

std::expected<OpenedFile, int> open_for_reading(const std::string& path) {
    return open_for_reading_at(AT_FDCWD, path.c_str());
}

std::expected<OpenedFile, int> open_for_reading_at(int folder, const char* name) {
    // O_NONBLOCK stays set: a regular file ignores it, and a kernel file that would
    // wait for data (the kernel's message log) says so instead of holding the call.
    platform::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno);
    OpenedFile opened{std::move(fd), {}};
    if (::fstat(opened.fd.get(), &opened.info) != 0) return std::unexpected(errno);
    return opened;
}

std::expected<std::string, ReadFailure> read_whole_file(const std::string& path, std::uint64_t limit) {
    // Looked at before opening: opening some devices already does something.
    if (auto refused = special_file_error(path)) return std::unexpected(ReadFailure{std::move(*refused)});
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(os_failure(opened.error()));
    const struct stat& info = opened->info;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        // The path was swapped for a device, pipe or socket after it was looked at.
        return std::unexpected(ReadFailure{special_file_error(path).value_or(std::strerror(EINVAL))});
    }
    const bool unsized = info.st_size == 0;
    const std::uint64_t cap = unsized ? std::min(limit, UNSIZED_FILE_CAP) : limit;
    std::string out;
    if (!unsized) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), cap)));
    char buffer[65536];
    while (true) {
        // Whole steps up to the cap, then one small read tells whether more follows:
        // 8 bytes, as files of 8-byte entries (a page map) refuse other sizes.
        const std::uint64_t room = cap - std::min<std::uint64_t>(cap, out.size());
        const std::size_t want = room == 0 ? 8 : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
        const ssize_t n = ::read(opened->fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_failure(errno));
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > cap) {
            return std::unexpected(ReadFailure{fmt::format(fmt::runtime(unsized ? UNSIZED_TOO_LARGE : TOO_LARGE), cap),
                                               true, out.size()});
        }
    }
}

std::expected<std::string, ReadFailure> read_file_end(const std::string& path, std::uint64_t window) {
    if (auto refused = special_file_error(path)) return std::unexpected(ReadFailure{std::move(*refused)});
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(os_failure(opened.error()));
    if (!S_ISREG(opened->info.st_mode))
        return std::unexpected(ReadFailure{special_file_error(path).value_or(std::strerror(EISDIR))});
    const auto size = static_cast<std::uint64_t>(opened->info.st_size);
    const std::uint64_t start = size - std::min(size, window);
    std::string out(static_cast<std::size_t>(size - start), '\0');
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::pread(opened->fd.get(), out.data() + filled, out.size() - filled,
                                  static_cast<off_t>(start + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_failure(errno));
        if (n == 0) break;  // shrunk since it was opened
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

}  // namespace nokrem::platform
