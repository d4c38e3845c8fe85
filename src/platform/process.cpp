#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/supervised_spawn.h"
#include "platform/unique_fd.h"

namespace nokrem::platform {
namespace {

std::string error_text(int err) { return std::strerror(err); }

constexpr std::string_view REFUSED_INIT = "PID 1 is the system's init process; it is never stopped";
constexpr std::string_view REFUSED_OWN =
    "the process belongs to this application (the application itself, a process it runs under, or one of its "
    "own helper processes); it is never stopped";

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawns with stdin from /dev/null and stdout/stderr onto `out_fd`/`err_fd`, in a
// new session (so the child leads a new process group), with default signal
// dispositions and an empty signal mask whatever the application uses.
std::expected<pid_t, std::string> spawn_child(const SpawnOptions& options, int out_fd, int err_fd) {
    if (!can_exec(options)) return std::unexpected(error_text(EINVAL));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv = options.argv;
    std::vector<std::string> env = environment_block(options.extra_env);
    auto argv_ptrs = as_pointers(argv);
    auto env_ptrs = as_pointers(env);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(error_text(rc));
    return pid;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// ---- /proc ----

struct ProcInfo {
    pid_t pid;
    pid_t ppid;
    pid_t pgrp;
    char state;
};

std::optional<ProcInfo> read_proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    // The command name may hold blanks and parentheses; the fields follow the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    ProcInfo info{pid, 0, 0, '?'};
    const char* rest = line.c_str() + close + 2;
    int ppid = 0;
    int pgrp = 0;
    if (std::sscanf(rest, "%c %d %d", &info.state, &ppid, &pgrp) != 3) return std::nullopt;
    info.ppid = ppid;
    info.pgrp = pgrp;
    return info;
}

std::vector<ProcInfo> scan_processes() {
    std::vector<ProcInfo> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9') continue;
        const char* name_end = name + std::strlen(name);
        pid_t pid = 0;
        if (std::from_chars(name, name_end, pid).ptr != name_end) continue;
        if (auto info = read_proc_stat(pid)) out.push_back(*info);
    }
    ::closedir(dir);
    return out;
}

bool is_alive_state(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

// ---- children this app spawned as group leaders ----
// The tables are never destroyed: watcher and tool threads may still use them while
// the process ends, and a destroyed table under a live thread is a crash at exit.

struct OwnedChild {
    bool reaped = false;
};

// One lock for both tables: every kill reads both, and one lock cannot be taken
// in two orders.
std::mutex& children_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<pid_t, OwnedChild>& owned_children() {
    static auto* children = new std::map<pid_t, OwnedChild>;
    return *children;
}

// Supervisors of the commands run_captured is waiting for, not yet reaped.
std::set<pid_t>& captured_children() {
    static auto* children = new std::set<pid_t>;
    return *children;
}

// Processes no kill may reach: this program, every process it runs under (one of
// them may be the user's session or init), and its own helpers, which are all its
// children that no tool started, with their descendants (the web view's processes).
// The caller holds children_mutex.
std::set<pid_t> protected_processes(const std::vector<ProcInfo>& procs) {
    const pid_t self = ::getpid();
    std::map<pid_t, pid_t> parent_of;
    std::multimap<pid_t, pid_t> children;
    for (const auto& p : procs) {
        parent_of[p.pid] = p.ppid;
        children.emplace(p.ppid, p.pid);
    }
    std::set<pid_t> out{0, 1, self};
    for (pid_t pid = ::getppid(); pid > 0 && out.insert(pid).second;) {
        auto it = parent_of.find(pid);
        pid = it == parent_of.end() ? 0 : it->second;
    }
    std::vector<pid_t> pending;
    auto [lo, hi] = children.equal_range(self);
    for (auto it = lo; it != hi; ++it) {
        if (!owned_children().contains(it->second) && !captured_children().contains(it->second))
            pending.push_back(it->second);
    }
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        if (!out.insert(pid).second) continue;
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) pending.push_back(it->second);
    }
    return out;
}

