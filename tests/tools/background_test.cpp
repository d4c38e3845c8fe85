/*
 * Checks the tools that start a background command, read its log and kill it, by running real
 * shell commands. A test usually starts a command through the fixture, takes the pid out of the
 * reply text, polls until the state it needs shows, and then compares the exact wording of the
 * result. Each test has its own TempEnv, so logs, the home folder and the temporary folder lie
 * inside a folder that is deleted afterwards. The last tests pass pids the tools must turn down.
 */
#include "tools/background.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <re2/re2.h>

#include "platform/process.h"
#include "support/temp_env.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;
using namespace std::chrono_literals;

// Polls every 10 ms for up to 20 s and returns as soon as the condition holds, so the long limit
// costs time only on failure. The check after the loop gives a last chance when the thread was
// held up past the deadline.
bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::uint32_t pid_of(const std::string& started) {
    std::uint32_t pid = 0;
    // When the text has no PID line the expectation fails but the test goes on, with 0 as the pid.
    EXPECT_TRUE(RE2::PartialMatch(started, R"(- PID: (\d+))", &pid)) << started;
    return pid;
}

class BackgroundTools : public ::testing::Test {
protected:
    // Must stay above `session`, whose initialiser calls env.root(): members are built in the
    // order they are declared.
    test::TempEnv env;
    fs::path session = env.root() / "session";
    void SetUp() override { fs::create_directories(session); }

    std::uint32_t start(const std::string& command, const std::string& label, std::optional<std::string> dir) {
        auto out = execute_spawn_background(Json{{"command", command}, {"label", label}}, dir);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out ? pid_of(*out) : 0;
    }
    std::string read(std::uint32_t pid, std::optional<std::uint64_t> tail = std::nullopt) {
        Json input{{"pid", pid}};
        // Left out of the input unless given, so that the tool's own default of 60 lines is tested
        // as well.
        if (tail) input["tail"] = *tail;
        auto out = execute_read_output(input);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    }
};

TEST(SanitizeLabel, KeepsLettersDigitsAndUnderscoreOfAnyScript) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Each replaced character gets a dash of its own: in the first case the space, the slash, "!"
    // and "." give four, the last two side by side at the end. Runs are not merged, and an empty
    // label stays empty.
    for (const auto& c : std::initializer_list<Case>{
             {"dev server/api!.", "dev-server-api--"},
             {"сервер_1", "сервер_1"},
             {"测试", "测试"},
             {"", ""},
             {"a b\tc", "a-b-c"},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_label(c.in), c.want);
    }
}

// The inner shell starts `sleep 30` and writes its pid, taken from `$!`, to the file. Both `wait`s
// keep the shells alive, so there is a whole process tree to kill.
TEST_F(BackgroundTools, StartReadAndKillIncludingAGrandchild) {
    fs::path pid_file = env.root() / "grandchild.pid";
    auto started = execute_spawn_background(
        Json{{"command", "echo started; sh -c 'sleep 30 & echo $! > \"" + pid_file.string() + "\"; wait' & wait"},
             {"label", "dev server"}},
        session.string());
    ASSERT_TRUE(started.has_value()) << started.error();
    std::uint32_t pid = pid_of(*started);
    std::string log = (session / "dev-server.log").string();
    EXPECT_EQ(*started, "Background process started\n- PID: " + std::to_string(pid) + "\n- Log: " + log +
                            "\n\nUse read_output(pid: " + std::to_string(pid) + ") to check progress.\nUse kill_background(pid: " +
                            std::to_string(pid) + ") to stop it.");
    // The file may not exist yet or may still be empty. The newline that echo writes last shows
    // that the number is complete before stoi() reads it.
    ASSERT_TRUE(eventually([&] { return test::read_file(pid_file).ends_with("\n"); }));
    auto grandchild = static_cast<pid_t>(std::stoi(test::read_file(pid_file)));

    // No polling is needed: "started" was echoed before the inner shell ran, and the pid file has
    // already been seen.
    EXPECT_EQ(read(pid), "PID " + std::to_string(pid) + " \u2014 RUNNING\n\nLog (last 60 lines):\n" + std::string(60, '-') +
                             "\nstarted");

    auto killed = execute_kill_background(Json{{"pid", pid}});
    ASSERT_TRUE(killed.has_value()) << killed.error();
    EXPECT_TRUE(killed->starts_with("Killed PID " + std::to_string(pid) + " (and its child processes)\nSent SIGKILL to PIDs: " +
                                    std::to_string(pid)))
        << *killed;
    EXPECT_NE(killed->find(std::to_string(grandchild)), std::string::npos) << *killed;
    // SIGKILL takes effect some time after it is sent, so the grandchild's end is waited for.
    EXPECT_TRUE(eventually([&] { return !platform::is_process_running(grandchild); }));

    // A kill also takes the pid out of the registry, so a later read reports it as unknown instead
    // of stopped.
    auto after = execute_read_output(Json{{"pid", pid}});
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "PID " + std::to_string(pid) +
                                 " not found in process registry. It may have been killed or never started in this session.");
}

