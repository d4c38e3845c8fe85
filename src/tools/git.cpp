#include "tools/git.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>
#include <glib.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::array<std::string_view, 6> BLOCKED = {
    "push --force", "push -f ", "reset --hard", "clean -f", "branch -D", "remote remove",
};

constexpr std::size_t OUTPUT_BUDGET = 30000;

bool has_upper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The first entry found in `text`: lower-case entries ignore letter case, an entry
// with an upper-case letter ("branch -D") must match exactly.
std::optional<std::string_view> blocked_entry(std::string_view text) {
    std::string lowered = util::to_lower_unicode(text);
    for (std::string_view entry : BLOCKED) {
        std::string_view haystack = has_upper(entry) ? text : std::string_view(lowered);
        if (haystack.find(entry) != std::string_view::npos) return entry;
    }
    return std::nullopt;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

}  // namespace

std::vector<std::string> split_git_words(std::string_view command) {
    std::vector<std::string> words;
    std::string current;
    bool in_word = false;
    char quote = 0;
    const char* p = command.data();
    const char* end = command.data() + command.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (next > end) next = end;
        char c = *p;
        if (quote) {
            if (c == quote) quote = 0;
            else current.append(p, static_cast<std::size_t>(next - p));
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;  // "" is an empty argument, as in a shell
        } else if (g_unichar_isspace(g_utf8_get_char_validated(p, end - p))) {
            if (in_word) words.push_back(std::move(current));
            current.clear();
            in_word = false;
        } else {
            current.append(p, static_cast<std::size_t>(next - p));
            in_word = true;
        }
        p = next;
    }
    if (in_word) words.push_back(std::move(current));
    return words;
}

ToolOutcome execute_git(const util::Json& input, const std::optional<std::string>& project_path) {
    auto raw = util::get_string(input, "command");
    if (!raw) return tool_error("Missing 'command' parameter");
    std::string command(util::trim(*raw));

    // Checked on the command as typed and on its grouped words, so quoting a flag
    // ("reset \"--hard\"") does not slip past the list.
    std::vector<std::string> words = split_git_words(command);
    auto entry = blocked_entry(command);
    if (!entry) entry = blocked_entry(join_words(words));
    if (entry) {
        return tool_error(fmt::format(
            "Blocked: '{}' is a destructive git operation. If intentional, run it manually in a terminal.", *entry));
    }

    platform::SpawnOptions options;
    options.argv.push_back("git");
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.extra_env = {{"GIT_TERMINAL_PROMPT", "0"}};
    auto folder = util::get_string(input, "cwd");
    if (!folder) folder = project_path;
    if (folder) {
        std::string expanded = platform::expand_tilde_path(*folder);
        std::error_code ec;
        if (std::filesystem::exists(expanded, ec)) options.cwd = expanded;
    }

    // Each stream keeps a little more than the result can show (so the cut never
    // falls on a character left incomplete by the end of what was kept).
    auto run = platform::run_captured(options, std::nullopt, OUTPUT_BUDGET + 8);
    if (!run) return tool_error(fmt::format("Failed to run git: {}. Is git installed?", run.error().message));

    std::string out = util::to_valid_utf8_lossy(run->stdout_bytes);
    std::string err = util::to_valid_utf8_lossy(run->stderr_bytes);
    std::string text = out;
    if (!err.empty()) text = out.empty() ? err : out + "\n" + err;
    if (text.size() + run->stdout_dropped + run->stderr_dropped > OUTPUT_BUDGET) {
        text = fmt::format("{}\n\n[Output truncated at 30000 chars. Use 'git diff --stat' for a summary.]",
                           local::cut_bytes(text, OUTPUT_BUDGET));
    }
    if (text.empty()) text = "[git command completed with no output]";
    return text;
}

}  // namespace nokrem::tools