// Waits for the child without reaping it, marks it reaped under the lock and only
// then reaps it, so a kill holding the lock never signals a pid that was reused.
void watch_child(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(children_mutex());
    owned_children()[pid].reaped = true;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Stops the targets first (a stopped process cannot fork an escaping child), rescans
// until no new descendant appears, then kills them all. `roots` are signalled with
// their descendants; `group` (when > 0) names a process group of ours whose members
// are included and which gets a group signal. Protected processes are never
// signalled, nor walked through. The caller holds children_mutex.
std::vector<pid_t> kill_tree(const std::vector<pid_t>& roots, pid_t group) {
    std::set<pid_t> stopped;
    std::vector<pid_t> order;
    for (int round = 0; round < 16; ++round) {
        auto procs = scan_processes();
        const std::set<pid_t> keep = protected_processes(procs);
        std::multimap<pid_t, pid_t> children;
        std::set<pid_t> alive;
        for (const auto& p : procs) {
            if (!is_alive_state(p.state)) continue;
            alive.insert(p.pid);
            children.emplace(p.ppid, p.pid);
        }
        std::vector<pid_t> pending;
        for (pid_t root : roots) {
            if (alive.count(root)) pending.push_back(root);
        }
        if (group > 0) {
            for (const auto& p : procs) {
                if (p.pgrp == group && alive.count(p.pid)) pending.push_back(p.pid);
            }
        }
        std::set<pid_t> found;
        std::vector<pid_t> walk_order;
        while (!pending.empty()) {
            pid_t pid = pending.back();
            pending.pop_back();
            if (keep.contains(pid) || !found.insert(pid).second) continue;
            walk_order.push_back(pid);
            auto [lo, hi] = children.equal_range(pid);
            for (auto it = lo; it != hi; ++it) pending.push_back(it->second);
        }
        bool added = false;
        for (pid_t pid : walk_order) {
            if (stopped.count(pid)) continue;
            if (::kill(pid, SIGSTOP) == 0) {
                stopped.insert(pid);
                order.push_back(pid);
                added = true;
            }
        }
        if (group > 0) ::kill(-group, SIGSTOP);
        if (!added) break;
    }
    std::vector<pid_t> signalled;
    for (pid_t pid : order) {
        if (::kill(pid, SIGKILL) == 0) signalled.push_back(pid);
    }
    if (group > 0) ::kill(-group, SIGKILL);
    // The target first, then the rest in ascending order.
    std::sort(signalled.begin(), signalled.end());
    if (!roots.empty()) {
        auto it = std::find(signalled.begin(), signalled.end(), roots.front());
        if (it != signalled.end()) std::rotate(signalled.begin(), it, it + 1);
    }
    return signalled;
}

}  // namespace