TEST_F(BackgroundTools, ExitedProcessReadsStoppedAndIsNotSignalledAgain) {
    std::uint32_t pid = start("printf 'one\\ntwo\\r\\nthree\\n'", "job", session.string());
    ASSERT_TRUE(eventually([&] { return read(pid).find("STOPPED/EXITED") != std::string::npos; }));
    // The log ends in a newline, which does not count as a further empty line: the last 2 of its 3
    // lines are "two" and "three". The carriage return after "two" is dropped.
    EXPECT_EQ(read(pid, 2), "PID " + std::to_string(pid) + " \u2014 STOPPED/EXITED\n\nLog (last 2 lines):\n" +
                                std::string(60, '-') + "\ntwo\nthree");
    // A tail of 0 is taken literally, not as a request for the default: the heading and separator
    // come with nothing after them.
    EXPECT_EQ(read(pid, 0), "PID " + std::to_string(pid) + " \u2014 STOPPED/EXITED\n\nLog (last 0 lines):\n" +
                                std::string(60, '-') + "\n");
    EXPECT_TRUE(read(pid, 5).ends_with("Log (last 5 lines):\n" + std::string(60, '-') + "\none\ntwo\nthree"));

    // Reaped by the app, so the pid may belong to someone else by now: not touched.
    auto killed = execute_kill_background(Json{{"pid", pid}});
    ASSERT_FALSE(killed.has_value());
    EXPECT_EQ(killed.error(), "Failed to kill PID " + std::to_string(pid) + ": no such process is running");
    // The failed kill has dropped the entry too, so the pid can no longer be read.
    EXPECT_FALSE(execute_read_output(Json{{"pid", pid}}).has_value());
}

TEST_F(BackgroundTools, TailShowsTheLastLinesOfALongLog) {
    std::uint32_t pid = start("seq 1 10", "ten", session.string());
    ASSERT_TRUE(eventually([&] { return read(pid).find("STOPPED/EXITED") != std::string::npos; }));
    EXPECT_TRUE(read(pid, 5).ends_with(std::string(60, '-') + "\n6\n7\n8\n9\n10"));
}

// A chatty process fills gigabytes of log; only the last 16 MiB of it are read, from
// the first line that begins there.
TEST_F(BackgroundTools, OnlyTheEndOfAHugeLogIsReadFromItsFirstWholeLine) {
    // 16 << 20 is 16777216 bytes. Each case writes more than that: the numbers up to 3000000 take
    // about 22.9 million bytes with their newlines, and the others have 20000000 x's.
    constexpr std::size_t window = std::size_t{16} << 20;
    struct Case {
        const char* command;
        std::uint64_t tail;
        std::string want;  // what follows the separator line
    };
    for (const auto& c : std::initializer_list<Case>{
             {"seq 1 3000000", 3, "2999998\n2999999\n3000000"},
             // The 20 MB line began before the window: left out, never shown cut.
             {"head -c 20000000 /dev/zero | tr '\\0' x; echo; seq 1 3", 5, "1\n2\n3"},
             // No line begins in the window: its last 16 MiB, from a whole character.
             {"printf '\\342\\202\\254'; head -c 20000000 /dev/zero | tr '\\0' x", 1, std::string(window, 'x')},
         }) {
        SCOPED_TRACE(c.command);
        std::uint32_t pid = start(c.command, "huge", session.string());
        // Asks for 0 lines, so that the polls do not carry the log's text, which in the last case
        // is one line of 16 MiB.
        ASSERT_TRUE(eventually([&] { return read(pid, 0).find("STOPPED/EXITED") != std::string::npos; }));
        const std::string out = read(pid, c.tail);
        const std::string separator = std::string(60, '-') + "\n";
        const auto body = out.find(separator);
        ASSERT_NE(body, std::string::npos);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, up to
        // 16 MiB each. The first 200 bytes are enough to see what went wrong.
        EXPECT_TRUE(out.substr(body + separator.size()) == c.want) << out.substr(0, 200);
    }
}

TEST_F(BackgroundTools, LogWithoutARunFolderGoesToTheTemporaryFolderAndIsReadLossily) {
    // Octal 351 is the byte 0xE9, which cannot stand before a newline in UTF-8. It has to come
    // back as U+FFFD, the three bytes EF BF BD expected below.
    std::uint32_t pid = start("printf 'caf\\351\\n'", "", std::nullopt);
    // The empty label leaves nothing between the last dash and ".log". The folder follows TMPDIR,
    // which TempEnv points at env.tmp().
    EXPECT_TRUE(fs::exists(env.tmp() / "tarvelon-bg-.log"));
    ASSERT_TRUE(eventually([&] { return read(pid).find("STOPPED/EXITED") != std::string::npos; }));
    EXPECT_TRUE(read(pid).ends_with("\ncaf\xEF\xBF\xBD")) << read(pid);
}

