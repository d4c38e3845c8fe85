#include "tools/glob_walk.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_env.h"
#include "tools/glob_grep.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Runs the current folder change for one test only.
struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

struct Walked {
    std::vector<std::string> matches;
    std::size_t folder_visits = 0;       // every time the walk went into a folder
    std::size_t most_visits_of_one = 0;  // the same folder, known by device and inode
    std::size_t components = 0;
};

Walked walk_counted(const std::string& text) {
    Walked out;
    auto compiled = glob::compile(text);
    EXPECT_TRUE(compiled.has_value()) << text;
    if (!compiled) return out;
    for (char c : text) out.components += c == '/';
    ++out.components;
    std::map<std::pair<dev_t, ino_t>, std::size_t> visits;
    glob::walk(
        *compiled,
        [&](const glob::Match& match) {
            out.matches.push_back(match.path);
            return true;
        },
        [&](const std::string& folder) {
            struct stat info {};
            EXPECT_EQ(::stat(folder.empty() ? "." : folder.c_str(), &info), 0) << folder;
            ++out.folder_visits;
            out.most_visits_of_one = std::max(out.most_visits_of_one, ++visits[{info.st_dev, info.st_ino}]);
        });
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string repeated(const std::string& part, std::size_t times, const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part + "/";
    return out + last;
}

// A tree whose links lead back into it: to itself, to its parent, to an ancestor,
// and two links to one folder.
class GlobWalk : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path tree = env.root() / "tree";

    void SetUp() override {
        test::write_file(tree / "x.c", "");
        test::write_file(tree / "a/deep/x.c", "");
        test::write_file(tree / "b/x.c", "");
        fs::create_directory_symlink(".", tree / "here1");
        fs::create_directory_symlink(".", tree / "here2");
        fs::create_directory_symlink("..", tree / "a/up");
        fs::create_directory_symlink(tree, tree / "a/deep/top");
        fs::create_directory_symlink("b", tree / "twin1");
        fs::create_directory_symlink("b", tree / "twin2");
    }
};

TEST_F(GlobWalk, DotsAndLinkLoopsEndWithEachFolderVisitedBoundedTimes) {
    InFolder in(tree);
    struct Case {
        std::string pattern;
        std::string want;
    };
    const std::string chain = repeated("here1", 40, "x.c");
    for (const auto& c : std::initializer_list<Case>{
             // "." is the folder itself: "**/." names every folder once, as "**" does.
             {"**/.", ".\na\na/deep\nb"},
             {"**", ".\na\na/deep\nb"},
             {"./a/./deep/.", "a/deep"},
             {"x.c/.", ""},
             // ".." climbs one level for each ".." written, never through "**".
             {"**/..", "..\na/..\na/deep/..\nb/.."},
             {"a/deep/../../b/x.c", "a/deep/../../b/x.c"},
             // "b/.." is the tree again, already entered at that position by "a/..".
             {"**/../x.c", "a/../x.c"},
             // "**" does not follow links, so "**/*" lists the links but not through them.
             {"**/*", "a\na/deep\na/deep/top\na/deep/x.c\na/up\nb\nb/x.c\nhere1\nhere2\ntwin1\ntwin2\nx.c"},
             // Named links are followed, loops included.
             {"a/up/a/up/a/up/x.c", "a/up/a/up/a/up/x.c"},
             {"a/deep/top/b/x.c", "a/deep/top/b/x.c"},
             // A second link to a folder already entered through a link adds nothing;
             // the folder's own entry still counts.
             {"*/x.c", "b/x.c\nhere1/x.c\ntwin1/x.c"},
             // Two links to "." doubled the work with every component.
             {repeated("here?", 40, "x.c"), chain},
         }) {
        SCOPED_TRACE(c.pattern.substr(0, 60));
        Walked walked = walk_counted(c.pattern);
        EXPECT_EQ(joined(walked.matches), c.want);
        EXPECT_LE(walked.most_visits_of_one, walked.components + 1);
    }
}

TEST_F(GlobWalk, ManyWildcardComponentsCostLinearWork) {
    InFolder in(tree);
    // The tree has four real folders and eight links; each component adds at most
    // one pass over it.
    std::size_t last = 0;
    for (std::size_t k : {8, 16, 32}) {
        SCOPED_TRACE(k);
        Walked walked = walk_counted(repeated("*", k, "x.c"));
        EXPECT_FALSE(walked.matches.empty());
        EXPECT_LE(walked.most_visits_of_one, k + 2);
        EXPECT_LE(walked.folder_visits, 4 * (k + 2));
        EXPECT_GT(walked.folder_visits, last);
        last = walked.folder_visits;
    }
}

