#include "tools/background.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::uint64_t DEFAULT_TAIL = 60;
// A log grows as long as its process writes (`yes` fills gigabytes in a minute), and
// only its last lines are shown: no more than this much of its end is read.
constexpr std::uint64_t LOG_END_WINDOW = std::uint64_t{16} << 20;

// The log's text from the start of the first line that lies whole in its last
// LOG_END_WINDOW bytes; a window holding no line break at all starts at the first
// character that begins in it.
std::optional<std::string> read_log_end(const std::string& path) {
    // One byte before the window tells whether its first line begins in it.
    auto bytes = platform::read_file_end(path, LOG_END_WINDOW + 1);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    if (text.size() > LOG_END_WINDOW) {
        if (const auto line_break = text.find('\n'); line_break != std::string_view::npos) {
            text.remove_prefix(line_break + 1);
        } else {
            text.remove_prefix(1);
            while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
        }
    }
    return std::string(text);
}

// Process id -> log path of every process spawn_background started, for the life
// of the application; not tied to one agent run.
struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, std::string> logs;
};

Registry& process_registry() {
    static Registry registry;
    return registry;
}

std::optional<std::uint32_t> read_pid(const util::Json& input) {
    auto pid = util::get_unsigned(input, "pid");
    if (!pid) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

bool keeps_character(gunichar c) {
    if (c == '_') return true;
    switch (g_unichar_type(c)) {
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
        // Vowel signs and similar marks belong to the words of many scripts.
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_NON_SPACING_MARK:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string sanitize_label(std::string_view label) {
    std::string valid = util::to_valid_utf8_lossy(label);
    std::string out;
    out.reserve(valid.size());
    const char* p = valid.data();
    const char* end = valid.data() + valid.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (next > end) next = end;
        gunichar c = g_utf8_get_char(p);
        if (keeps_character(c)) out.append(p, static_cast<std::size_t>(next - p));
        else out.push_back('-');
        p = next;
    }
    return out;
}

ToolOutcome execute_spawn_background(const util::Json& input, const std::optional<std::string>& session_dir) {
    auto command = util::get_string(input, "command");
    if (!command) return tool_error("Missing 'command' parameter");
    std::string label = sanitize_label(util::get_string(input, "label").value_or("proc"));
    std::string log_path = session_dir ? local::join_path(*session_dir, label + ".log")
                                       : local::join_path(platform::temp_dir().string(), "tarvelon-bg-" + label + ".log");

    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return tool_error("Cannot create log file: " + std::string(std::strerror(errno)));

    platform::SpawnOptions options;
    options.argv = {"sh", "-c", *command};
    // Not looked at first: a folder that is not there fails the start, and the model
    // is told so.
    if (auto cwd = util::get_string(input, "cwd")) options.cwd = platform::expand_tilde_path(*cwd);
    auto pid = platform::spawn_detached(options, log_fd);
    ::close(log_fd);
    if (!pid) return tool_error("Failed to start process: " + pid.error());

    auto id = static_cast<std::uint32_t>(*pid);
    {
        auto& registry = process_registry();
        std::lock_guard lock(registry.mutex);
        registry.logs[id] = log_path;
    }
    return fmt::format(
        "Background process started\n- PID: {}\n- Log: {}\n\nUse read_output(pid: {}) to check progress.\n"
        "Use kill_background(pid: {}) to stop it.",
        id, log_path, id, id);
}

ToolOutcome execute_read_output(const util::Json& input) {
    auto pid = read_pid(input);
    if (!pid) return tool_error("Missing 'pid' parameter");
    std::uint64_t tail = util::get_unsigned(input, "tail").value_or(DEFAULT_TAIL);

    std::string log_path;
    {
        auto& registry = process_registry();
        std::lock_guard lock(registry.mutex);
        auto it = registry.logs.find(*pid);
        if (it == registry.logs.end()) {
            return tool_error(fmt::format(
                "PID {} not found in process registry. It may have been killed or never started in this session.", *pid));
        }
        log_path = it->second;
    }

    bool running = platform::is_process_running(static_cast<pid_t>(*pid));
    // A log with stray bytes (a program writing another encoding) is still worth
    // showing, so it is read lossily.
    auto bytes = read_log_end(log_path);
    std::string content = bytes ? util::to_valid_utf8_lossy(*bytes) : std::string("[log file not yet created or empty]");
    auto lines = local::split_lines(content);
    std::size_t first = lines.size() > tail ? lines.size() - static_cast<std::size_t>(tail) : 0;
    std::string shown;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) shown.push_back('\n');
        shown.append(lines[i]);
    }
    return fmt::format("PID {} \u2014 {}\n\nLog (last {} lines):\n{}\n{}", *pid, running ? "RUNNING" : "STOPPED/EXITED",
                       tail, std::string(60, '-'), shown);
}

ToolOutcome execute_kill_background(const util::Json& input) {
    auto pid = read_pid(input);
    if (!pid) return tool_error("Missing 'pid' parameter");
    auto killed = platform::kill_process_tree(static_cast<pid_t>(*pid));
    {
        auto& registry = process_registry();
        std::lock_guard lock(registry.mutex);
        registry.logs.erase(*pid);
    }
    if (!killed) return tool_error(fmt::format("Failed to kill PID {}: {}", *pid, killed.error()));
    std::string list;
    for (pid_t signalled : *killed) {
        if (!list.empty()) list += ", ";
        list += std::to_string(signalled);
    }
    return fmt::format("Killed PID {} (and its child processes)\nSent SIGKILL to PIDs: {}", *pid, list);
}

}  // namespace nokrem::tools
