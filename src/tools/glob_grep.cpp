#include "tools/glob_grep.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/paths.h"
#include "tools/glob_walk.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::uint64_t DEFAULT_GLOB_LIMIT = 100;
constexpr std::uint64_t DEFAULT_GREP_LIMIT = 50;

// `project_path` is the tools' folder. A relative `path` lies under it, as for the
// file tools; without a project it stays relative to the app's own folder.
std::string base_folder(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path = util::get_string(input, "path");
    if (!path) return project_path ? platform::expand_tilde_path(*project_path) : std::string(".");
    std::string expanded = platform::expand_tilde_path(*path);
    return project_path ? local::join_path(*project_path, expanded) : expanded;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    std::size_t total = 0;
    for (const auto& line : lines) total += line.size() + 1;
    out.reserve(total);
    for (const auto& line : lines) {
        if (!out.empty() || &line != &lines.front()) out.push_back('\n');
        out += line;
    }
    return out;
}

// The search of one call. Lines are matched one at a time; a whole-file search
// with the same expression in multi-line mode first rules out files without a
// match, which is most of them. It can only report too much (a match across a
// line feed), never too little, so each candidate line is still checked alone.
class Searcher {
public:
    Searcher(const std::string& pattern, bool case_insensitive, std::uint64_t context, std::uint64_t limit,
             const std::optional<std::string>& project_path)
        : line_re_(pattern, options(case_insensitive)), context_(context), limit_(limit), project_path_(project_path) {
        if (line_re_.ok() && whole_file_search_is_exact(pattern)) {
            file_re_ = std::make_unique<RE2>("(?m)" + pattern, options(case_insensitive));
            if (!file_re_->ok()) file_re_.reset();
        }
    }

    const RE2& regex() const { return line_re_; }
    bool limit_reached() const { return shown_ >= limit_; }
    std::uint64_t count() const { return count_; }
    const std::vector<std::string>& lines() const { return lines_; }

    // Never fails: an unreadable file or one that is not UTF-8 text is skipped.
    void grep_file(const std::string& path) {
        auto read = read_whole(path);
        if (!read) return;
        std::string_view text = *read;
        if (!util::is_valid_utf8(text)) return;
        // "$" of the whole-file search stops only before "\n", while a line's own end
        // comes before "\r\n": such files are searched line by line alone.
        if (file_re_ && std::memchr(text.data(), '\r', text.size()) == nullptr && !RE2::PartialMatch(text, *file_re_)) {
            return;
        }
        auto lines = local::split_lines(text);
        std::string shown;
        bool have_shown = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!RE2::PartialMatch(lines[i], line_re_)) continue;
            ++count_;
            if (shown_ >= limit_) continue;
            ++shown_;
            if (!have_shown) {
                shown = local::shown_path(path, project_path_);
                have_shown = true;
            }
            std::size_t from = i >= context_ ? i - static_cast<std::size_t>(context_) : 0;
            for (std::size_t k = from; k < i; ++k) lines_.push_back(fmt::format("{}:{}: {}", shown, k + 1, lines[k]));
            lines_.push_back(fmt::format("{}:{}> {}", shown, i + 1, lines[i]));
            std::size_t to = std::min<std::uint64_t>(lines.size() - 1, i + context_);
            for (std::size_t k = i + 1; k <= to; ++k) lines_.push_back(fmt::format("{}:{}: {}", shown, k + 1, lines[k]));
            if (context_ > 0) lines_.push_back("---");
        }
    }

