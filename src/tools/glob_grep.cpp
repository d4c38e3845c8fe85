#include "tools/glob_grep.h"

#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "tools/glob_walk.h"
#include "tools/grep_search.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::uint64_t DEFAULT_GLOB_LIMIT = 100;
constexpr std::uint64_t DEFAULT_GREP_LIMIT = 50;
constexpr std::string_view GREP_TRUNCATED =
    "{}\n\n[Output truncated at {} chars \u2014 use a narrower pattern, path or glob, or a smaller context or limit, to "
    "see more.]";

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
        if (total < limit) {
            // The project folder itself ("**/." or "." inside it) has nothing left once
            // the folder is taken off its front; it is the folder the paths start from.
            std::string path = local::shown_path(match.path, project_path);
            shown.push_back(path.empty() ? std::string(".") : std::move(path));
        }
        ++total;
        return true;
    });
    if (shown.empty()) return fmt::format("No files found matching pattern: {}", *pattern);
    std::string text = join_lines(shown);
    if (total > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, total);
    return text;
}

ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path) {
    return execute_grep(input, project_path, grep::Tuning{});
}

ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path,
                         const grep::Tuning& tuning) {
    auto pattern = util::get_string(input, "pattern");
    if (!pattern) return tool_error("Missing 'pattern' parameter");
    std::string base = base_folder(input, project_path);
    std::string file_glob = util::get_string(input, "glob").value_or("**/*");
    bool case_insensitive = util::get_bool(input, "case_insensitive").value_or(false);
    std::uint64_t context = util::get_unsigned(input, "context").value_or(0);
    std::uint64_t limit = util::get_unsigned(input, "limit").value_or(DEFAULT_GREP_LIMIT);

    grep::Query query{*pattern, case_insensitive, context, limit, &project_path};
    if (auto error = grep::pattern_error(query)) return tool_error("Invalid regex pattern: " + *error);

    grep::Result found;
    struct stat info {};
    bool exists = !local::has_nul(base) && ::stat(base.c_str(), &info) == 0;
    if (exists && S_ISREG(info.st_mode)) {
        found = grep::search_file(query, base, tuning);
    } else if (exists && S_ISDIR(info.st_mode)) {
        auto compiled = glob::compile(fmt::format("{}/{}", base, file_glob));
        if (!compiled) return tool_error("Invalid glob pattern: " + compiled.error());
        // No name holds a NUL byte, so such a filter selects nothing.
        if (!local::has_nul(file_glob)) found = grep::search_walk(query, *compiled, tuning);
    } else {
        return tool_error("Path not found: " + base);
    }

    if (found.lines.empty()) return fmt::format("No matches found for pattern: {}", *pattern);
    std::string text = join_lines(found.lines);
    if (text.size() > grep::MAX_ANSWER_BYTES) {
        text = fmt::format(fmt::runtime(GREP_TRUNCATED), util::cut_to_char_boundary(text, grep::MAX_ANSWER_BYTES),
                           grep::MAX_ANSWER_BYTES);
    }
    if (found.count > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, found.count);
    return text;
}

}  // namespace nokrem::tools
