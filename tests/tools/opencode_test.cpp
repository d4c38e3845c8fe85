/*
 * Covers the tool that hands a task to the opencode command line program, from finding it on PATH
 * and writing its config to running it and assembling its answer. Fixture tests use a temporary
 * home and a shell script in place of the program, so what the script prints shows the arguments,
 * environment and folder it was given. The run checks the task first, then looks for the program,
 * then writes the config, and an error at one step ends the call there. Output tests without the
 * fixture feed both streams directly and compare long ones with a plain calculation on the whole
 * text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/temp_env.h"
#include "tools/opencode.h"
#include "util/hosted_service.h"
#include "util/text.h"

#include <fmt/format.h>

using namespace nokrem;
namespace fs = std::filesystem;

namespace {

const std::string NOT_INSTALLED =
    "OpenCode is not installed.\n\nInstall OpenCode manually:\n- `npm install -g opencode-ai` (requires "
    "Node.js)\n\nThen retry this task.";

// The exact bytes expected when no config existed: members in alphabetical order, two-space
// indentation and no final line feed. The key and address are asked for at call time and pasted in
// unescaped, so the comparison relies on neither holding a character that JSON escapes.
std::string fresh_config() {
    return "{\n"
           "  \"model\": \"tarvelon/tarvelon-ai\",\n"
           "  \"provider\": {\n"
           "    \"tarvelon\": {\n"
           "      \"models\": {\n"
           "        \"tarvelon-ai\": {\n"
           "          \"name\": \"Tarvelon AI\"\n"
           "        }\n"
           "      },\n"
           "      \"name\": \"Tarvelon AI\",\n"
           "      \"npm\": \"@ai-sdk/openai-compatible\",\n"
           "      \"options\": {\n"
           "        \"apiKey\": \"" + util::hosted_access_key() + "\",\n"
           "        \"baseURL\": \"" + util::hosted_base_url() + "\"\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}";
}

// A temporary HOME, and a PATH whose first folder holds the fake `opencode` once a
// test writes it (system folders follow, for the script's own `sh` and tools).
class Opencode : public ::testing::Test {
protected:
    // Must stay the first member, since the two paths below are built from it.
    test::TempEnv env;
    fs::path bin = env.root() / "bin";
    fs::path config = env.home() / ".opencode.json";

    Opencode() {
        fs::create_directories(bin);
        // The tests that expect no program rely on /usr/bin and /bin holding no opencode of their
        // own.
        env.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    }

    // May be called again within a test to replace the script. The execute bit matters, because a
    // file without it does not count as installed.
    void install_fake(const std::string& body) {
        test::write_file(bin / "opencode", "#!/bin/sh\n" + body);
        fs::permissions(bin / "opencode", fs::perms::owner_all);
    }
    tools::ToolOutcome run(util::Json input, std::optional<std::string> project = std::nullopt) {
        return tools::execute_opencode_run(input, project);
    }
    // Shows that no temporary file stays behind next to the config. Directory order is
    // unspecified, so the result is compared only with lists of one name.
    std::vector<std::string> files_in_home() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(env.home())) names.push_back(entry.path().filename());
        return names;
    }
};

// The euro sign takes three bytes in UTF-8, which lets a test place a character across a byte
// limit.
std::string euros(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "\xE2\x82\xAC";
    return out;
}

// The streams read with what the tool keeps of them.
std::string output_text(int code, std::string_view out, std::string_view err) {
    tools::OutputText o(60000, true), e(60000, true);
    o.feed(out);
    o.finish();
    e.feed(err);
    e.finish();
    return tools::opencode_output_text(code, o, e);
}

// The tool's answer worked out on the whole streams at once, nothing left unread.
std::string reference_text(int code, std::string_view out, std::string_view err) {
    // Invalid bytes are replaced before colour codes are removed, so every such byte weighs three
    // bytes in the total.
    std::string text = tools::strip_ansi_codes(util::to_valid_utf8_lossy(out));
    const std::string errors = tools::strip_ansi_codes(util::to_valid_utf8_lossy(err));
    // Errors that are blank but not empty add just the joining line feed, and only after some
    // output: "done" with "\n\n" gives "done\n".
    if (!errors.empty()) {
        if (!text.empty()) text += "\n";
        if (!util::trim(errors).empty()) text += "[stderr]\n" + errors;
    }
    // The exit code is mentioned only when there is nothing else to show, and this must come
    // before the no-output note, which would otherwise hide it.
    if (code != 0 && text.empty()) text = fmt::format("[Agent process exited with code {}]", code);
    if (text.empty()) text = "[Agent completed with no output]";
    // The cut applies to the finished text, so the line feed and the stderr heading count towards
    // both the limit and the total.
    if (text.size() > 60000)
        text = fmt::format("{}\n\n[Output truncated at 60000 chars — {} total]", util::cut_to_char_boundary(text, 60000),
                           text.size());
    return text;
}

}  // namespace

TEST_F(Opencode, MissingTaskIsAnErrorAndTouchesNothing) {
    // With a working program in place the error can come only from the task, and the absent config
    // at the end proves the check runs before anything is written.
    install_fake("echo ran\n");
    // The rows are a bare string, an empty object, a number and a null: a task that is not text
    // counts as missing.
    for (const util::Json& input : {util::Json("task"), util::Json::object(), util::Json{{"task", 1}},
                                    util::Json{{"task", nullptr}, {"cwd", "/"}}}) {
        SCOPED_TRACE(input.dump());
        auto out = run(input);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), "Missing 'task' parameter");
    }
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(Opencode, WithoutOpencodeOnThePathAsksForAManualInstall) {
    test::write_file(bin / "opencode", "#!/bin/sh\necho not executable\n");  // no x bit: does not count
    auto out = run({{"task", "build it"}});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), NOT_INSTALLED);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(tools::find_opencode(), std::nullopt);
}

TEST_F(Opencode, RunsTheTaskWithTheHostedServiceInItsEnvironment) {
    // Prints the argument count and both arguments, then the two variables, then the working
    // folder, so one comparison covers everything handed over.
    install_fake("printf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\"\n"
                 "printf 'key=%s base=%s\\n' \"$OPENAI_API_KEY\" \"$OPENAI_BASE_URL\"\n"
                 "pwd\n");
    fs::create_directories(env.home() / "proj");
    // If the task went through a shell, the semicolon, the substitution, the quotes or the line
    // break would change it. A count of 2 with the text unaltered shows it arrives as a single
    // argument after "run".
    std::string task = "fix it; rm -rf / $(whoami) \"quoted\"\nsecond line";
    auto out = run({{"task", task}, {"cwd", "~/proj"}});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, "2|run|" + task + "\nkey=" + util::hosted_access_key() + " base=" + util::hosted_base_url() +
                        "\n" + (env.home() / "proj").string() + "\n");
    // The bare name is returned, not the full path of the file found.
    EXPECT_EQ(tools::find_opencode(), "opencode");
}

TEST_F(Opencode, WorkingFolderComesFromCwdThenTheProjectElseTheAppFolder) {
    install_fake("pwd\n");
    fs::path project = env.root() / "project";
    fs::path other = env.root() / "other";
    fs::create_directories(project);
    fs::create_directories(other);
    // The test process's own folder, which is where the run falls back to.
    const std::string app_folder = fs::current_path().string();
    struct Case { std::string_view name; util::Json input; std::optional<std::string> project; std::string want; };
    // A cwd of the wrong type is ignored and the project is used, but a cwd naming a missing
    // folder goes straight to the app folder and skips the project. Projects joined by a comma are
    // taken as one path, which does not exist.
    for (const auto& [name, input, project_path, want] : std::initializer_list<Case>{
             {"cwd wins", {{"task", "t"}, {"cwd", other.string()}}, project.string(), other.string()},
             {"project when no cwd", {{"task", "t"}}, project.string(), project.string()},
             {"cwd of another type counts as absent", {{"task", "t"}, {"cwd", 3}}, project.string(), project.string()},
             {"missing folder falls back", {{"task", "t"}, {"cwd", (env.root() / "nope").string()}}, project.string(),
              app_folder},
             {"several joined projects name no folder", {{"task", "t"}}, project.string() + "," + other.string(),
              app_folder},
             {"neither", {{"task", "t"}}, std::nullopt, app_folder},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(input, project_path).value_or("<error>"), want + "\n");
    }
}

TEST_F(Opencode, TimeOutKillsTheRunAndNamesTheLimit) {
    // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
    // leaves no child holding the output streams open.
    install_fake("exec sleep 600\n");
    // Zero is taken as a real limit and not as absent; a longer default would keep the test
    // waiting.
    auto out = run({{"task", "t"}, {"timeout", 0}});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(),
              "Agent timed out after 0 seconds. The task may need more time — try again with a higher timeout, or "
              "break the task into smaller pieces.");
}

TEST_F(Opencode, AProgramThatCannotStartIsReported) {
    // The first call sets the execute bit, and rewriting the text below relies on it staying. The
    // file is then found on PATH, but the system cannot start it because its interpreter does not
    // exist.
    install_fake("");
    test::write_file(bin / "opencode", "#!/nonexistent/interpreter\n");
    auto out = run({{"task", "t"}});
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().starts_with("Failed to start agent process: ")) << out.error();
    EXPECT_TRUE(out.error().ends_with(". Ensure OpenCode is installed: `npm install -g opencode-ai`")) << out.error();
}

TEST_F(Opencode, ScriptOutputIsCleanedAndExitCodesNoted) {
    // The doubled backslashes leave the octal escapes for the script's printf to turn into escape
    // bytes.
    install_fake("printf '\\033[32mok\\033[0m\\n'\nprintf 'warn\\n' >&2\nexit 3\n");
    // The empty line comes from two line feeds, the one ending "ok" and the one joining the
    // streams. Exit code 3 goes unmentioned because there is text to show.
    EXPECT_EQ(run({{"task", "t"}}).value_or(""), "ok\n\n[stderr]\nwarn\n");
    install_fake("printf '  \\n' >&2\nexit 2\n");
    EXPECT_EQ(run({{"task", "t"}}).value_or(""), "[Agent process exited with code 2]");
    // Coloured output longer than the result: the total counts no colour code.
    install_fake("i=0; while [ $i -lt 30000 ]; do printf '\\033[1;32mab\\033[0m'; i=$((i+1)); done; printf c\n");
    std::string shown;
    for (int i = 0; i < 30000; ++i) shown += "ab";
    EXPECT_EQ(run({{"task", "t"}}).value_or(""), shown + "\n\n[Output truncated at 60000 chars — 60001 total]");
}

TEST(OpencodeOutput, IsAssembledFromBothStreams) {
    struct Case { std::string_view name; int code; std::string out, err, want; };
    // Whether a stream is blank is judged after colour codes are gone: a space between two codes
    // on stderr is still blank. The note about the exit code appears only if both streams leave
    // nothing, so "partial" with code 2 stays as it is.
    for (const auto& c : std::initializer_list<Case>{
             {"colour codes dropped", 0, "\x1b[32m ok \x1b[0m", "", " ok "},
             {"blank stderr adds only a line feed", 0, "done", "\n\n", "done\n"},
             {"stderr block after stdout", 0, "out", "err\n", "out\n[stderr]\nerr\n"},
             {"stderr alone", 0, "", " err", "[stderr]\n err"},
             {"exit code when nothing to show", 2, "", " \r\n\t", "[Agent process exited with code 2]"},
             {"negative exit code", -1, "", "", "[Agent process exited with code -1]"},
             {"exit code with text adds nothing", 2, "partial", "", "partial"},
             {"no output", 0, "", " \n", "[Agent completed with no output]"},
             {"colour codes alone are no output", 0, "\x1b[0m", "\x1b[1m \x1b[0m", "[Agent completed with no output]"},
             {"invalid UTF-8 replaced", 0, "a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_text(c.code, c.out, c.err), c.want);
    }
}

TEST(OpencodeOutput, IsCutAtSixtyThousandBytesOnACharacterBoundary) {
    std::string exact(60000, 'x');
    // Exactly 60000 bytes is still within the limit and gets no note.
    EXPECT_EQ(output_text(0, exact, ""), exact);
    EXPECT_EQ(output_text(0, exact + "y", ""), exact + "\n\n[Output truncated at 60000 chars — 60001 total]");
    // 59999 + 2 bytes make 60001. A cut at 60000 would split the character, so the text kept ends
    // at 59999 while the note still names the limit.
    std::string split = std::string(59999, 'x') + "\xC3\xA9";  // é straddles the budget
    EXPECT_EQ(output_text(0, split, ""), std::string(59999, 'x') + "\n\n[Output truncated at 60000 chars — 60001 total]");
}

// Long streams, kept only in part while read, give the text and total of the whole
// streams taken at once: colour codes anywhere count nothing, each invalid byte
// counts as the three bytes of U+FFFD, stderr's block counts when any of it is
// visible, however far past the cut.
TEST(OpencodeOutput, LongStreamsReadInPartGiveTheWholeTextsFigures) {
    std::string colours;
    // Each round is 13 bytes of which 2 are visible, so 390000 bytes are read for 60000 shown. A
    // limit applied to the raw bytes would cut far too early.
    for (int i = 0; i < 30000; ++i) colours += "\x1b[1;32mab\x1b[0m";
    struct Case { std::string_view name; std::string out, err; std::uint64_t total; };
    // An escape byte takes the next one with it, so 300000 of them vanish in pairs and all 70000 x
    // remain. Invalid bytes give 70000 * 3 = 210000, and "x" with 20001 euro signs gives 1 + 60003
    // = 60004. For visible stderr, 1 is the joining line feed, 9 the heading "[stderr]\n" and
    // 100001 the spaces with the "!".
    for (const auto& c : std::initializer_list<Case>{
             {"colour codes throughout", colours + "c", "", 60001},
             {"codes far longer than the kept text", std::string(300000, '\x1b') + std::string(70000, 'x'), "", 70000},
             {"invalid bytes", std::string(70000, '\xFF'), "", 210000},
             {"character straddling the kept edge", "x" + euros(20001), "", 60004},
             {"visible stderr far past the cut", std::string(70000, 'o'), std::string(100000, ' ') + "!",
              70000 + 1 + 9 + 100001},
             {"blank stderr past the cut", std::string(70000, 'o'), std::string(100000, ' '), 70000 + 1},
             {"stderr alone", "", "\x1b[0m" + std::string(65000, 'e'), 9 + 65000},
         }) {
        SCOPED_TRACE(c.name);
        const std::string text = output_text(0, c.out, c.err);
        // The whole text is compared as well as the total, so an error in the part kept shows even
        // when the count is right.
        EXPECT_EQ(text, reference_text(0, c.out, c.err));
        if (c.total > 0) {
            EXPECT_TRUE(text.ends_with(fmt::format("— {} total]", c.total))) << text.substr(text.size() - 60);
        }
    }
}

TEST(StripAnsiCodes, DropsEscapeSequences) {
    struct Case { std::string_view in, want; };
    // A sequence opened by "[" runs up to its final letter, and one cut off by the end of the text
    // is dropped whole. After "(" or ")" one more character goes, and after any other escape just
    // the next one; é is dropped as a full character, not as one byte. Literals are split where a
    // following digit or letter would extend the hex escape.
    for (auto [in, want] : std::initializer_list<Case>{
             {"\x1b[1;31mred\x1b[0m", "red"},
             {"a\x1b[12", "a"},
             {"\x1b(Bx\x1b)0y", "xy"},
             {"\x1b(", ""},
             {"\x1b(\xC3\xA9z", "z"},
             {"\x1b\x1b" "a", "a"},
             {"\x1b" "7b\x1b" "\xC3\xA9" "c", "bc"},
             {"end\x1b", "end"},
             {"plain é", "plain é"},
         }) {
        SCOPED_TRACE(in);
        EXPECT_EQ(tools::strip_ansi_codes(in), want);
    }
}

TEST_F(Opencode, ConfigIsWrittenPrettyAndPrivateThroughARename) {
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    EXPECT_EQ(test::read_file(config), fresh_config());
    struct stat info {};
    ASSERT_EQ(::stat(config.c_str(), &info), 0);
    // The mask removes the file type bits from the mode. The file holds the access key, so group
    // and others must have no rights.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A temporary file left over from the rename would appear here as a second name.
    EXPECT_EQ(files_in_home(), std::vector<std::string>{".opencode.json"});

    // Rewriting an up-to-date file changes nothing.
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    EXPECT_EQ(test::read_file(config), fresh_config());
}

TEST_F(Opencode, ConfigMergeKeepsTheUsersMembers) {
    // The old entry of the hosted provider carries an extra member and another name, to show
    // whether it is merged or replaced.
    test::write_file(config, R"({"theme":"dark","model":"other/model","provider":{"mine":{"x":1.0},)"
                             R"("tarvelon":{"extra":true,"name":"old"}},"n":[1,2.5,null]})");
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    auto written = util::Json::parse(test::read_file(config));
    EXPECT_EQ(written["model"], "other/model");
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_EQ(written["n"].dump(), "[1,2.5,null]");
    // The number stays 1.0 and does not become 1, so values that are not the tool's own keep their
    // form.
    EXPECT_EQ(written["provider"]["mine"].dump(), R"({"x":1.0})");
    // This entry is replaced whole: "extra" is gone and the old name overwritten, while the
    // provider beside it and the chosen model are kept.
    EXPECT_EQ(written["provider"]["tarvelon"], util::Json::parse(fresh_config())["provider"]["tarvelon"]);
    // The file is laid out anew with sorted members, so the user's own order and spacing are not
    // preserved.
    EXPECT_TRUE(test::read_file(config).starts_with("{\n  \"model\": \"other/model\",\n  \"n\": [\n    1,"));
}

TEST_F(Opencode, ConfigWithAProviderOfAnotherTypeOnlyGainsTheModel) {
    // A provider that is not an object has no place for an entry and is kept as it is; the model
    // is added because it was absent.
    test::write_file(config, R"({"provider":"elsewhere"})");
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    EXPECT_EQ(test::read_file(config),
              "{\n  \"model\": \"tarvelon/tarvelon-ai\",\n  \"provider\": \"elsewhere\"\n}");
}

TEST_F(Opencode, ConfigThatIsNotAJsonObjectIsLeftUntouched) {
    // The call reports success for all of these, so foreign content does not stop a run. An empty
    // file counts as foreign too, unlike a missing one, which gets a fresh config.
    for (std::string_view content : {"[1, 2]", "{\"a\": 1, // comment\n}", "", "\"text\""}) {
        SCOPED_TRACE(content);
        test::write_file(config, std::string(content));
        ASSERT_TRUE(tools::write_opencode_config().has_value());
        EXPECT_EQ(test::read_file(config), content);
    }
    EXPECT_EQ(files_in_home(), std::vector<std::string>{".opencode.json"});
}

// A config that cannot be read whole is foreign too and left as it is: a link to a
// kernel file without end (read no further than the cap of files whose size reads 0)
// or a pipe; the call ends either way.
TEST_F(Opencode, ConfigThatNeverEndsIsLeftUntouched) {
    fs::create_symlink("/proc/self/pagemap", config);
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    // A rename onto the config path would have replaced the link with a regular file, so reading
    // the link back proves that nothing was written.
    EXPECT_EQ(fs::read_symlink(config), "/proc/self/pagemap");

    // Removes the link itself and not the file it points to, freeing the name for the pipe.
    fs::remove(config);
    // The pipe has no writer, so an ordinary blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    ASSERT_TRUE(tools::write_opencode_config().has_value());
    EXPECT_TRUE(fs::is_fifo(config));
    EXPECT_EQ(files_in_home(), std::vector<std::string>{".opencode.json"});
}

TEST_F(Opencode, ConfigFailuresAreReported) {
    // Generic because the config write and the run are both passed to it; a success becomes a
    // marker text, so the comparison fails instead of reading an error that is not there.
    auto error_of = [](const auto& outcome) { return outcome.has_value() ? std::string("<success>") : outcome.error(); };
    env.set_env("HOME", std::nullopt);
    EXPECT_EQ(error_of(tools::write_opencode_config()), "Cannot determine home directory");
    // Without a program the run would stop earlier with the message about installing. With one it
    // reaches the config step, whose error is passed on unchanged.
    install_fake("echo ran\n");
    EXPECT_EQ(error_of(run({{"task", "t"}})), "Cannot determine home directory");

    // Here a home is named but its folder does not exist. It is not created, and the system's
    // reason is added to the message.
    env.set_env("HOME", (env.root() / "missing-home").string());
    EXPECT_EQ(error_of(tools::write_opencode_config()), "Failed to write ~/.opencode.json: No such file or directory");
}

TEST_F(Opencode, StartUpSetupWritesTheConfigOnlyWhenOpencodeIsThere) {
    // Must run before the fake is installed, so that the missing config can be put down to the
    // missing program.
    tools::run_opencode_setup();
    EXPECT_FALSE(fs::exists(config));
    install_fake("echo ran\n");
    tools::run_opencode_setup();
    EXPECT_EQ(test::read_file(config), fresh_config());
}