std::expected<CapturedRun, RunError> run_captured(const SpawnOptions& options,
                                                  std::optional<std::chrono::milliseconds> time_limit,
                                                  std::size_t keep_bytes, const OutputObserver& observe) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + time_limit.value_or(std::chrono::milliseconds(0));  // with a limit only
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(RunError{RunFailure::spawn_failed, out_pipe.error()});
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(RunError{RunFailure::spawn_failed, err_pipe.error()});
    std::expected<pid_t, std::string> spawned;
    {
        // Registered under the lock that the exit path takes, so no started child
        // can slip past it.
        std::lock_guard lock(children_mutex());
        spawned = spawn_supervised(options, out_pipe->write.get(), err_pipe->write.get());
        if (spawned) captured_children().insert(*spawned);
    }
    if (!spawned) return std::unexpected(RunError{RunFailure::spawn_failed, spawned.error()});
    const pid_t pid = *spawned;
    out_pipe->write.reset();
    err_pipe->write.reset();
    // The wait for the child itself: a command may close or hand away its pipes
    // long before it ends, and the time limit must hold all the same.
    UniqueFd child_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    CapturedRun run;
    UniqueFd* fds[2] = {&out_pipe->read, &err_pipe->read};
    std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
    std::uint64_t* dropped[2] = {&run.stdout_dropped, &run.stderr_dropped};
    bool exited = false;
    std::optional<RunError> failure;
    char buffer[65536];
    auto child_has_exited = [pid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    while (fds[0]->get() >= 0 || fds[1]->get() >= 0 || !exited) {
        int wait_ms = -1;
        if (time_limit) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                failure = RunError{RunFailure::timed_out, {}};
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        // Without a pid descriptor (an old kernel) the child is looked at every 50 ms.
        if (child_fd.get() < 0 && !exited) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
        pollfd polls[3];
        for (int i = 0; i < 2; ++i) polls[i] = pollfd{fds[i]->get(), POLLIN, 0};
        polls[2] = pollfd{exited ? -1 : child_fd.get(), POLLIN, 0};
        int ready = ::poll(polls, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = RunError{RunFailure::io_failed, error_text(errno)};
            break;
        }
        if (!exited && (polls[2].revents != 0 || (child_fd.get() < 0 && child_has_exited()))) exited = true;
        for (int i = 0; i < 2; ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) continue;
            ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                auto count = static_cast<std::size_t>(n);
                if (observe) observe(i + 1, std::string_view(buffer, count));
                std::size_t room = keep_bytes - std::min(keep_bytes, sinks[i]->size());
                sinks[i]->append(buffer, std::min(room, count));
                *dropped[i] += count - std::min(room, count);
            } else if (n == 0 || errno != EINTR) {
                if (n < 0 && errno != EAGAIN) failure = RunError{RunFailure::io_failed, error_text(errno)};
                fds[i]->reset();
            }
        }
        if (failure) break;
    }
    std::lock_guard lock(children_mutex());
    if (failure) {
        // Nothing will read the output any more: stop the whole group so no
        // process the caller cannot see keeps running. The child is still
        // unreaped here, so its pid and group id cannot have been reused.
        kill_tree({pid}, pid);
    }
    captured_children().erase(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(RunError{RunFailure::io_failed, error_text(errno)});
    }
    if (failure) return std::unexpected(*failure);
    run.exit_code = exit_code_of(status);
    return run;
}

std::size_t stop_captured_runs() {
    std::lock_guard lock(children_mutex());
    std::size_t stopped = 0;
    for (pid_t pid : captured_children()) {
        if (!kill_tree({pid}, pid).empty()) ++stopped;
    }
    return stopped;
}

std::expected<pid_t, std::string> spawn_detached(const SpawnOptions& options, int log_fd) {
    // The lock makes the registration atomic with the start: a kill can never see
    // the pid before it is known to be ours.
    std::lock_guard lock(children_mutex());
    auto pid = spawn_child(options, log_fd, log_fd);
    if (!pid) return pid;
    owned_children()[*pid] = OwnedChild{};
    try {
        std::thread(watch_child, *pid).detach();
    } catch (const std::system_error&) {
        // Without a watcher the child stays a zombie after it ends; it still reads
        // as stopped, which is what matters to the caller.
    }
    return pid;
}

bool is_process_running(pid_t pid) {
    if (pid <= 0) return false;
    {
        std::lock_guard lock(children_mutex());
        auto it = owned_children().find(pid);
        if (it != owned_children().end() && it->second.reaped) return false;
    }
    auto info = read_proc_stat(pid);
    return info && is_alive_state(info->state);
}

std::expected<std::vector<pid_t>, std::string> kill_process_tree(pid_t pid) {
    const std::string not_running = "no such process is running";
    if (pid <= 0) return std::unexpected(not_running);
    if (pid == 1) return std::unexpected(std::string(REFUSED_INIT));
    std::lock_guard lock(children_mutex());
    if (protected_processes(scan_processes()).contains(pid)) return std::unexpected(std::string(REFUSED_OWN));
    auto it = owned_children().find(pid);
    std::vector<pid_t> signalled;
    if (it != owned_children().end()) {
        if (!it->second.reaped) {
            signalled = kill_tree({pid}, pid);
        } else if (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0) {
            // The leader is gone, but while its group has members the kernel keeps
            // the group id from being reused, so the group is still ours.
            signalled = kill_tree({}, pid);
        }
    } else {
        auto info = read_proc_stat(pid);
        if (info && is_alive_state(info->state)) signalled = kill_tree({pid}, 0);
    }
    if (signalled.empty()) return std::unexpected(not_running);
    return signalled;
}

}  // namespace nokrem::platform