private:
    // Reads straight into one buffer kept for the whole call: no copy, no zero fill.
    std::optional<std::string_view> read_whole(const std::string& path) {
        // The walk hands over regular files only, but one may be swapped for a pipe
        // or a device meanwhile: the open never waits, and only a regular file is read.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        std::size_t want = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536;
        std::size_t length = 0;
        bool ok = true;
        while (true) {
            if (capacity_ < std::max(want, length + 1)) {
                std::size_t grown = std::max({want, capacity_ * 2, length + 65536});
                auto bigger = std::make_unique_for_overwrite<char[]>(grown);
                if (length > 0) std::memcpy(bigger.get(), buffer_.get(), length);
                buffer_ = std::move(bigger);
                capacity_ = grown;
            }
            ssize_t n = ::read(fd, buffer_.get() + length, capacity_ - length);
            if (n > 0) {
                length += static_cast<std::size_t>(n);
                if (length == capacity_) want = capacity_ * 2;
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
                break;
            }
        }
        ::close(fd);
        if (!ok) return std::nullopt;
        return std::string_view(buffer_.get(), length);
    }

    static RE2::Options options(bool case_insensitive) {
        RE2::Options opts;
        opts.set_log_errors(false);
        opts.set_case_sensitive(!case_insensitive);
        return opts;
    }

    // "\A", "\z" and a switched-off multi-line flag mean the start and end of the
    // line only when the line is the whole text.
    static bool whole_file_search_is_exact(const std::string& pattern) {
        if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) return false;
        static const RE2 negated_m(R"(\(\?[a-zA-Z]*-[a-zA-Z]*m)");
        return !RE2::PartialMatch(pattern, negated_m);
    }

    RE2 line_re_;
    std::unique_ptr<RE2> file_re_;
    std::uint64_t context_;
    std::uint64_t limit_;
    const std::optional<std::string>& project_path_;
    std::uint64_t count_ = 0;
    std::uint64_t shown_ = 0;
    std::vector<std::string> lines_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace

ToolOutcome execute_glob(const util::Json& input, const std::optional<std::string>& project_path) {
    auto pattern = util::get_string(input, "pattern");
    if (!pattern) return tool_error("Missing 'pattern' parameter");
    std::string base = base_folder(input, project_path);
    std::uint64_t limit = util::get_unsigned(input, "limit").value_or(DEFAULT_GLOB_LIMIT);

    // A pattern that starts with "." or "/" stands without the base; a relative one
    // ("./src/*.c") still belongs under the project's folder.
    std::string full = pattern->starts_with('/')   ? *pattern
                       : pattern->starts_with('.') ? local::join_path(project_path.value_or(""), *pattern)
                                                   : fmt::format("{}/{}", base, *pattern);
    // Folder names are looked up with system calls, which would stop at a NUL byte.
    if (local::has_nul(full)) return fmt::format("No files found matching pattern: {}", *pattern);
    auto compiled = glob::compile(full);
    if (!compiled) return tool_error("Invalid glob pattern: " + compiled.error());

    std::vector<std::string> shown;
    std::uint64_t total = 0;
    glob::walk(*compiled, [&](const glob::Match& match) {
        if (total < limit) shown.push_back(local::shown_path(match.path, project_path));
        ++total;
        return true;
    });
    if (shown.empty()) return fmt::format("No files found matching pattern: {}", *pattern);
    std::string text = join_lines(shown);
    if (total > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, total);
    return text;
}

ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path) {
    auto pattern = util::get_string(input, "pattern");
    if (!pattern) return tool_error("Missing 'pattern' parameter");
    std::string base = base_folder(input, project_path);
    std::string file_glob = util::get_string(input, "glob").value_or("**/*");
    bool case_insensitive = util::get_bool(input, "case_insensitive").value_or(false);
    std::uint64_t context = util::get_unsigned(input, "context").value_or(0);
    std::uint64_t limit = util::get_unsigned(input, "limit").value_or(DEFAULT_GREP_LIMIT);

    Searcher searcher(*pattern, case_insensitive, context, limit, project_path);
    if (!searcher.regex().ok()) return tool_error("Invalid regex pattern: " + searcher.regex().error());

    struct stat info {};
    bool exists = !local::has_nul(base) && ::stat(base.c_str(), &info) == 0;
    if (exists && S_ISREG(info.st_mode)) {
        searcher.grep_file(base);
    } else if (exists && S_ISDIR(info.st_mode)) {
        auto compiled = glob::compile(fmt::format("{}/{}", base, file_glob));
        if (!compiled) return tool_error("Invalid glob pattern: " + compiled.error());
        // No name holds a NUL byte, so such a filter selects nothing.
        if (!local::has_nul(file_glob)) {
            glob::walk(*compiled, [&](const glob::Match& match) {
                if (searcher.limit_reached()) return false;
                if (match.kind == glob::EntryKind::regular) searcher.grep_file(match.path);
                return true;
            });
        }
    } else {
        return tool_error("Path not found: " + base);
    }

    if (searcher.lines().empty()) return fmt::format("No matches found for pattern: {}", *pattern);
    std::string text = join_lines(searcher.lines());
    if (searcher.count() > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, searcher.count());
    return text;
}

}  // namespace nokrem::tools
