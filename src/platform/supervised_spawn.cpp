#include "platform/supervised_spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"

namespace nokrem::platform {
namespace {

std::string error_text(int err) { return std::strerror(err); }

// Everything the forked side needs, prepared before the fork: between fork and exec
// a child of a threaded program may only make async-signal-safe calls, so nothing
// there allocates, locks or looks anything up.
struct Plan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    int null_fd;
    int out_fd;
    int err_fd;
    int report_fd;  // the start's errno goes here; closed on a successful exec
    pid_t parent;
};

// Looks `name` up in the PATH of the child's environment, as execvp would.
std::expected<std::string, int> resolve_program(const std::string& name, const std::vector<std::string>& env) {
    if (name.empty()) return std::unexpected(ENOENT);
    if (name.find('/') != std::string::npos) return name;
    std::string_view path = "/bin:/usr/bin";
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) path = std::string_view(entry).substr(5);
    }
    int failure = ENOENT;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find(':', start), path.size());
        std::string dir(path.substr(start, end - start));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        start = end + 1;
    }
    return std::unexpected(failure);
}

[[noreturn]] void report_and_exit(int report_fd, int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

[[noreturn]] void exec_command(const Plan& plan) {
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    report_and_exit(plan.report_fd, errno);
}

// The kernel sends this when the thread that forked the supervisor ends, which is
// normally the program's death; a signal nothing else sends, so it is never mixed
// up with one meant for the command.
const int PARENT_DEATH_SIGNAL = SIGRTMAX;

// The supervisor: every signal blocked and taken one at a time. The program's death
// ends the group; other signals from outside are passed on to the command.
[[noreturn]] void supervise(const Plan& plan) {
    if (::setsid() < 0) report_and_exit(plan.report_fd, errno);
    if (::dup2(plan.null_fd, STDIN_FILENO) < 0 || ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
        ::dup2(plan.err_fd, STDERR_FILENO) < 0)
        report_and_exit(plan.report_fd, errno);
    if (plan.cwd && ::chdir(plan.cwd) != 0) report_and_exit(plan.report_fd, errno);
    ::prctl(PR_SET_PDEATHSIG, PARENT_DEATH_SIGNAL);
    // The parent may have died before the request above took effect.
    if (::getppid() != plan.parent) ::_exit(127);

    pid_t command = ::fork();
    if (command < 0) report_and_exit(plan.report_fd, errno);
    if (command == 0) exec_command(plan);

    // Copies of the program's descriptors would keep other runs' pipes open (their
    // readers would never see the end of output) and the program's sockets alive.
    if (::close_range(0, ~0U, 0) != 0) {
        for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    }
    sigset_t all;
    sigfillset(&all);
    for (;;) {
        siginfo_t info{};
        int sig = ::sigwaitinfo(&all, &info);
        if (sig < 0) continue;
        if (sig == SIGCHLD) {
            int status = 0;
            if (::waitpid(command, &status, WNOHANG) == command) ::_exit(exit_code_of(status));
            continue;
        }
        if (sig == PARENT_DEATH_SIGNAL) {
            // Only the forking thread may have ended; the program itself lives on.
            if (::getppid() == plan.parent) continue;
            ::kill(0, SIGKILL);
            ::_exit(137);
        }
        ::kill(command, sig);
    }
}

}  // namespace

std::vector<char*> as_pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

bool can_exec(const SpawnOptions& options) {
    auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    return !options.argv.empty() && std::none_of(options.argv.begin(), options.argv.end(), has_nul) &&
           !(options.cwd && has_nul(*options.cwd));
}

std::expected<pid_t, std::string> spawn_supervised(const SpawnOptions& options, int out_fd, int err_fd) {
    if (!can_exec(options)) return std::unexpected(error_text(EINVAL));

    std::vector<std::string> env = environment_block(options.extra_env);
    auto program = resolve_program(options.argv[0], env);
    if (!program) return std::unexpected(error_text(program.error()));
    std::vector<std::string> argv = options.argv;
    auto argv_ptrs = as_pointers(argv);
    auto env_ptrs = as_pointers(env);

    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return std::unexpected(error_text(errno));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(null_fd);
        return std::unexpected(error_text(err));
    }
    Plan plan{program->c_str(), argv_ptrs.data(), env_ptrs.data(), options.cwd ? options.cwd->c_str() : nullptr,
              null_fd, out_fd, err_fd, report[1], ::getpid()};

    // No handler of this program may run in the child before it has its own mask.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = ::fork();
    if (pid == 0) supervise(plan);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(null_fd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(error_text(fork_error));
    }

    int start_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &start_error, sizeof start_error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(error_text(start_error));
    }
    return pid;
}

}  // namespace nokrem::platform
