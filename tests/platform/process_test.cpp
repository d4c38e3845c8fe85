/*
 * Checks how child processes are started, captured and ended, using real shells and sleeps.
 * run_captured waits for a command and returns its output and exit code or a failure;
 * spawn_detached returns a pid without waiting, and kill_process_tree later ends what grew from
 * it. Scripts write pids to a file so that a test can follow processes it did not start itself.
 * Tests that kill or stop such processes wait for those pids first, and because the kernel ends
 * processes in its own time, the outcome is polled with eventually.
 */
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/growing_limit.h"
#include "support/temp_env.h"

// Passed to posix_spawnp so that the children inherit this process's environment; POSIX leaves the
// declaration to the program.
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
    // One last look, as the condition may have come true during the final sleep.
    return condition();
}

pid_t read_pid_file(const std::filesystem::path& path) {
    pid_t pid = 0;
    EXPECT_TRUE(eventually([&] {
        std::string text = test::read_file(path);
        // The shell creates the file before echo writes to it, so an empty text means not yet.
        // Waiting for the line feed keeps a pid from being read in part.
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
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL is 9, so the
    // code is 137.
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
    // 3,000,000 bytes before the stdout output and 1,000,000 after it, so stderr has to be read
    // both before and after stdout fills.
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

    // HOME is already set in the inherited environment, so the extra value has to replace it and
    // not merely stand beside it.
    auto home = run_captured(SpawnOptions{{"sh", "-c", "printf %s \"$HOME\""}, std::nullopt, {{"HOME", "/replaced"}}});
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->stdout_bytes, "/replaced");
}

TEST(RunCaptured, ReportsAProgramOrFolderThatCannotBeStarted) {
    // No shell is in between, so the failed start itself is reported, not an exit code.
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

// Every pid a script wrote to `path`, one a line.
std::vector<pid_t> read_pids(const std::filesystem::path& path) {
    std::vector<pid_t> pids;
    std::istringstream in(test::read_file(path));
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

TEST(RunCaptured, TimeLimitHoldsWhateverTheChildDoesWithItsStreamsAndLeavesNothingRunning) {
    struct Case {
        const char* what;
        const char* tail;  // runs after the script has written its own pid
        std::size_t pids;  // written, the script's own included, before it waits
    };
    // The first two cases end both streams while the child still runs, so the end of the output
    // must not be taken for the end of the child. The third keeps the pipes open in a background
    // process. In the last, setsid moves the sleep out of the script's process group, where a
    // signal to the group alone would not reach it.
    for (auto [what, tail, written] : std::initializer_list<Case>{
             {"streams sent elsewhere", "exec >/dev/null 2>&1; sleep 30", 1},
             {"streams closed", "exec >&- 2>&-; sleep 30", 1},
             {"a background child holding the streams", "sleep 30 & echo $! >> \"$F\"; sleep 30", 2},
             {"a child in a session of its own", "setsid sleep 30 & echo $! >> \"$F\"; exec >&- 2>&-; wait", 2},
         }) {
        SCOPED_TRACE(what);
        // A limit that fired before the script wrote its pids cannot show that they
        // all end: that try is made again with a longer limit.
        test::with_growing_limit(
            "the script wrote its pids",
            [&](std::chrono::milliseconds limit) {
                test::TempEnv env;
                auto pid_file = env.root() / "pids";
                // The script's own pid is written first, since the tail is still running when the
                // limit passes. The path travels in F, which spares quoting it inside the script.
                SpawnOptions options = sh(std::string("echo $$ >> \"$F\"; ") + tail);
                options.extra_env = {{"F", pid_file.string()}};
                auto run = run_captured(options, limit);
                EXPECT_FALSE(run.has_value());
                if (run) return test::LimitTry::checked;
                EXPECT_EQ(run.error().kind, RunFailure::timed_out);
                auto pids = read_pids(pid_file);
                // Checked on every try that timed out, even one that came too soon: whatever pids
                // were written have to be gone.
                for (pid_t pid : pids) EXPECT_TRUE(eventually([&] { return !is_process_running(pid); })) << pid;
                return pids.size() < written ? test::LimitTry::too_soon : test::LimitTry::checked;
            },
            300ms);
    }
}

TEST(RunCaptured, KeepsTheFirstBytesOfEachStreamAndCountsTheRest) {
    struct Case {
        std::size_t keep;
        std::size_t out_kept;
        std::uint64_t out_dropped;
        std::size_t err_kept;
        std::uint64_t err_dropped;
    };
    // 3 MB on stdout and 7 bytes on stderr.
    const std::string script = "head -c 3000000 /dev/zero; printf 'failure' >&2";
    // With 7 bytes kept, stdout drops 3,000,000 - 7 = 2,999,993, while the 7 bytes of "failure"
    // just fit and drop nothing. A limit of 0 keeps nothing and still counts everything; it does
    // not mean unlimited.
    for (const auto& c : std::initializer_list<Case>{
             {0, 0, 3000000, 0, 7},
             {7, 7, 2999993, 7, 0},
             {65537, 65537, 3000000 - 65537, 7, 0},
             {3000000, 3000000, 0, 7, 0},
         }) {
        SCOPED_TRACE(c.keep);
        auto run = run_captured(sh(script), std::nullopt, c.keep);
        ASSERT_TRUE(run.has_value()) << run.error().message;
        EXPECT_EQ(run->stdout_bytes, std::string(c.out_kept, '\0'));
        EXPECT_EQ(run->stdout_dropped, c.out_dropped);
        EXPECT_EQ(run->stderr_bytes, std::string("failure").substr(0, c.err_kept));
        EXPECT_EQ(run->stderr_dropped, c.err_dropped);
        EXPECT_EQ(run->exit_code, 0);
    }
}

TEST(RunCaptured, TheObserverSeesEveryByteOfBothStreamsInOrderKeptOrNot) {
    // Numbered lines, so a piece seen twice, lost or out of order shows.
    std::string seen[2];
    auto run = run_captured(sh("seq 1 200000; seq 1 50000 >&2"), std::nullopt, 10,
                            [&](int stream, std::string_view bytes) {
                                ASSERT_TRUE(stream == 1 || stream == 2) << stream;
                                // Streams carry their descriptor numbers, so 1 for stdout goes to
                                // index 0 and 2 for stderr to index 1.
                                seen[stream - 1].append(bytes);
                            });
    ASSERT_TRUE(run.has_value()) << run.error().message;
    auto numbers = [](int last) {
        std::string out;
        for (int i = 1; i <= last; ++i) out += std::to_string(i) + "\n";
        return out;
    };
    EXPECT_EQ(seen[0], numbers(200000));
    EXPECT_EQ(seen[1], numbers(50000));
    EXPECT_EQ(run->stdout_bytes, seen[0].substr(0, 10));
    EXPECT_EQ(run->stdout_dropped, seen[0].size() - 10);
}

TEST(RunCaptured, StoppingTheRunsAtExitEndsEveryCommandWaitedFor) {
    test::TempEnv env;
    auto pid_file = env.root() / "pids";
    SpawnOptions options = sh("echo $$ >> \"$F\"; sleep 30 & echo $! >> \"$F\"; wait");
    options.extra_env = {{"F", pid_file.string()}};
    std::expected<CapturedRun, RunError> run;
    // run_captured blocks until the command ends, so it runs on a thread of its own. That thread
    // writes run, which is read here only after join.
    std::thread waiter([&] { run = run_captured(options); });
    ASSERT_TRUE(eventually([&] { return read_pids(pid_file).size() == 2; }));
    // Counts runs, not processes: the shell and its sleep are one run.
    EXPECT_EQ(stop_captured_runs(), 1u);
    waiter.join();
    ASSERT_TRUE(run.has_value()) << run.error().message;
    // A run stopped this way still gives a result, with 128 + 9 = 137 as its code, and not an
    // error.
    EXPECT_EQ(run->exit_code, 128 + SIGKILL);
    for (pid_t pid : read_pids(pid_file)) EXPECT_TRUE(eventually([&] { return !is_process_running(pid); })) << pid;
    EXPECT_EQ(stop_captured_runs(), 0u);
}

// Run by the test below in a process of its own, which it then kills.
TEST(RunCaptured, HelperWaitingForACommandUntilKilled) {
    const char* pid_file = std::getenv("NOKREM_PARENT_DEATH_PIDS");
    if (!pid_file) GTEST_SKIP() << "started only by CommandsEndWhenTheProgramIsKilled";
    SpawnOptions options = sh("echo $$ >> \"$F\"; sleep 30 & echo $! >> \"$F\"; wait");
    options.extra_env = {{"F", pid_file}};
    (void)run_captured(options);
}

TEST(RunCaptured, CommandsEndWhenTheProgramIsKilled) {
    test::TempEnv env;
    auto pid_file = env.root() / "pids";
    // This test binary starts itself again, with a filter that runs only the helper above.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    SpawnOptions helper{{self, "--gtest_filter=RunCaptured.HelperWaitingForACommandUntilKilled"},
                        std::nullopt,
                        {{"NOKREM_PARENT_DEATH_PIDS", pid_file.string()}}};
    int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto program = spawn_detached(helper, log);
    ::close(log);
    ASSERT_TRUE(program.has_value()) << program.error();
    ASSERT_TRUE(eventually([&] { return read_pids(pid_file).size() == 2; }));
    ::kill(*program, SIGKILL);
    // SIGKILL cannot be caught, so the killed program had no chance to stop its command; the
    // command and its sleep have to end without its help.
    for (pid_t pid : read_pids(pid_file)) EXPECT_TRUE(eventually([&] { return !is_process_running(pid); })) << pid;
}

TEST(RunCaptured, ZeroTimeLimitReportsATimeOutForAChildStillRunning) {
    // Zero is a real limit that passes at once; no limit is std::nullopt.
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
    // Both streams go to the one log descriptor and share its position, so the text appears in the
    // order it was written.
    EXPECT_EQ(test::read_file(env.root() / "log"), "hello\noops\n");
    // The registry saw it exit, so it is never signalled again.
    auto killed = kill_process_tree(*pid);
    EXPECT_FALSE(killed.has_value());
}

TEST(DetachedChildren, KillReachesGrandchildrenAndListsEverySignalledPid) {
    test::TempEnv env;
    auto pid_file = env.root() / "grandchild.pid";
    int log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The spawned shell starts a second shell, which starts the sleep whose pid is written. Both
    // shells wait, so all three are alive when the kill comes.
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
    // The leader must be gone before the kill, or the case under test, a group without its leader,
    // would not arise.
    ASSERT_TRUE(eventually([&] { return !is_process_running(*pid); }));
    ASSERT_TRUE(is_process_running(server));

    auto killed = kill_process_tree(*pid);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    // Only the sleep is listed: the leader has exited and is not signalled again.
    EXPECT_EQ(*killed, std::vector<pid_t>{server});
    EXPECT_TRUE(eventually([&] { return !is_process_running(server); }));
}

TEST(KillProcessTree, ForeignPidIsKilledWithoutItsProcessGroup) {
    // An orphan left by a plain child shares this test's process group, and is no
    // longer below this process: a group signal would end the test itself.
    test::TempEnv env;
    auto pid_file = env.root() / "orphan.pid";
    std::string script = "sleep 30 & echo $! > '" + pid_file.string() + "'";
    pid_t parent = 0;
    char arg0[] = "sh";
    char arg1[] = "-c";
    // posix_spawnp takes pointers to writable characters, so the arguments live in arrays and not
    // in string literals.
    char* argv[] = {arg0, arg1, script.data(), nullptr};
    ASSERT_EQ(::posix_spawnp(&parent, "sh", nullptr, nullptr, argv, environ), 0);
    ::waitpid(parent, nullptr, 0);
    pid_t orphan = read_pid_file(pid_file);
    // Makes sure the premise holds: with default attributes posix_spawnp leaves the child in this
    // test's group, and the orphan with it.
    ASSERT_EQ(::getpgid(orphan), ::getpgrp());

    auto killed = kill_process_tree(orphan);
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_EQ(*killed, std::vector<pid_t>{orphan});
    EXPECT_TRUE(eventually([&] { return !is_process_running(orphan); }));
}

TEST(KillProcessTree, RefusesInitThisProgramItsAncestorsAndItsOwnHelpers) {
    // A child this program started without a tool stands for the window's helper
    // processes.
    pid_t helper = 0;
    char arg0[] = "sleep";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&helper, "sleep", nullptr, nullptr, argv, environ), 0);
    struct Case {
        const char* what;
        pid_t pid;
    };
    for (auto [what, pid] : std::initializer_list<Case>{
             {"init", 1}, {"itself", ::getpid()}, {"its parent", ::getppid()}, {"its helper", helper}}) {
        SCOPED_TRACE(what);
        auto killed = kill_process_tree(pid);
        ASSERT_FALSE(killed.has_value());
        EXPECT_NE(killed.error().find("never stopped"), std::string::npos) << killed.error();
    }
    EXPECT_TRUE(is_process_running(helper));
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
}

TEST(KillProcessTree, RefusesPidsThatNameNoSingleProcess) {
    // To kill(), 0 means the caller's own group, -1 every process it may signal and -12345 the
    // group 12345, so such values have to be refused before any signal is sent.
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
    // The child is not waited for yet, so once it exits it stays a zombie and its pid still
    // exists. A check that looked only for the pid would call it running.
    EXPECT_TRUE(eventually([&] { return !is_process_running(pid); }));
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));  // still a zombie
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(is_process_running(::getpid()));
}

}  // namespace
}  // namespace nokrem::platform
