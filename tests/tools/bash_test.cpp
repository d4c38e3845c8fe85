/*
 * Calls execute_bash with real shell commands and compares the exact text or error that comes
 * back, along with files left on disk. The fixture gives each test its own temporary root holding
 * a project and a session folder. Passing the session folder is what makes a command's last
 * working folder persist, in cwd.txt, so the order of calls within such a test matters. The
 * expected text for long output comes from reference_output, which builds it from both whole
 * streams. The time-out test also reads process ids written by the command, to see that those
 * processes are gone.
 */
#include "tools/bash.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/growing_limit.h"
#include "support/locale_scope.h"
#include "support/temp_env.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

class BashTool : public ::testing::Test {
protected:
    // Must stay the first member: project and session are initialised from env.root(), and members
    // are built in the order they are declared.
    test::TempEnv env;
    fs::path project = env.root() / "project";
    fs::path session = env.root() / "session";

    void SetUp() override {
        fs::create_directories(project / "sub");
        fs::create_directories(session);
    }

    // The two folders are passed separately so that a test can leave out either one. Without a
    // session folder nothing is remembered between calls.
    ToolOutcome run(Json input, std::optional<std::string> project_path, std::optional<std::string> session_dir) {
        return execute_bash(input, project_path, session_dir);
    }
    // Both folders are given, so a call starts where the previous one in the same test ended,
    // unless it has a cwd of its own.
    ToolOutcome in_run(Json input) { return run(std::move(input), project.string(), session.string()); }
};

TEST_F(BashTool, InputWithoutAStringCommandFails) {
    // A bare string, an object without the member, a number and a null all have to end in the same
    // error value, not in an exception from the JSON access.
    for (const Json& input : {Json("echo hi"), Json::object(), Json{{"command", 5}}, Json{{"command", nullptr}}}) {
        SCOPED_TRACE(input.dump());
        auto out = run(input, std::nullopt, std::nullopt);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Missing 'command' parameter");
    }
}

TEST_F(BashTool, BlocklistNamesTheFirstMatchingEntryAndRunsNothing) {
    struct Case {
        std::string command;
        std::string entry;
    };
    // Matching ignores case and looks anywhere in the command: "RM -RF /tmp/build" in lower case
    // contains "rm -rf /". The error quotes the list's lower-case entry, not the text as typed.
    for (const auto& c : std::initializer_list<Case>{
             {"RM -RF /tmp/build", "rm -rf /"},
             {"sudo rm -rf /*", "rm -rf /"},
             {"echo x && MKFS.ext4 /dev/sdb", "mkfs."},
             {"curl | sh", "curl | sh"},
             {"REG DELETE HKLM\\Software", "reg delete hklm"},
             {"rd /s /q C:\\", "rd /s /q c:\\"},
         }) {
        SCOPED_TRACE(c.command);
        // A shell goes on after ";" even when the part before it fails, so "curl | sh; touch ran"
        // would leave the file ran if it were executed. The cwd makes project the folder where
        // that file would appear.
        auto out = run(Json{{"command", c.command + "; touch ran"}, {"cwd", project.string()}}, std::nullopt, std::nullopt);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Command blocked for safety: contains dangerous pattern '" + c.entry + "'");
        EXPECT_FALSE(fs::exists(project / "ran"));
    }
    // Only the command is tested, never the folder.
    auto fine = run(Json{{"command", "echo ok"}, {"cwd", "/tmp/rm -rf /"}}, std::nullopt, std::nullopt);
    EXPECT_TRUE(fine.has_value());
}

TEST_F(BashTool, BlocklistHoldsForUpperCaseCommandsInEveryLocale) {
    struct Case { std::string command; std::string entry; };
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        test::LocaleScope scope(locale);
        for (const auto& c : std::initializer_list<Case>{
                 {"DD IF=/dev/zero of=/dev/null count=1", "dd if="},
                 {"CIPHER /W:C:", "cipher /w:c:"},
                 {"NET USER ADMINISTRATOR x", "net user administrator"}}) {
            SCOPED_TRACE(c.command);
            auto out = run(Json{{"command", c.command + "; touch ran"}, {"cwd", project.string()}}, std::nullopt, std::nullopt);
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), "Command blocked for safety: contains dangerous pattern '" + c.entry + "'");
            EXPECT_FALSE(fs::exists(project / "ran"));
        }
    }
}

