/*
 * Runs the glob and grep tools end to end on a small folder tree that the fixture writes anew for
 * each test. The fixture's glob and grep helpers call execute_glob and execute_grep with the
 * project folder as root and record a returned error as a test failure; tests that expect an
 * error, or another base folder, call the two functions directly. Most answers are compared as
 * whole strings, so order, separators, line marks and the limit footer are all pinned. Tests that
 * depend on the current folder switch it through InFolder, which changes it for the whole process.
 */
#include "tools/glob_grep.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_env.h"
#include "tools/glob_walk.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

class GlobGrep : public ::testing::Test {
protected:
    test::TempEnv env;
    // Members are built in the order they are declared: project reads env, and root reads project,
    // so the three must stay in this order.
    fs::path project = env.root() / "project";
    std::optional<std::string> root = project.string();

    // The names are picked for their sort order. "B.rs" comes before "deep" and "z.rs" because
    // upper case has lower byte values. "a.txt" has to follow everything inside "a", although as a
    // plain string "a.txt" sorts before "a/B.rs", since "." is one below "/".
    void SetUp() override {
        test::write_file(project / "b.rs", "fn b() {}\n");
        test::write_file(project / "a/z.rs", "fn z() {}\n");
        test::write_file(project / "a/B.rs", "fn upper() {}\n");
        test::write_file(project / "a/deep/x.rs", "fn x() {}\n");
        test::write_file(project / ".hidden/h.rs", "fn h() {}\n");
        test::write_file(project / "a.txt", "text\n");
    }

    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a good result. After a failure the test goes on with an empty string.
    std::string glob(Json input) {
        auto out = execute_glob(input, root);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    }
    std::string grep(Json input) {
        auto out = execute_grep(input, root);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    }
};

// Runs the current folder change for one call only.
struct InFolder {
    // Initialised before the constructor body runs, so it still holds the old folder when the body
    // switches to the new one.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

TEST_F(GlobGrep, GlobWalksDepthFirstInByteOrderIncludingDotNames) {
    EXPECT_EQ(glob(Json{{"pattern", "**/*.rs"}}), ".hidden/h.rs\na/B.rs\na/deep/x.rs\na/z.rs\nb.rs");
    EXPECT_EQ(glob(Json{{"pattern", "*"}}), ".hidden\na\na.txt\nb.rs");
    EXPECT_EQ(glob(Json{{"pattern", "**/*"}}),
              ".hidden\n.hidden/h.rs\na\na/B.rs\na/deep\na/deep/x.rs\na/z.rs\na.txt\nb.rs");
    // A closing "**" names folders only, the starting folder among them, so the .rs files under
    // "a" are absent.
    EXPECT_EQ(glob(Json{{"pattern", "a/**"}}), "a\na/deep");
    EXPECT_EQ(glob(Json{{"pattern", "*/"}}), ".hidden\na");
    // The pattern is a\*.rs: the backslash separates components just as "/" does and does not
    // escape the star.
    EXPECT_EQ(glob(Json{{"pattern", "a\\*.rs"}}), "a/B.rs\na/z.rs");
}

TEST_F(GlobGrep, GlobWildcardsAndCase) {
    struct Case {
        std::string pattern;
        std::string want;
    };
    // Case counts for literal names as well as for ranges: "a/b.rs" must not find "a/B.rs". Braces
    // are ordinary characters, not alternatives, and a doubled "**" lists a match once, not once
    // for each way of splitting the path.
    for (const auto& c : std::initializer_list<Case>{
             {"a/?.rs", "a/B.rs\na/z.rs"},
             {"a/[a-z].rs", "a/z.rs"},
             {"a/[!a-z].rs", "a/B.rs"},
             {"a/b.rs", "No files found matching pattern: a/b.rs"},
             {"A/*", "No files found matching pattern: A/*"},
             {"**/deep/*.rs", "a/deep/x.rs"},
             {"**/**/x.rs", "a/deep/x.rs"},
             {"*.{rs,txt}", "No files found matching pattern: *.{rs,txt}"},
         }) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(glob(Json{{"pattern", c.pattern}}), c.want);
    }
}

