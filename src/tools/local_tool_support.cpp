#include "tools/local_tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::expected<void, std::string> read_file_bytes(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(err)));
        }
    }
    ::close(fd);
    return {};
}

std::string_view cut_bytes(std::string_view text, std::size_t budget) {
    return util::cut_to_char_boundary(text, budget);
}

}  // namespace nokrem::tools::local
