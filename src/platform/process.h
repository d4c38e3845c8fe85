#pragma once
// Starting and stopping child processes without a terminal.
//
// Every child runs in a new session and process group, with stdin from /dev/null.
// Captured runs drain stdout and stderr together (poll), so a chatty child never
// blocks on a full pipe. Any thread may call these functions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace nokrem::platform {

struct SpawnOptions {
    // argv[0] is the program, looked up in $PATH when it holds no "/".
    std::vector<std::string> argv;
    // Starting folder; absent inherits the application's current folder.
    std::optional<std::string> cwd;
    // Added to (or replacing in) the application's environment.
    std::vector<std::pair<std::string, std::string>> extra_env;
};

struct CapturedRun {
    // The exit code; a child ended by a signal reads 128 + the signal number.
    int exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // Bytes read past the kept ones: counted, never stored.
    std::uint64_t stdout_dropped = 0;
    std::uint64_t stderr_dropped = 0;
};

enum class RunFailure { spawn_failed, io_failed, timed_out };

struct RunError {
    RunFailure kind;
    std::string message;  // the operating system's error text
};

// Sees every piece of a child's output as it is read, kept or not, in reading
// order: `stream` 1 is stdout, 2 stderr. Called on run_captured's own thread.
using OutputObserver = std::function<void(int stream, std::string_view bytes)>;

// Runs to the end (the child has exited and both streams are closed), keeping the
// first `keep_bytes` of each stream and counting the rest, so memory stays flat
// whatever the child prints; `observe`, when given, sees all of it. With a time
// limit, the child's whole process group and every descendant are killed (and
// reaped) when it passes, whatever the child did with its streams. The child's
// group is killed as well when this program dies. Blocks the calling thread, which
// must stay alive until it returns.
std::expected<CapturedRun, RunError> run_captured(
    const SpawnOptions& options,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
    std::size_t keep_bytes = std::numeric_limits<std::size_t>::max(),
    const OutputObserver& observe = {});

// Kills the process groups and descendants of every child that run_captured is
// still waiting for (each such call then returns); for the program's exit.
// Returns how many runs were stopped.
std::size_t stop_captured_runs();

// Starts a child whose stdout and stderr both go to `log_fd` (which stays owned by
// the caller) and does not wait for it. The child is registered as this app's
// group leader and reaped by a watcher thread when it ends.
std::expected<pid_t, std::string> spawn_detached(const SpawnOptions& options, int log_fd);

// "/proc/<pid>" exists and is not a zombie; a registered child that was reaped
// reads as not running even when its pid has been reused.
bool is_process_running(pid_t pid);

// SIGKILL to `pid` and every descendant found through /proc/*/stat; to the whole
// process group as well only when this app spawned `pid` as a group leader. A
// registered child already reaped is never signalled. Init, this program, the
// processes it runs under and its own helper processes (children no tool started)
// are refused as targets and never signalled as descendants. Returns the pids that
// were signalled (the target first), or an error text when nothing was stopped.
std::expected<std::vector<pid_t>, std::string> kill_process_tree(pid_t pid);

}  // namespace nokrem::platform