TEST_F(GlobGrep, GlobLimitCountsEveryMatch) {
    // The zero padding makes byte order equal number order, so the first hundred matches are f000
    // to f099.
    for (int i = 0; i < 120; ++i) test::write_file(project / "many" / fmt::format("f{:03}.txt", i), "");
    std::string out = glob(Json{{"pattern", "many/*.txt"}});
    // A hundred paths have 99 line feeds between them; the blank line and the footer add two more.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 99 + 2);
    EXPECT_TRUE(out.starts_with("many/f000.txt\nmany/f001.txt\n"));
    EXPECT_TRUE(out.ends_with("many/f099.txt\n\n[Showing 100 of 120 matches]"));
    // With a limit of 0 the answer is the plain "No files found" message, without a footer that
    // counts the 120 matches.
    EXPECT_EQ(glob(Json{{"pattern", "many/*.txt"}, {"limit", 0}}), "No files found matching pattern: many/*.txt");
    EXPECT_EQ(glob(Json{{"pattern", "many/*.txt"}, {"limit", 2}}), "many/f000.txt\nmany/f001.txt\n\n[Showing 2 of 120 matches]");
    // A limit given as a string is no error. One match fits under any limit above zero, so this
    // does not tell whether the value is used.
    EXPECT_EQ(glob(Json{{"pattern", "b.rs"}, {"limit", "2"}}), "b.rs");
}

TEST_F(GlobGrep, GlobBaseFolderRules) {
    // Patterns beginning with "/" or "." ignore the base; others go behind it.
    EXPECT_EQ(glob(Json{{"pattern", (project / "a/*.rs").string()}}), "a/B.rs\na/z.rs");
    {
        // The inner block ends the folder change before the home folder checks below.
        InFolder here(project / "a");
        auto no_root = execute_glob(Json{{"pattern", "*.rs"}}, std::nullopt);
        EXPECT_EQ(*no_root, "B.rs\nz.rs");
        auto dotted = execute_glob(Json{{"pattern", "./deep/*"}}, std::nullopt);
        EXPECT_EQ(*dotted, "deep/x.rs");
        // The relative path is taken from the current folder, and the match is shown from there
        // too: "deep/x.rs", not "x.rs".
        auto relative = execute_glob(Json{{"pattern", "*"}, {"path", "deep"}}, std::nullopt);
        EXPECT_EQ(*relative, "deep/x.rs");
    }
    fs::create_directories(env.home());
    test::write_file(env.home() / "note.md", "");
    // "~" stands for the home folder, and a match there is shown with its full path.
    EXPECT_EQ(*execute_glob(Json{{"pattern", "*"}, {"path", "~"}}, root), (env.home() / "note.md").string());
    EXPECT_EQ(*execute_glob(Json{{"pattern", "C:/x/*"}}, root), "No files found matching pattern: C:/x/*");
}

