/*
 * Runs the git tool against a real repository in a temporary folder, and tests its word splitter
 * on its own. A command is given as one string, checked against a list of blocked operations,
 * split into words without a shell and run in the chosen folder. Failures reported by git itself
 * come back as ordinary output; errors are for blocked commands and missing parameters. The
 * fixture sets up its repository through the same tool, so a broken tool already fails there.
 */
#include "tools/git.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

class GitTool : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path repo = env.root() / "repo";

    void SetUp() override {
        fs::create_directories(repo);
        // No global identity on CI machines: the repository carries its own.
        for (std::string command : {"init -q", "config user.name Tester", "config user.email tester@example.com",
                                    "config commit.gpgsign false"}) {
            ASSERT_TRUE(git(command).has_value());
        }
    }

    // Passes the repository as the project root and no "cwd"; tests about the working folder call
    // execute_git directly.
    ToolOutcome git(const std::string& command) { return execute_git(Json{{"command", command}}, repo.string()); }
};

TEST(SplitGitWords, GroupsQuotedPhrasesWithoutAShell) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    // Quotes group words and are removed, even when they open in the middle of a word as in
    // --format="%h %s". The other kind of quote inside them stays as text. Empty quotes still give
    // an empty word, and an unclosed quote runs to the end. Shell signs such as "$(" and ";" are
    // plain characters, and an ideographic space separates words like a blank does.
    for (const auto& c : std::initializer_list<Case>{
             {"  status  ", {"status"}},
             {"commit -m \"fix: two words\"", {"commit", "-m", "fix: two words"}},
             {"commit -m 'it is \"quoted\"'", {"commit", "-m", "it is \"quoted\""}},
             {"log --format=\"%h %s\" -3", {"log", "--format=%h %s", "-3"}},
             {"commit -m \"\"", {"commit", "-m", ""}},
             {"a\u3000b\tc", {"a", "b", "c"}},
             {"echo $(rm -rf x); ls", {"echo", "$(rm", "-rf", "x);", "ls"}},
             {"commit -m \"unclosed phrase", {"commit", "-m", "unclosed phrase"}},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(split_git_words(c.in), c.want);
    }
}

TEST_F(GitTool, BlockListRefusesDestructiveOperationsAsTypedAndAsGroupedWords) {
    struct Case {
        std::string command;
        std::optional<std::string> entry;
    };
    // Typed text is not enough for a match: reset "--hard" contains "reset --hard" only after its
    // quotes are removed. Capitals do not get "PUSH --FORCE" past the list, yet "branch -D" and
    // "branch -d" must stay distinct, so case cannot be ignored for every entry. A case without an
    // entry is expected to run.
    for (const auto& c : std::initializer_list<Case>{
             {"PUSH --FORCE origin main", "push --force"},
             {"push --force-with-lease", "push --force"},
             {"push -f origin main", "push -f "},
             {"push origin main -f", std::nullopt},
             {"reset --hard HEAD~1", "reset --hard"},
             {"reset \"--hard\"", "reset --hard"},
             {"reset '--hard' HEAD", "reset --hard"},
             {"clean -fd", "clean -f"},
             {"branch -D feature", "branch -D"},
             {"branch \"-D\" feature", "branch -D"},
             {"branch -d feature", std::nullopt},
             {"remote remove origin", "remote remove"},
         }) {
        SCOPED_TRACE(c.command);
        auto out = git(c.command);
        if (c.entry) {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), "Blocked: '" + *c.entry +
                                       "' is a destructive git operation. If intentional, run it manually in a terminal.");
        } else {
            EXPECT_TRUE(out.has_value()) << out.error();  // git's own complaint is ordinary output
        }
    }
}

TEST_F(GitTool, CommitWithAQuotedMessageKeepsTheMessageWhole) {
    test::write_file(repo / "a.txt", "hello\n");
    auto added = git("add a.txt");
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, "[git command completed with no output]");
    // Were the phrase split at its blanks, git would take "two" and the rest for file names and
    // the commit would fail.
    auto committed = git("commit -q -m \"fix: two words\"");
    ASSERT_TRUE(committed.has_value()) << committed.error();
    auto log = git("log --format=%s");
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(*log, "fix: two words\n");
}

TEST_F(GitTool, RunsWithoutPromptsAndWithTheStreamsJoined) {
    // Git hands an alias that begins with "!" to a shell, so this prints the variable as the child
    // process sees it. The outer quotes keep the whole setting one word for -c.
    auto env_seen = git("-c \"alias.probe=!printf %s $GIT_TERMINAL_PROMPT\" probe");
    ASSERT_TRUE(env_seen.has_value());
    EXPECT_EQ(*env_seen, "0");

    // A leading "git" is not removed, so git is asked for a subcommand of that name. Its complaint
    // goes to standard error, and finding it here shows that both streams reach the result.
    auto not_command = git("git status");
    ASSERT_TRUE(not_command.has_value());
    EXPECT_NE(not_command->find("'git' is not a git command"), std::string::npos) << *not_command;

    auto missing = execute_git(Json{{"cwd", repo.string()}}, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Missing 'command' parameter");

    // Outside any repository git's error comes back as a plain result.
    fs::create_directories(env.root() / "plain");
    auto outside = execute_git(Json{{"command", "status"}, {"cwd", (env.root() / "plain").string()}}, repo.string());
    ASSERT_TRUE(outside.has_value());
    EXPECT_NE(outside->find("not a git repository"), std::string::npos) << *outside;
}

TEST_F(GitTool, WorkingFolderComesFromCwdThenTheProjectWithTildeExpanded) {
    // The folder must exist before git can be started in it.
    fs::create_directories(env.home());
    auto from_home = execute_git(Json{{"command", "rev-parse --show-toplevel"}, {"cwd", "~"}}, repo.string());
    ASSERT_TRUE(from_home.has_value());
    // The project root is a repository, so this complaint proves that "cwd" took precedence.
    EXPECT_NE(from_home->find("not a git repository"), std::string::npos) << *from_home;

    auto from_project = execute_git(Json{{"command", "rev-parse --show-toplevel"}}, repo.string());
    ASSERT_TRUE(from_project.has_value());
    // Git prints the path with symbolic links resolved, so the expected path is made canonical
    // too; a temporary folder may lie behind a link.
    EXPECT_EQ(*from_project, fs::canonical(repo).string() + "\n");
}

TEST_F(GitTool, OutputBudgetIsThirtyThousandBytes) {
    test::write_file(repo / "exact.txt", std::string(30000, 'x'));
    // 29999 letters and a two-byte character make 30001 bytes. The character straddles the limit
    // and is left out whole, so 29999 bytes remain, while exactly 30000 pass without a note.
    test::write_file(repo / "over.txt", std::string(29999, 'x') + "\xC3\xA9");
    ASSERT_TRUE(git("add .").has_value());
    // The colon names the staged copy of the file, so adding is enough and no commit is needed.
    auto exact = git("show :exact.txt");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, std::string(30000, 'x'));
    auto over = git("show :over.txt");
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(*over,
              std::string(29999, 'x') + "\n\n[Output truncated at 30000 chars. Use 'git diff --stat' for a summary.]");
}

}  // namespace
}  // namespace nokrem::tools