TEST_F(GlobWalk, NamesAreMatchedAsTheirBytes) {
    test::write_file(tree / "latin\xE9/a.c", "");
    test::write_file(tree / "caf\xC3\xA9/b.c", "");
    test::write_file(tree / "euro/x\xE2\x82\xAC", "");
    test::write_file(tree / std::string("nul\xE0\x80\x80/n.c"), "");
    InFolder in(tree);
    struct Case {
        std::string pattern;
        std::string want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"latin\xE9/*.c", "latin\xE9/a.c"},
             {"latin?/a.c", "latin\xE9/a.c"},
             {"lat*\xE9/a.c", "latin\xE9/a.c"},
             {"latin[\xE9]/a.c", "latin\xE9/a.c"},
             {"latin[!\xE9]/a.c", ""},
             {"latin\xC3\xA9/a.c", ""},
             {"caf?/b.c", "caf\xC3\xA9/b.c"},
             {"caf\xE9/b.c", ""},
             {"caf\xC3*/b.c", ""},
             // The last two bytes of "€" are not a character of the name.
             {"euro/*\x82\xAC", ""},
             {"euro/x?", "euro/x\xE2\x82\xAC"},
             {"euro/*\xE2\x82\xAC", "euro/x\xE2\x82\xAC"},
             // An overlong NUL is three bytes, not the end of the name.
             {"nul\xE0\x80\x80/*.c", "nul\xE0\x80\x80/n.c"},
             {"nul?\?\?/*.c", "nul\xE0\x80\x80/n.c"},
             {"x.c\xE0\x80\x80", ""},
             {"a\xE0\x80\x80/deep", ""},
             {std::string("x.c\0", 4), ""},
         }) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(joined(walk_counted(c.pattern).matches), c.want);
    }
}

// The same faults where the model meets them: the glob and grep tools, with and
// without a project folder.
TEST_F(GlobWalk, ToolsEndOnLoopsAndFindNamesThatAreNotUtf8) {
    fs::path latin = env.root() / "latin\xE9";
    test::write_file(latin / "m.c", "fn main\n");
    test::write_file(latin / "sub/s.c", "fn sub\n");
    test::write_file(tree / "a/deep/x.c", "fn deep\n");
    struct Case {
        const char* name;
        bool grep;
        Json input;
        std::optional<std::string> project;
        std::string want;
    };
    const std::string repl = "\xEF\xBF\xBD";
    const std::vector<Case> cases{
        {"glob **/. in a project", false, {{"pattern", "**/."}}, tree.string(), "\na\na/deep\nb"},
        {"glob **/.. in a project", false, {{"pattern", "**/.."}}, tree.string(), "..\na/..\na/deep/..\nb/.."},
        {"glob many stars in a project", false, {{"pattern", repeated("*", 24, "x.c")}}, tree.string(), ""},
        {"grep **/. in a project", true, {{"pattern", "fn"}, {"glob", "**/."}}, tree.string(), "No matches found for pattern: fn"},
        {"grep **/.. in a project", true, {{"pattern", "fn"}, {"glob", "**/.."}}, tree.string(), "No matches found for pattern: fn"},
        {"grep through loops", true, {{"pattern", "fn"}, {"glob", "*/*/*/*/*/*/*/x.c"}}, tree.string(), ""},
        {"glob **/. alone", false, {{"pattern", "**/."}}, std::nullopt, ".\na\na/deep\nb"},
        {"glob **/.. alone", false, {{"pattern", "**/.."}}, std::nullopt, "..\na/..\na/deep/..\nb/.."},
        {"grep **/. alone", true, {{"pattern", "fn"}, {"glob", "**/."}}, std::nullopt, "No matches found for pattern: fn"},
        {"glob in a folder not UTF-8", false, {{"pattern", "**/*.c"}}, latin.string(), "m.c\nsub/s.c"},
        {"grep in a folder not UTF-8", true, {{"pattern", "fn"}}, latin.string(), "m.c:1> fn main\nsub/s.c:1> fn sub"},
        {"glob named by path", false, {{"pattern", "*.c"}, {"path", latin.string()}}, std::nullopt,
         (env.root() / ("latin" + repl) / "m.c").string()},
    };
    InFolder in(tree);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.grep ? execute_grep(c.input, c.project) : execute_glob(c.input, c.project);
        ASSERT_TRUE(out.has_value()) << out.error();
        if (c.want.empty()) {
            EXPECT_FALSE(out->starts_with("No ")) << *out;
        } else {
            EXPECT_EQ(*out, c.want);
        }
    }
}

}  // namespace
}  // namespace nokrem::tools
