#include "tools/local_tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

namespace nokrem::tools::local {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when it is malformed.
std::size_t sequence_length(const unsigned char* p, std::size_t left) {
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (b == 0xED && p[1] > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (b == 0xF0 && p[1] < 0x90) return 0;
        if (b == 0xF4 && p[1] > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// Length of the longest prefix of a malformed sequence that is itself a valid
// start (so "\xE2\x82" followed by "A" becomes one U+FFFD, then "A").
std::size_t maximal_invalid_prefix(const unsigned char* p, std::size_t left) {
    unsigned char b = p[0];
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    if (i < left && i < need && p[i] >= lo && p[i] <= hi) {
        ++i;
        while (i < left && i < need && (p[i] & 0xC0) == 0x80) ++i;
    }
    return i;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII runs dominate source trees; test eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = sequence_length(p + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = sequence_length(p + i, bytes.size() - i);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += maximal_invalid_prefix(p + i, bytes.size() - i);
        }
    }
    return out;
}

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
            return utf8_lossy(rest);
        }
    }
    return utf8_lossy(path);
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