TEST_F(GlobGrep, RelativePathsLieUnderTheProjectFolderNotTheAppsFolder) {
    // The app runs elsewhere, in a folder laid out like the project's with other
    // files: any answer from there shows the fault.
    fs::path elsewhere = env.root() / "elsewhere";
    // Same content as the project's a/z.rs under another name, so a grep that reads the wrong
    // folder gives itself away by the path it prints.
    test::write_file(elsewhere / "a/decoy.rs", "fn z() {}\n");
    test::write_file(elsewhere / "b.rs", "fn b() {}\n");
    InFolder here(elsewhere);
    struct Case {
        const char* name;
        bool grep;
        Json input;
        std::string want;
    };
    // Paths in the answers start at the project folder, not at the searched one: searching "a"
    // yields "a/B.rs". The glob, in contrast, is applied inside the searched folder, where "*.rs"
    // does not reach down to deep/x.rs.
    const std::vector<Case> cases{
        {"grep in .", true, {{"pattern", "fn [bz]"}, {"path", "."}}, "a/z.rs:1> fn z() {}\nb.rs:1> fn b() {}"},
        {"grep in a folder", true, {{"pattern", "fn"}, {"path", "a"}, {"glob", "*.rs"}}, "a/B.rs:1> fn upper() {}\na/z.rs:1> fn z() {}"},
        {"grep in a file", true, {{"pattern", "fn"}, {"path", "a/deep/x.rs"}}, "a/deep/x.rs:1> fn x() {}"},
        {"grep in a missing folder", true, {{"pattern", "fn"}, {"path", "gone"}}, "Path not found: " + (project / "gone").string()},
        {"glob in .", false, {{"pattern", "*.rs"}, {"path", "."}}, "b.rs"},
        {"glob in a folder", false, {{"pattern", "*.rs"}, {"path", "a"}}, "a/B.rs\na/z.rs"},
        {"glob with a dotted pattern", false, {{"pattern", "./a/*.rs"}}, "a/B.rs\na/z.rs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.grep ? execute_grep(c.input, root) : execute_glob(c.input, root);
        // Errors and answers are compared through the same field, so the missing folder case can
        // sit in the table with the others.
        EXPECT_EQ(out ? *out : out.error(), c.want);
    }
    // Without a project the app's own folder is still the base.
    EXPECT_EQ(*execute_glob(Json{{"pattern", "a/*.rs"}, {"path", "."}}, std::nullopt), "a/decoy.rs");
    EXPECT_EQ(*execute_grep(Json{{"pattern", "fn z"}, {"path", "a"}}, std::nullopt), "a/decoy.rs:1> fn z() {}");
}

TEST_F(GlobGrep, NulBytesInPathsFindNothing) {
    // Cut at the NUL byte, each of these would name the project's "a" folder or b.rs.
    const std::string folder("a\0/deep", 7);
    // The explicit length keeps the bytes after the NUL: four for "b.rs", the NUL and "x" make
    // six. Built from the literal alone, the string would end at "b.rs" and the test would prove
    // nothing.
    const std::string file("b.rs\0x", 6);
    EXPECT_EQ(glob(Json{{"pattern", "*.rs"}, {"path", folder}}), "No files found matching pattern: *.rs");
    EXPECT_EQ(glob(Json{{"pattern", folder + "/*"}}), "No files found matching pattern: " + folder + "/*");
    EXPECT_EQ(execute_grep(Json{{"pattern", "fn"}, {"path", file}}, root).error(),
              "Path not found: " + (project / file).string());
    // Cut at its NUL the glob would be "*.rs", which matches b.rs, and the grep would then find
    // "fn" there.
    EXPECT_EQ(grep(Json{{"pattern", "fn"}, {"glob", std::string("*.rs\0/**", 8)}}), "No matches found for pattern: fn");
}

TEST_F(GlobGrep, GlobRefusesMalformedPatternsNamingThePosition) {
    std::string base = project.string() + "/";
    struct Case {
        std::string pattern;
        std::size_t position;
        std::string message;
    };
    // Positions count from 0 within the pattern as written here. "***" is reported at its third
    // star, an open range at its "[". In "[]" the "]" directly after the bracket is a member of
    // the range, so nothing closes it.
    for (const auto& c : std::initializer_list<Case>{
             {"a**/x", 1, "recursive wildcards must form a single path component"},
             {"**a", 0, "recursive wildcards must form a single path component"},
             {"***", 2, "wildcards are either regular `*` or recursive `**`"},
             {"[ab", 0, "invalid range pattern"},
             {"x/[]", 2, "invalid range pattern"},
         }) {
        SCOPED_TRACE(c.pattern);
        auto out = execute_glob(Json{{"pattern", c.pattern}}, root);
        ASSERT_FALSE(out.has_value());
        // The reported position counts from the start of the joined pattern, project folder and
        // slash included: for "x/[]" it is the length of that base plus 2.
        EXPECT_EQ(out.error(), fmt::format("Invalid glob pattern: Pattern syntax error near position {}: {}",
                                           base.size() + c.position, c.message));
    }
    EXPECT_EQ(execute_glob(Json::object(), root).error(), "Missing 'pattern' parameter");
    // Here the first "]" is the member and the second closes the range, so the pattern is valid
    // and merely matches no file.
    EXPECT_EQ(glob(Json{{"pattern", "a/[]]"}}), "No files found matching pattern: a/[]]");
}

TEST_F(GlobGrep, RecursiveWildcardDoesNotFollowFolderLinks) {
    // The link points at the project that contains it, so a recursive walk that followed it would
    // meet the same files again under "a/loop".
    fs::create_directory_symlink(project, project / "a" / "loop");
    fs::create_symlink(project / "b.rs", project / "a" / "link.rs");
    std::string out = glob(Json{{"pattern", "**/*.rs"}});
    EXPECT_EQ(out, ".hidden/h.rs\na/B.rs\na/deep/x.rs\na/link.rs\na/z.rs\nb.rs");
    // Named explicitly, a link to a folder is still entered.
    EXPECT_EQ(glob(Json{{"pattern", "a/loop/*.rs"}}), "a/loop/b.rs");
    // A link to a folder counts as a folder for the trailing slash, while link.rs, a link to a
    // file, does not.
    EXPECT_EQ(glob(Json{{"pattern", "a/*/"}}), "a/deep\na/loop");
}

TEST_F(GlobGrep, GrepShowsMatchesWithContextGroupsUnmerged) {
    std::string text;
    for (int i = 1; i <= 9; ++i) text += i == 5 || i == 6 ? "hit " + std::to_string(i) + "\n" : "line " + std::to_string(i) + "\n";
    test::write_file(project / "c.txt", text);
    EXPECT_EQ(grep(Json{{"pattern", "hit"}, {"path", (project / "c.txt").string()}, {"context", 1}}),
              "c.txt:4: line 4\nc.txt:5> hit 5\nc.txt:6: hit 6\n---\nc.txt:5: hit 5\nc.txt:6> hit 6\nc.txt:7: line 7\n---");
    EXPECT_EQ(grep(Json{{"pattern", "hit 6$"}, {"path", (project / "c.txt").string()}, {"context", 9}}),
              "c.txt:1: line 1\nc.txt:2: line 2\nc.txt:3: line 3\nc.txt:4: line 4\nc.txt:5: hit 5\nc.txt:6> hit 6\n"
              "c.txt:7: line 7\nc.txt:8: line 8\nc.txt:9: line 9\n---");
}

TEST_F(GlobGrep, GrepWalksInGlobOrderAndFiltersByGlob) {
    EXPECT_EQ(grep(Json{{"pattern", "^fn [a-z]"}}),
              ".hidden/h.rs:1> fn h() {}\na/B.rs:1> fn upper() {}\na/deep/x.rs:1> fn x() {}\na/z.rs:1> fn z() {}\nb.rs:1> fn b() {}");
    EXPECT_EQ(grep(Json{{"pattern", "fn"}, {"glob", "*.rs"}}), "b.rs:1> fn b() {}");
    EXPECT_EQ(grep(Json{{"pattern", "FN X"}, {"case_insensitive", true}}), "a/deep/x.rs:1> fn x() {}");
    // Only a real boolean switches case off: the string "true" leaves the search case-sensitive
    // and is no error.
    EXPECT_EQ(grep(Json{{"pattern", "FN X"}, {"case_insensitive", "true"}}), "No matches found for pattern: FN X");
    // A file path ignores the glob.
    EXPECT_EQ(grep(Json{{"pattern", "fn"}, {"path", (project / "b.rs").string()}, {"glob", "*.txt"}}), "b.rs:1> fn b() {}");
}

TEST_F(GlobGrep, GrepLimitStopsTheWalkButCountsTheRestOfTheFile) {
    std::string many;
    for (int i = 0; i < 80; ++i) many += "match\n";
    test::write_file(project / "0first.txt", many);
    // Sorts after 0first.txt, where the limit of 50 is reached. Had the walk gone on, the footer
    // would count 81 matches instead of 80.
    test::write_file(project / "zlast.txt", "match\n");
    std::string out = grep(Json{{"pattern", "match"}});
    EXPECT_TRUE(out.starts_with("0first.txt:1> match\n"));
    EXPECT_TRUE(out.ends_with("0first.txt:50> match\n\n[Showing 50 of 80 matches]")) << out.substr(out.size() - 100);
    EXPECT_EQ(out.find("zlast"), std::string::npos);
    EXPECT_EQ(grep(Json{{"pattern", "match"}, {"limit", 0}}), "No matches found for pattern: match");
}

TEST_F(GlobGrep, GrepLineAnchorsHoldOnEveryLineEndingStyle) {
    test::write_file(project / "crlf.txt", "alpha\r\nbeta\r\n");
    test::write_file(project / "lf.txt", "alpha\nbeta");
    test::write_file(project / "nul.txt", std::string("before\0after\nbeta", 17));
    for (std::string pattern : {"^beta$", "\\Abeta\\z", "(?-m)^beta$"}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(grep(Json{{"pattern", pattern}, {"glob", "*.txt"}}), "crlf.txt:2> beta\nlf.txt:2> beta\nnul.txt:2> beta");
    }
    // A match across a line feed is no match: lines are tested one at a time.
    EXPECT_EQ(grep(Json{{"pattern", "alpha\\s+beta"}, {"glob", "*.txt"}}), "No matches found for pattern: alpha\\s+beta");
}

TEST_F(GlobGrep, GrepSkipsFilesThatAreNotUtf8) {
    // The byte E9 followed by a space is not valid UTF-8. The whole file is passed over without an
    // error, even though "hit" itself is plain ASCII.
    test::write_file(project / "latin1.txt", "caf\xE9 hit\n");
    EXPECT_EQ(grep(Json{{"pattern", "hit"}}), "No matches found for pattern: hit");
}

TEST_F(GlobGrep, GrepFailures) {
    EXPECT_EQ(execute_grep(Json::object(), root).error(), "Missing 'pattern' parameter");
    // Only the prefix is compared, which leaves the wording of the detail after it open.
    EXPECT_TRUE(execute_grep(Json{{"pattern", "(unclosed"}}, root).error().starts_with("Invalid regex pattern: "));
    EXPECT_EQ(execute_grep(Json{{"pattern", "x"}, {"path", "~/missing"}}, root).error(),
              "Path not found: " + (env.home() / "missing").string());
    EXPECT_TRUE(execute_grep(Json{{"pattern", "x"}, {"glob", "a**"}}, root).error().starts_with("Invalid glob pattern: "));
}

}  // namespace
}  // namespace nokrem::tools
