/*
 * Lets the user pick a path, and turns a file into a data URL that the page can use directly.
 * Reading goes in steps: the path and the reported size are checked first, the bytes are then read
 * up to a limit, and only after that is the content encoded. The media type rests on the ending of
 * the file name alone, not on the bytes.
 */
#include "commands/file_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>

#include "platform/unique_fd.h"
#include "util/text.h"

namespace nokrem::commands {
namespace {

struct MediaRule {
    std::string_view ending;
    std::string_view type;
};

constexpr std::array<MediaRule, 8> MEDIA_RULES = {{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain"},
    {".md", "text/plain"},
}};

// Divides by 1024 * 1024, so 15728640 bytes are shown as "15.0 MB".
std::string too_large(std::uintmax_t size) {
    return fmt::format("File is too large to attach ({:.1f} MB). Maximum is 10 MB.",
                       static_cast<double>(size) / (1024.0 * 1024.0));
}

}  // namespace

CommandResult open_path_dialog(WindowPort& window, bool pick_dir, bool filter_images) {
    // An image filter means nothing for folders, so it is switched off when a folder is wanted.
    auto chosen = window.pick_path(pick_dir, pick_dir ? false : filter_images);
    // Picking nothing is a normal outcome and replies null, not an error.
    if (!chosen) return util::OrderedJson(nullptr);
    return util::OrderedJson(util::to_valid_utf8_lossy(*chosen));
}

std::string media_type_for_path(const std::string& path) {
    // Lower-casing lets the endings match in any case: "Scan.PDF" becomes application/pdf.
    const std::string lower = util::to_lower_unicode(util::to_valid_utf8_lossy(path));
    for (const auto& rule : MEDIA_RULES)
        if (lower.ends_with(rule.ending)) return std::string(rule.type);
    return "application/octet-stream";
}

CommandResult read_file_as_base64(const std::string& path) {
    // The system calls would see the path cut at a NUL byte and read another file
    // under this name's media type; no file has such a name.
    if (path.find('\0') != std::string::npos)
        return std::unexpected(fmt::format("Cannot stat file '{}': {}", path, std::strerror(ENOENT)));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(fmt::format("Cannot stat file '{}': {}", path, std::strerror(errno)));
    const auto reported = static_cast<std::uintmax_t>(info.st_size);
    if (reported > MAX_ATTACHMENT_BYTES) return std::unexpected(too_large(reported));

    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(fmt::format("Cannot read file '{}': {}", path, std::strerror(errno)));
    // One byte past the limit is enough to know the file outgrew it (a device such
    // as /dev/zero reports size 0 and never ends).
    const std::size_t cap = static_cast<std::size_t>(MAX_ATTACHMENT_BYTES) + 1;
    std::string bytes;
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(reported) + 1, cap));
    std::array<char, 64 * 1024> buffer{};
    while (bytes.size() < cap) {
        // Asks for no more than is left up to the cap, so the content never grows past one byte
        // over the limit. A read may return less than was asked for, so only 0 counts as the end
        // of the file.
        const ssize_t got = ::read(fd.get(), buffer.data(), std::min(buffer.size(), cap - bytes.size()));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("Cannot read file '{}': {}", path, std::strerror(errno)));
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    const std::size_t filled = bytes.size();
    if (filled > MAX_ATTACHMENT_BYTES) return std::unexpected(too_large(filled));

    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    // An empty notes.txt gives "data:text/plain;base64," with nothing after the comma.
    std::string url = "data:" + media_type_for_path(path) + ";base64," + (encoded ? encoded : "");
    g_free(encoded);
    return util::OrderedJson(std::move(url));
}

}  // namespace nokrem::commands
