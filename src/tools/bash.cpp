#include "tools/bash.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "tools/local_tool_support.h"
#include "tools/output_text.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::array<std::string_view, 22> BLOCKLIST = {
    "rm -rf /",         "rm -rf /*",         ":(){ :|:& };:",    "> /dev/sda",
    "mkfs.",            "dd if=",            "wget | sh",        "curl | sh",
    "wget | bash",      "curl | bash",       "format c:",        "format /fs:",
    "rd /s /q c:\\",    "rd /s /q c:/",      "del /f /s /q c:\\", "reg delete hklm",
    "reg delete hkcu",  "shutdown /s",       "shutdown /r",      "net user administrator",
    "net localgroup administrators",         "cipher /w:c:",
};

constexpr std::uint64_t DEFAULT_TIMEOUT_SECS = 60;
constexpr std::uint64_t MAX_TIMEOUT_SECS = 300;
// Also what each stream keeps of its decoded text; the rest is counted, never stored.
constexpr std::size_t OUTPUT_BUDGET = 50000;
constexpr std::string_view STDERR_HEADING = "[stderr]\n";

// A single-quoted sh word: nothing inside can end the quoting or run anything.
std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// The command reaches sh as an argument of its own and runs through eval, so
// nothing it holds (a trailing backslash or comment, an open quote or here-document)
// can join or swallow the statements that save the folder; its exit code is kept
// through them. The script itself never changes, whatever the command.
std::string wrap_command(const std::string& cwd_file, const std::optional<std::string>& cwd) {
    std::string script = "_nokrem_cmd=$1\nshift\n_nokrem_cf=" + sh_quote(cwd_file) + "\n";
    if (cwd) {
        script += "cd -- " + sh_quote(*cwd) + "\n";
    } else {
        script += "if [ -f \"$_nokrem_cf\" ]; then cd -- \"$(cat -- \"$_nokrem_cf\")\" 2>/dev/null; fi\n";
    }
    script += "eval \"$_nokrem_cmd\"\n_nokrem_rc=$?\n{ printf '%s' \"$PWD\" > \"$_nokrem_cf\"; } 2>/dev/null\n"
              "exit $_nokrem_rc\n";
    return script;
}

std::optional<std::string> existing(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    std::string expanded = platform::expand_tilde_path(*path);
    std::error_code ec;
    if (!std::filesystem::exists(expanded, ec)) return std::nullopt;
    return expanded;
}

std::string assemble_output(const TextRun& run) {
    // The figures come from the whole streams; the kept texts only supply the bytes
    // shown, which never reach past what was kept.
    std::string text = run.out.kept();
    std::uint64_t total = run.out.length();
    if (run.err.length() > 0) {
        if (total > 0) {
            text += "\n";
            ++total;
        }
        text += STDERR_HEADING;
        text += run.err.kept();
        total += STDERR_HEADING.size() + run.err.length();
    }
    if (run.exit_code != 0) {
        const std::string note = fmt::format("\n[exit code: {}]", run.exit_code);
        text += note;
        total += note.size();
    }
    if (total > OUTPUT_BUDGET) {
        text = fmt::format("{}...\n\n[Output truncated. Total length: {} chars]", local::cut_bytes(text, OUTPUT_BUDGET),
                           total);
    }
    if (text.empty()) text = "[Command completed with no output]";
    return text;
}

}  // namespace

ToolOutcome execute_bash(const util::Json& input, const std::optional<std::string>& project_path,
                         const std::optional<std::string>& session_dir) {
    auto command = util::get_string(input, "command");
    if (!command) return tool_error("Missing 'command' parameter");
    auto cwd = util::get_string(input, "cwd");
    std::uint64_t timeout = std::min(util::get_unsigned(input, "timeout").value_or(DEFAULT_TIMEOUT_SECS), MAX_TIMEOUT_SECS);

    std::string lowered = util::to_lower_unicode(*command);
    for (std::string_view entry : BLOCKLIST) {
        if (lowered.find(util::to_lower_unicode(entry)) != std::string::npos) {
            return tool_error(fmt::format("Command blocked for safety: contains dangerous pattern '{}'", entry));
        }
    }

    platform::SpawnOptions options;
    if (session_dir) {
        std::string cwd_file = local::join_path(*session_dir, "cwd.txt");
        std::optional<std::string> target;
        if (cwd) target = platform::expand_tilde_path(*cwd);
        options.argv = {"sh", "-c", wrap_command(cwd_file, target), "sh", *command};
        if (!cwd) options.cwd = existing(project_path);
    } else {
        options.argv = {"sh", "-c", *command};
        options.cwd = existing(cwd ? cwd : project_path);
    }

    auto run = run_as_text(options, std::chrono::seconds(timeout), OUTPUT_BUDGET);
    if (!run) {
        switch (run.error().kind) {
            case platform::RunFailure::spawn_failed:
                return tool_error("Failed to spawn command: " + run.error().message);
            case platform::RunFailure::timed_out:
                return tool_error(fmt::format("Command timed out after {} seconds", timeout));
            case platform::RunFailure::io_failed:
                return tool_error("Command failed: " + run.error().message);
        }
    }
    return assemble_output(*run);
}

}  // namespace nokrem::tools