TEST_F(BackgroundTools, DefaultLabelWorkingFolderAndStartFailures) {
    // Without "cwd" the command runs where the application runs.
    std::uint32_t pid = start("pwd", "", std::nullopt);
    ASSERT_TRUE(eventually([&] { return read(pid).find("STOPPED/EXITED") != std::string::npos; }));
    EXPECT_TRUE(read(pid).ends_with("\n" + fs::current_path().string())) << read(pid);
    // No label is given here, so the log is named "proc.log". That differs from the empty label
    // above, which is used as it is. "~" must become HOME, which TempEnv has set to env.home().
    auto with_cwd = execute_spawn_background(Json{{"command", "pwd"}, {"cwd", "~"}}, session.string());
    ASSERT_TRUE(with_cwd.has_value());
    std::uint32_t cwd_pid = pid_of(*with_cwd);
    EXPECT_NE(with_cwd->find("- Log: " + (session / "proc.log").string()), std::string::npos);
    ASSERT_TRUE(eventually([&] { return read(cwd_pid).find("STOPPED/EXITED") != std::string::npos; }));
    EXPECT_TRUE(read(cwd_pid).ends_with("\n" + env.home().string()));

    auto bad_cwd = execute_spawn_background(Json{{"command", "pwd"}, {"cwd", "/nokrem/missing"}}, session.string());
    ASSERT_FALSE(bad_cwd.has_value());
    EXPECT_TRUE(bad_cwd.error().starts_with("Failed to start process: ")) << bad_cwd.error();

    // The log's folder is not created on demand: a run folder that does not exist fails before any
    // command is started.
    auto bad_log = execute_spawn_background(Json{{"command", "true"}}, (env.root() / "no" / "folder").string());
    ASSERT_FALSE(bad_log.has_value());
    EXPECT_TRUE(bad_log.error().starts_with("Cannot create log file: ")) << bad_log.error();

    auto missing = execute_spawn_background(Json{{"label", "x"}}, session.string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Missing 'command' parameter");
}

TEST_F(BackgroundTools, PidMustBeANonNegativeInteger) {
    // 1234.0 is refused although its value is whole, because JSON keeps it as a floating-point
    // number. The last two inputs have no "pid" at all: an empty object, and a bare number that is
    // not even an object.
    for (const Json& input : {Json{{"pid", 1234.0}}, Json{{"pid", "1234"}}, Json{{"pid", -1}}, Json::object(), Json(7)}) {
        SCOPED_TRACE(input.dump());
        EXPECT_EQ(execute_read_output(input).error(), "Missing 'pid' parameter");
        EXPECT_EQ(execute_kill_background(input).error(), "Missing 'pid' parameter");
    }
}

TEST_F(BackgroundTools, UnknownPidsAreReportedNotSignalled) {
    // PID 1 exists on the system, but reading goes by the registry, which lists only what these
    // tools started.
    auto not_ours = execute_read_output(Json{{"pid", 1}});
    ASSERT_FALSE(not_ours.has_value());
    EXPECT_EQ(not_ours.error(),
              "PID 1 not found in process registry. It may have been killed or never started in this session.");
    // 2^32 - 1 keeps its low 32 bits, -1 as a pid: never "every process".
    auto huge = execute_kill_background(Json{{"pid", 4294967295u}});
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error(), "Failed to kill PID 4294967295: no such process is running");
    // To kill() a pid of 0 means the caller's whole process group, which would include this test
    // program.
    auto zero = execute_kill_background(Json{{"pid", 0}});
    EXPECT_FALSE(zero.has_value());
}

TEST_F(BackgroundTools, KillRefusesInitAndThisApplicationsOwnProcesses) {
    struct Case {
        const char* what;
        pid_t pid;
        const char* reason;
    };
    // These pids are real and alive, so only the refusal keeps the test program and its parent
    // running. starts_with() leaves room for more text after the reason.
    for (auto [what, pid, reason] : std::initializer_list<Case>{
             {"init", 1, "PID 1 is the system's init process; it is never stopped"},
             {"the application", ::getpid(), "the process belongs to this application"},
             {"its parent", ::getppid(), "the process belongs to this application"},
         }) {
        SCOPED_TRACE(what);
        auto out = execute_kill_background(Json{{"pid", pid}});
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().starts_with(fmt::format("Failed to kill PID {}: {}", pid, reason))) << out.error();
    }
}

}  // namespace
}  // namespace nokrem::tools
