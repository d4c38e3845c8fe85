#include "tools/local_tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "util/text.h"

namespace nokrem::tools::local {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

bool names_folder(std::string_view text) {
    std::error_code ec;
    return !text.empty() && !has_nul(text) && std::filesystem::is_directory(platform::expand_tilde_path(text), ec);
}

// Where the first folder of a list ends: the longest run of its comma-joined
// pieces that names an existing folder, else its first piece.
std::size_t first_folder_end(std::string_view list) {
    const std::size_t first_comma = list.find(',');
    if (first_comma == std::string_view::npos) return list.size();
    // Longest first, so ".../Acme, Ltd" wins over a ".../Acme" beside it.
    for (std::size_t end = list.size(); end > first_comma; end = list.rfind(',', end - 1)) {
        if (names_folder(util::trim(list.substr(0, end)))) return end;
    }
    return first_comma;
}

}  // namespace

std::vector<std::string_view> project_folders(std::string_view project_path) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t end = first_folder_end(project_path);
        out.push_back(util::trim(project_path.substr(0, end)));
        if (end == project_path.size()) return out;
        project_path.remove_prefix(end + 1);
    }
}

std::optional<std::string> project_folder(const std::optional<std::string>& project_path) {
    if (!project_path) return std::nullopt;
    const std::string_view path = *project_path;
    const std::string_view first = util::trim(path.substr(0, first_folder_end(path)));
    if (first.empty()) return std::nullopt;
    return platform::expand_tilde_path(first);
}

std::string join_path(std::string_view base, std::string_view rest) {
    if (rest.starts_with('/') || base.empty()) return std::string(rest);
    std::string out(base);
    if (!out.ends_with('/')) out.push_back('/');
    out.append(rest);
    return out;
}

ToolOutcome anchor_path(const std::string& path, const std::optional<std::string>& project_path) {
    if (path.starts_with('/')) return path;
    if (project_path) return join_path(*project_path, path);
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return tool_error("Failed to get current directory: " + std::string(std::strerror(errno)));
    return join_path(cwd.get(), path);
}

namespace {

// Path components as the model reads them: separators collapsed, "." dropped
// except at the very front, a leading "/" kept as a component of its own.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.push_back("/");
    std::size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        std::size_t start = pos;
        while (pos < path.size() && path[pos] != '/') ++pos;
        std::string_view part = path.substr(start, pos - start);
        if (part.empty()) continue;
        if (part == "." && !(parts.empty() && start == 0)) continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::string shown_path(std::string_view path, const std::optional<std::string>& project_path) {
    if (project_path) {
        auto root = components_of(*project_path);
        auto parts = components_of(path);
        if (!root.empty() && root.size() <= parts.size() && std::equal(root.begin(), root.end(), parts.begin())) {
            std::string rest;
            for (std::size_t i = root.size(); i < parts.size(); ++i) {
                if (!rest.empty()) rest.push_back('/');
                rest.append(parts[i]);
            }
            return util::to_valid_utf8_lossy(rest);
        }
    }
    return util::to_valid_utf8_lossy(path);
}

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Opens a regular file, never anything else; returns the open descriptor.
std::expected<int, std::string> open_regular_file(const std::string& path, int flags) {
    // Looked at before opening (opening some devices already does something), and
    // again on the open descriptor, in case the path was swapped in between. The
    // open itself never waits: O_NONBLOCK lets a pipe without a peer open at once.
    if (auto refused = platform::special_file_error(path)) return std::unexpected(std::move(*refused));
    int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(os_error(err));
    }
    if (auto refused = platform::special_mode_error(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::move(*refused));
    }
    // Regular files ignore O_NONBLOCK, but later reads should not depend on that.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::expected<void, std::string> write_file_bytes(const std::string& path, std::string_view content) {
    // No O_TRUNC on open: only a file known to be regular is emptied.
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT);
    if (!opened) return std::unexpected(std::move(opened.error()));
    int fd = *opened;
    auto fail = [fd](int err) -> std::expected<void, std::string> {
        ::close(fd);
        return std::unexpected(os_error(err));
    };
    if (::ftruncate(fd, 0) != 0) return fail(errno);
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::string_view cut_bytes(std::string_view text, std::size_t budget) {
    return util::cut_to_char_boundary(text, budget);
}

}  // namespace nokrem::tools::local
