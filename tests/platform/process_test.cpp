#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_env.h"

extern char** environ;

namespace nokrem::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(std::string script) { return SpawnOptions{{"sh", "-c", std::move(script)}, std::nullopt, {}}; }

// Waits (without assuming any speed) for a condition the kernel settles on its own.
bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

pid_t read_pid_file(const std::filesystem::path& path) {
    pid_t pid = 0;
    EXPECT_TRUE(eventually([&] {
        std::string text = test::read_file(path);
        if (text.empty() || text.back() != '\n') return false;
        pid = std::stoi(text);
        return true;
    }));
    return pid;
}

TEST(RunCaptured, KeepsBothStreamsAndTheExitCode) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        int code;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"echo out; echo err >&2", "out\n", "err\n", 0},
             {"printf x; exit 3", "x", "", 3},
             {"kill -9 $$", "", "", 137},
             {"cat", "", "", 0},  // stdin is /dev/null, so cat ends at once
         }) {
        SCOPED_TRACE(c.script);
        auto run = run_captured(sh(c.script));
        ASSERT_TRUE(run.has_value()) << run.error().message;
        EXPECT_EQ(run->stdout_bytes, c.out);
        EXPECT_EQ(run->stderr_bytes, c.err);
        EXPECT_EQ(run->exit_code, c.code);
    }
}

TEST(RunCaptured, ChattyChildWritingMegabytesToBothStreamsDoesNotDeadlock) {
    // stderr is filled first: a reader that drained stdout to its end first would
    // wait forever while the child waits for room in the stderr pipe.
    auto run = run_captured(sh("head -c 3000000 /dev/zero >&2; head -c 4000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->stdout_bytes.size(), 4000000u);
    EXPECT_EQ(run->stderr_bytes.size(), 4000000u);
}

TEST(RunCaptured, StartsInTheGivenFolderWithTheExtraEnvironment) {
    test::TempEnv env;
    SpawnOptions options = sh("pwd; printf '%s' \"$NOKREM_PROBE\"");
    options.cwd = env.home().string();
    options.extra_env = {{"NOKREM_PROBE", "seen"}, {"HOME", "/replaced"}};
    auto run = run_captured(options);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->stdout_bytes, env.home().string() + "\nseen");

    auto home = run_captured(SpawnOptions{{"sh", "-c", "printf %s \"$HOME\""}, std::nullopt, {{"HOME", "/replaced"}}});
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->stdout_bytes, "/replaced");
}

TEST(RunCaptured, ReportsAProgramOrFolderThatCannotBeStarted) {
    auto missing = run_captured(SpawnOptions{{"nokrem-no-such-program"}, std::nullopt, {}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, RunFailure::spawn_failed);
    EXPECT_FALSE(missing.error().message.empty());

    SpawnOptions bad_cwd = sh("true");
    bad_cwd.cwd = "/nokrem/no/such/folder";
    auto run = run_captured(bad_cwd);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, RunFailure::spawn_failed);
}

TEST(RunCaptured, TimeLimitKillsTheChildAndItsBackgroundChildren) {
    test::TempEnv env;
    auto pid_file = env.root() / "child.pid";
    auto run = run_captured(sh("sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"), 1s);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, RunFailure::timed_out);
    pid_t child = read_pid_file(pid_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return !is_process_running(child); }));
}

TEST(RunCaptured, ZeroTimeLimitReportsATimeOutForAChildStillRunning) {
    auto run = run_captured(sh("sleep 30"), 0ms);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, RunFailure::timed_out);
}

TEST(DetachedChildren, ExitedChildIsReapedAndReadsAsNotRunning) {
    test::TempEnv env;
    int log = ::open((env.root() / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    auto pid = spawn_detached(sh("echo hello; echo oops >&2"), log);
    ::close(log);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // Reaped, not a zombie: /proc/<pid> disappears.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
    EXPECT_FALSE(is_process_running(*pid));
    EXPECT_EQ(test::read_file(env.root() / "log"), "hello\noops\n");
    // The registry saw it exit, so it is never signalled again.
    auto killed = kill_process_tree(*pid);
    EXPECT_FALSE(killed.has_value());
}

TEST(DetachedChildren, KillReachesGrandchildrenAndListsEverySignalledPid) {
    test::TempEnv env;
    auto pid_file = env.root() / "grandchild.pid";
    int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto pid = spawn_detached(sh("sh -c 'sleep 30 & echo $! > \"" + pid_file.string() + "\"; wait' & wait"), log);
    ::close(log);
    ASSERT_TRUE(pid.has_value());
    pid_t grandchild = read_pid_file(pid_file);
    EXPECT_TRUE(is_process_running(*pid));
    EXPECT_TRUE(is_process_running(grandchild));

    auto killed = kill_process_tree(*pid);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    ASSERT_FALSE(killed->empty());
    EXPECT_EQ(killed->front(), *pid);
    EXPECT_NE(std::find(killed->begin(), killed->end(), grandchild), killed->end());
    EXPECT_TRUE(eventually([&] { return !is_process_running(*pid) && !is_process_running(grandchild); }));
}

TEST(DetachedChildren, KillStopsTheGroupLeftBehindByAnExitedLeader) {
    test::TempEnv env;
    auto pid_file = env.root() / "server.pid";
    int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The shell exits at once; its background child lives on in the group.
    auto pid = spawn_detached(sh("sleep 30 & echo $! > '" + pid_file.string() + "'"), log);
    ::close(log);
    ASSERT_TRUE(pid.has_value());
    pid_t server = read_pid_file(pid_file);
    ASSERT_TRUE(eventually([&] { return !is_process_running(*pid); }));
    ASSERT_TRUE(is_process_running(server));

    auto killed = kill_process_tree(*pid);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_EQ(*killed, std::vector<pid_t>{server});
    EXPECT_TRUE(eventually([&] { return !is_process_running(server); }));
}

TEST(KillProcessTree, ForeignPidIsKilledWithoutItsProcessGroup) {
    // A child spawned plainly shares this test's process group: a group signal
    // would end the test itself.
    pid_t pid = 0;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::getpgid(pid), ::getpgrp());

    auto killed = kill_process_tree(pid);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_EQ(*killed, std::vector<pid_t>{pid});
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(KillProcessTree, RefusesPidsThatNameNoSingleProcess) {
    for (pid_t pid : {0, -1, -12345}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(kill_process_tree(pid).has_value());
        EXPECT_FALSE(is_process_running(pid));
    }
    // A finished, reaped child of someone else's: nothing is there.
    pid_t gone = 0;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(::posix_spawnp(&gone, "true", nullptr, nullptr, argv, environ), 0);
    ::waitpid(gone, nullptr, 0);
    EXPECT_FALSE(kill_process_tree(gone).has_value());
}

TEST(IsProcessRunning, ZombieDoesNotCountAsRunning) {
    pid_t pid = 0;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(eventually([&] { return !is_process_running(pid); }));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));  // still a zombie
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(is_process_running(::getpid()));
}

}  // namespace
}  // namespace nokrem::platform
