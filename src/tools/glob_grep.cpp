#include "tools/glob_grep.h"

#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/paths.h"
#include "tools/glob_walk.h"
#include "tools/local_tool_support.h"

namespace nokrem::tools {
namespace {

constexpr std::uint64_t DEFAULT_GLOB_LIMIT = 100;
constexpr std::uint64_t DEFAULT_GREP_LIMIT = 50;

std::string base_folder(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path = util::get_string(input, "path");
    std::string base = path ? *path : project_path ? *project_path : std::string(".");
    return platform::expand_tilde_path(base);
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
        if (!local::read_file_bytes(path, buffer_)) return;
        if (!local::is_utf8(buffer_)) return;
        // "$" of the whole-file search stops only before "\n", while a line's own end
        // comes before "\r\n": such files are searched line by line alone.
        if (file_re_ && std::memchr(buffer_.data(), '\r', buffer_.size()) == nullptr &&
            !RE2::PartialMatch(buffer_, *file_re_)) {
            return;
        }
        auto lines = local::split_lines(buffer_);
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
    std::string buffer_;
};

}  // namespace

ToolOutcome execute_glob(const util::Json& input, const std::optional<std::string>& project_path) {
    auto pattern = util::get_string(input, "pattern");
    if (!pattern) return tool_error("Missing 'pattern' parameter");
    std::string base = base_folder(input, project_path);
    std::uint64_t limit = util::get_unsigned(input, "limit").value_or(DEFAULT_GLOB_LIMIT);

    std::string full = pattern->starts_with('.') || pattern->starts_with('/') ? *pattern : fmt::format("{}/{}", base, *pattern);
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
    bool exists = ::stat(base.c_str(), &info) == 0;
    if (exists && S_ISREG(info.st_mode)) {
        searcher.grep_file(base);
    } else if (exists && S_ISDIR(info.st_mode)) {
        auto compiled = glob::compile(fmt::format("{}/{}", base, file_glob));
        if (!compiled) return tool_error("Invalid glob pattern: " + compiled.error());
        glob::walk(*compiled, [&](const glob::Match& match) {
            if (searcher.limit_reached()) return false;
            if (match.kind == glob::EntryKind::regular) searcher.grep_file(match.path);
            return true;
        });
    } else {
        return tool_error("Path not found: " + base);
    }

    if (searcher.lines().empty()) return fmt::format("No matches found for pattern: {}", *pattern);
    std::string text = join_lines(searcher.lines());
    if (searcher.count() > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, searcher.count());
    return text;
}

}  // namespace nokrem::tools