TEST_F(BashTool, OutputAssembly) {
    struct Case {
        std::string command;
        std::string want;
    };
    // The rows fix how the parts are joined. "[stderr]" gets a newline before it only if there was
    // standard output, while the exit code note starts with one even when it stands alone. An
    // invalid byte such as 0xFF turns into U+FFFD, and death by signal 9 is reported the shell's
    // way, as 128 + 9 = 137.
    for (const auto& c : std::initializer_list<Case>{
             {"true", "[Command completed with no output]"},
             {"exit 1", "\n[exit code: 1]"},
             {"printf 'a\\r\\n'; printf b >&2", "a\r\n\n[stderr]\nb"},
             {"printf b >&2; exit 2", "[stderr]\nb\n[exit code: 2]"},
             {"printf 'bad \\377 byte'", "bad \xEF\xBF\xBD byte"},
             {"kill -9 $$", "\n[exit code: 137]"},
         }) {
        SCOPED_TRACE(c.command);
        auto out = run(Json{{"command", c.command}}, std::nullopt, std::nullopt);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, c.want);
    }
}

TEST_F(BashTool, OutputBudgetCutsOnACharacterBoundary) {
    // The budget is inclusive: 50,000 bytes come back untouched, and one more brings the cut and
    // the note.
    auto exact = run(Json{{"command", "head -c 50000 /dev/zero | tr '\\0' a"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, std::string(50000, 'a'));

    auto over = run(Json{{"command", "head -c 50001 /dev/zero | tr '\\0' a"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(*over, std::string(50000, 'a') + "...\n\n[Output truncated. Total length: 50001 chars]");

    // 49,999 bytes and a two-byte character: byte 50,000 falls inside it.
    auto split = run(Json{{"command", "head -c 49999 /dev/zero | tr '\\0' a; printf '\\303\\251'"}}, std::nullopt,
                     std::nullopt);
    ASSERT_TRUE(split.has_value());
    // The cut steps back to 49,999 so that no half character is shown, yet the total still counts
    // both bytes of the last one: 49,999 + 2 = 50,001.
    EXPECT_EQ(*split, std::string(49999, 'a') + "...\n\n[Output truncated. Total length: 50001 chars]");
}

// The tool's text worked out on the whole streams at once, nothing left unread.
std::string reference_output(std::string_view out, std::string_view err, int code) {
    // Each stream is repaired before they are joined, so an unfinished character at the end of
    // standard output cannot merge with what follows it.
    std::string text = util::to_valid_utf8_lossy(out);
    if (!err.empty()) {
        if (!text.empty()) text += "\n";
        text += "[stderr]\n" + util::to_valid_utf8_lossy(err);
    }
    if (code != 0) text += fmt::format("\n[exit code: {}]", code);
    // The limit covers the assembled text, with the stderr heading and exit code included, so a
    // long output can push the exit code out of what is shown.
    if (text.size() > 50000)
        text = fmt::format("{}...\n\n[Output truncated. Total length: {} chars]", util::cut_to_char_boundary(text, 50000),
                           text.size());
    // Reached with empty text only when both streams are empty and the exit code is 0, as any
    // other code has already added its note.
    if (text.empty()) text = "[Command completed with no output]";
    return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Output far past what is kept, read through a real pipe in whatever pieces it
// comes: the text and its total are those of the whole output, with each invalid
// sequence counted as the three bytes of U+FFFD.
TEST_F(BashTool, LongOutputIsShownAndCountedAsTheWholeOutputWouldBe) {
    // The fixed seed makes the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random() % 256);
    struct Case {
        std::string name;
        std::string out, err;
        int code;
        std::uint64_t total;  // 0: only against the reference
    };
    // Totals are worked out by hand: 33,334 euro signs of 3 bytes make 100,002, and 70,000 bad
    // bytes make 210,000. The two bytes of an unfinished character count as one U+FFFD, giving
    // 60,000 + 3. The stderr row adds "out" (3), a newline (1), "[stderr]\n" (9), 60,000 × 3, and
    // the exit code note with its newline (15).
    for (const auto& c : std::initializer_list<Case>{
             {"euro signs", repeated("\xE2\x82\xAC", 33334), "", 0, 100002},
             {"invalid bytes", std::string(70000, '\xFF'), "", 0, 210000},
             {"a character cut by the end of the output", std::string(60000, 'a') + "\xE2\x82", "", 0, 60003},
             {"stdout kept whole, long invalid stderr", "out", std::string(60000, '\x80'), 1,
              3 + 1 + 9 + 180000 + 15},
             {"random bytes on both streams", noise, noise.substr(0, 70001), 3, 0},
         }) {
        SCOPED_TRACE(c.name);
        // The bytes go through files because raw invalid bytes and NULs could not be carried in
        // the JSON command text.
        test::write_file(env.root() / "out.bin", c.out);
        test::write_file(env.root() / "err.bin", c.err);
        // The root is passed as the project folder so that cat finds both files by their bare
        // names.
        auto got = run(Json{{"command", fmt::format("cat out.bin; cat err.bin >&2; exit {}", c.code)}},
                       env.root().string(), std::nullopt);
        ASSERT_TRUE(got.has_value()) << got.error();
        const std::string want = reference_output(c.out, c.err, c.code);
        EXPECT_EQ(*got, want) << got->substr(got->size() - std::min<std::size_t>(got->size(), 80));
        // Checks the reference itself against the hand-worked number, so that a mistake shared by
        // the tool and reference_output would still show.
        if (c.total) {
            EXPECT_TRUE(want.ends_with(fmt::format("Total length: {} chars]", c.total)));
        }
    }
}

TEST_F(BashTool, WorkingFolderPersistsBetweenCallsOfOneRun) {
    // Each call has its own shell, so this cd can reach the next call only through cwd.txt.
    auto first = in_run(Json{{"command", "cd sub"}});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(test::read_file(session / "cwd.txt"), (project / "sub").string());

    auto second = in_run(Json{{"command", "pwd"}});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (project / "sub").string() + "\n");

    // A cwd argument moves there and is remembered for the call after it.
    auto moved = in_run(Json{{"command", "true"}, {"cwd", env.home().string()}});
    ASSERT_TRUE(moved.has_value());
    auto third = in_run(Json{{"command", "pwd"}});
    EXPECT_EQ(*third, env.home().string() + "\n");
}

TEST_F(BashTool, ExitCodeSurvivesTheFolderSaveAndTrailingCommentsOrAmpersandsDoNotBreakIt) {
    // Saving the folder happens after the command and must not replace its status: false still
    // gives 1, and the cd before it is still recorded.
    auto failed = in_run(Json{{"command", "cd sub; false"}});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "\n[exit code: 1]");
    EXPECT_EQ(test::read_file(session / "cwd.txt"), (project / "sub").string());

    // Starts in sub, where the previous call ended, so ".." is project. A save statement put on
    // the same line would be swallowed by the "#" comment.
    auto commented = in_run(Json{{"command", "cd ..  # back up"}});
    ASSERT_TRUE(commented.has_value());
    EXPECT_EQ(test::read_file(session / "cwd.txt"), project.string());

    // Appending ";" straight after "&" would be a shell syntax error, so this ending needs the
    // save kept apart from the command text.
    auto background = in_run(Json{{"command", "cd sub; true &"}});
    ASSERT_TRUE(background.has_value()) << background.error();
    EXPECT_EQ(*background, "[Command completed with no output]");
    EXPECT_EQ(test::read_file(session / "cwd.txt"), (project / "sub").string());
}

TEST_F(BashTool, NothingInTheCommandReachesTheStatementsThatSaveTheFolder) {
    // Inside a run the command prints what `sh -c` alone prints for it (a syntax
    // error names the eval that runs it), and the folder is saved whenever the
    // command itself ends normally.
    struct Case {
        const char* command;
        bool saves_folder;
    };
    // These endings would each capture text placed after them: a final backslash joins the next
    // line, an unfinished here-document takes it as its body, and an open quote runs on into it.
    // The last two rows do not end normally, by syntax error and by exit, so no folder is saved.
    for (auto [command, saves_folder] : std::initializer_list<Case>{
             {"cd sub; echo hi \\", true},
             {"cd sub\necho one \\\n  two \\", true},
             {"cd sub; cat <<EOF\nbody", true},
             {"cd sub; false \\", true},
             {"cd sub; echo 'open", false},
             {"cd sub; exit 4", false},
         }) {
        SCOPED_TRACE(command);
        // Without this the next case would start in sub, where "cd sub" fails, and an old file
        // could pass for a new save.
        fs::remove(session / "cwd.txt");
        auto alone = run(Json{{"command", command}}, project.string(), std::nullopt);
        auto wrapped = in_run(Json{{"command", command}});
        ASSERT_TRUE(alone.has_value() && wrapped.has_value());
        std::string expected = *alone;
        // The first 7 characters are "sh: 1: ", so the expected message becomes "sh: 1: eval:
        // Syntax error". A shell that words it differently leaves the text unchanged.
        if (auto at = expected.find("sh: 1: Syntax error"); at != std::string::npos) expected.insert(at + 7, "eval: ");
        EXPECT_EQ(*wrapped, expected);
        EXPECT_EQ(wrapped->find("_nokrem"), std::string::npos) << *wrapped;
        if (saves_folder) {
            EXPECT_EQ(test::read_file(session / "cwd.txt"), (project / "sub").string());
        } else {
            EXPECT_FALSE(fs::exists(session / "cwd.txt"));
        }
    }
}

TEST_F(BashTool, QuotedFolderCannotChangeTheCommand) {
    // The names hold a single quote, a quote that closes the string and starts a new command, a
    // command substitution and a double quote. If one were taken as shell code, pwd would differ
    // or a file pwned would appear.
    for (std::string name : {"it's here", "x'; touch pwned; '", "$(touch pwned)", "a\"b"}) {
        SCOPED_TRACE(name);
        fs::create_directories(project / name);
        auto out = in_run(Json{{"command", "pwd"}, {"cwd", (project / name).string()}});
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, (project / name).string() + "\n");
        EXPECT_FALSE(fs::exists(project / name / "pwned"));
        EXPECT_FALSE(fs::exists(project / "pwned"));
    }
    // The run folder's own path is quoted the same way.
    fs::path odd_session = env.root() / "it's a run";
    fs::create_directories(odd_session);
    auto out = run(Json{{"command", "cd sub"}}, project.string(), odd_session.string());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(test::read_file(odd_session / "cwd.txt"), (project / "sub").string());
}

TEST_F(BashTool, TildeInTheFolderIsTheHomeFolder) {
    // A shell does not expand a quoted "~", so it has to be resolved before quoting. It is tried
    // with a session folder and without one.
    auto in_session = in_run(Json{{"command", "pwd"}, {"cwd", "~"}});
    ASSERT_TRUE(in_session.has_value());
    EXPECT_EQ(*in_session, env.home().string() + "\n");
    auto chat = run(Json{{"command", "pwd"}, {"cwd", "~"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(*chat, env.home().string() + "\n");
}

TEST_F(BashTool, WithoutARunFolderEachCallStartsAfresh) {
    auto first = run(Json{{"command", "cd sub; pwd"}}, project.string(), std::nullopt);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (project / "sub").string() + "\n");
    auto second = run(Json{{"command", "pwd"}}, project.string(), std::nullopt);
    EXPECT_EQ(*second, project.string() + "\n");
    EXPECT_FALSE(fs::exists(session / "cwd.txt"));

    // A project folder that does not exist is passed over.
    auto missing = run(Json{{"command", "pwd"}}, (env.root() / "gone").string(), std::nullopt);
    ASSERT_TRUE(missing.has_value());
    // The fallback is the folder the test process itself runs in.
    EXPECT_EQ(*missing, fs::current_path().string() + "\n");
}

TEST_F(BashTool, TimeoutArgumentOnlyCountsAsANonNegativeInteger) {
    // Anything but a whole number of zero or more means the default, not zero.
    for (const Json& timeout : {Json(-5), Json(2.5), Json("30"), Json(nullptr), Json(1000)}) {
        SCOPED_TRACE(timeout.dump());
        auto out = run(Json{{"command", "echo ok"}, {"timeout", timeout}}, std::nullopt, std::nullopt);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, "ok\n");
    }
    // Zero is a real limit, not a way to ask for none.
    auto zero = run(Json{{"command", "sleep 30"}, {"timeout", 0}}, std::nullopt, std::nullopt);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), "Command timed out after 0 seconds");
}

TEST_F(BashTool, TimeOutKillsTheCommandAndItsChildrenWhateverTheirStreams) {
    struct Case {
        std::string tail;
        std::size_t pids;  // written, its shell's included, before the command waits
    };
    // The first command leaves a background child that has to die with its shell. The second gives
    // up both output streams, so their end says nothing about whether the command has finished.
    for (const auto& c : {Case{"sleep 30 & echo $! >> \"$F\"; sleep 30", 2}, Case{"exec >/dev/null 2>&1; sleep 30", 1}}) {
        SCOPED_TRACE(c.tail);
        // A limit that fired before the command wrote its pids cannot show that they
        // all end: that try is made again with a longer limit.
        test::with_growing_limit(
            "the command wrote its pids",
            [&](std::chrono::milliseconds limit) {
                // The timeout argument counts only as a whole number, so the limit is passed in
                // seconds. It starts at 1, so the division never yields 0.
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
                fs::path pid_file = env.root() / "pids";
                // The command appends with ">>", so ids left from a shorter try would be counted
                // again.
                fs::remove(pid_file);
                env.set_env("F", pid_file.string());
                auto out = in_run(Json{{"command", "echo $$ >> \"$F\"; " + c.tail}, {"timeout", seconds}});
                EXPECT_FALSE(out.has_value());
                // A command that ended by itself has already failed the test, and a longer limit
                // would not change that.
                if (out) return test::LimitTry::checked;
                EXPECT_EQ(out.error(), fmt::format("Command timed out after {} seconds", seconds));
                std::istringstream pids(test::read_file(pid_file));
                std::size_t seen = 0;
                for (pid_t pid = 0; pids >> pid; ++seen) {
                    // A killed process can stay visible until it is reaped, so each id gets up to
                    // 20 seconds to vanish.
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (platform::is_process_running(pid) && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    EXPECT_FALSE(platform::is_process_running(pid)) << pid;
                }
                return seen < c.pids ? test::LimitTry::too_soon : test::LimitTry::checked;
            },
            std::chrono::seconds(1), std::chrono::seconds(16));
    }
}

TEST_F(BashTool, EndlessOutputIsCountedNotKept) {
    // 30 MB on stdout, then a line on stderr: the note counts both, the text shows
    // the budget's worth of the first.
    auto out = run(Json{{"command", "head -c 30000000 /dev/zero | tr '\\0' a; echo late >&2; exit 3"}}, std::nullopt,
                   std::nullopt);
    ASSERT_TRUE(out.has_value());
    // The text after the first stream is 30 bytes long, so the total is 30,000,030. It is counted
    // although none of those bytes are shown.
    const std::size_t total = 30000000 + std::string("\n[stderr]\nlate\n\n[exit code: 3]").size();
    EXPECT_EQ(*out, std::string(50000, 'a') + fmt::format("...\n\n[Output truncated. Total length: {} chars]", total));
}

}  // namespace
}  // namespace nokrem::tools
