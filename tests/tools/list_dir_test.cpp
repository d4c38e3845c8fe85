/*
 * Runs execute_list_dir on real folders and compares the whole listing text. Each test builds a
 * tree below a temporary root, calls the tool through the fixture's list helper, or directly when
 * an error is expected, and checks order, sizes, indentation and limits. The flat form shows
 * hidden and build folders and gives file sizes, while the recursive form leaves out both. Folder
 * and file lines are told apart by their leading symbol.
 */
#include "tools/list_dir.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/locale_scope.h"
#include "support/temp_env.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Members are initialised in declaration order: the project path is built from env, and the root
// text from that path, so the three must keep this order.
class ListDir : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path project = env.root() / "project";
    std::optional<std::string> root = project.string();

    // The tool reports a missing folder as an error, so the project has to exist before the first
    // listing.
    void SetUp() override { fs::create_directories(project); }
    std::string list(Json input) {
        // A failure is recorded with its message but does not stop the test; the caller then
        // compares against an empty text and fails visibly too.
        auto out = execute_list_dir(input, root);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    }
};

TEST_F(ListDir, FlatFormPutsFoldersFirstInByteOrderWithSizes) {
    // Byte order puts '.' before capitals and capitals before small letters, giving .git, A, b,
    // node_modules. A caseless or locale order would mix A and b differently from z.txt and B.md.
    fs::create_directories(project / "b");
    fs::create_directories(project / "A");
    fs::create_directories(project / ".git");
    fs::create_directories(project / "node_modules");
    // 1023 bytes is the largest size still shown in bytes; 1536 / 1024 gives 1.5 KB.
    test::write_file(project / "z.txt", std::string(1023, 'z'));
    test::write_file(project / "B.md", std::string(1536, 'b'));
    EXPECT_EQ(list(Json::object()),
              "\U0001F4C1 .git/\n\U0001F4C1 A/\n\U0001F4C1 b/\n\U0001F4C1 node_modules/\n"
              "\U0001F4C4 B.md (1.5 KB)\n\U0001F4C4 z.txt (1023 B)");
}

TEST_F(ListDir, SizesKeepTheirDecimalPointInEveryLocale) {
    test::write_file(project / "f", std::string(1536, 'f'));
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        // Some locales write the decimal point as a comma, which would turn the size into "1,5 KB"
        // if the formatting followed the locale.
        test::LocaleScope scope(locale);
        EXPECT_EQ(list(Json::object()), "\U0001F4C4 f (1.5 KB)");
    }
}

TEST_F(ListDir, SizeTextsAtTheUnitBoundaries) {
    struct Case {
        std::uintmax_t size;
        std::string text;
    };
    // The unit is chosen from the unrounded size: 1048575 is still below 1 MB, and 1048575 / 1024
    // = 1023.999 rounds up to "1024.0 KB" instead of moving on to "1.0 MB".
    for (const auto& c : std::initializer_list<Case>{{0, "0 B"},
                                                     {1023, "1023 B"},
                                                     {1024, "1.0 KB"},
                                                     {1048575, "1024.0 KB"},
                                                     {1048576, "1.0 MB"},
                                                     {1073741824, "1.0 GB"}}) {
        SCOPED_TRACE(c.size);
        // A folder per size keeps each listing to a single line. These folders lie beside the
        // project, so the listing also shows that an absolute path outside it is accepted.
        fs::path dir = env.root() / fmt::format("size{}", c.size);
        fs::create_directories(dir);
        // resize_file needs an existing file, so an empty one is written first.
        test::write_file(dir / "f", "");
        fs::resize_file(dir / "f", c.size);  // sparse: no real space used
        EXPECT_EQ(list(Json{{"path", dir.string()}}), "\U0001F4C4 f (" + c.text + ")");
    }
}

TEST_F(ListDir, RecursiveFormIndentsSkipsHiddenAndBuildFoldersAndStopsAtTheDepth) {
    // Nothing creates the parent folders here, so write_file is relied on to make them.
    test::write_file(project / "src/main.rs", "");
    test::write_file(project / "src/a/b/c/d/deep.rs", "");
    test::write_file(project / ".git/config", "");
    test::write_file(project / "target/debug/x", "");
    test::write_file(project / "src/__pycache__/m.pyc", "");
    test::write_file(project / "node_modules/p/index.js", "");
    test::write_file(project / "README.md", "");
    test::write_file(project / ".env", "");
    // Without max_depth the listing goes four levels deep: src is level 0, a 1, b 2 and c 3, so c
    // is named but its child d is not. The recursive lines carry no sizes.
    EXPECT_EQ(list(Json{{"recursive", true}}),
              "\U0001F4C1 src/\n  \U0001F4C1 a/\n    \U0001F4C1 b/\n      \U0001F4C1 c/\n  \U0001F4C4 main.rs\n"
              "\U0001F4C4 README.md");
    // Depth 0 still lists the top level; it only stops the walk from entering src.
    EXPECT_EQ(list(Json{{"recursive", true}, {"max_depth", 0}}), "\U0001F4C1 src/\n\U0001F4C4 README.md");
    // A negative depth counts as absent and gives the default, not an empty or endless walk.
    EXPECT_EQ(list(Json{{"recursive", true}, {"max_depth", -1}}), list(Json{{"recursive", true}}));
    // "true" as text is not a boolean: the flat form.
    EXPECT_EQ(list(Json{{"recursive", "true"}}).find("  "), std::string::npos);
}

TEST_F(ListDir, LinksToFoldersAreListedAsFilesAndNotWalked) {
    fs::create_directories(project / "real");
    test::write_file(project / "real/inside.txt", "");
    // The link sits inside real and points back up to the project, so a walk that followed it
    // would come round to itself.
    fs::create_directory_symlink(project, project / "real" / "loop");
    EXPECT_EQ(list(Json{{"recursive", true}}), "\U0001F4C1 real/\n  \U0001F4C4 inside.txt\n  \U0001F4C4 loop");
}

TEST_F(ListDir, EmptyAnswersAndTheLineCap) {
    EXPECT_EQ(list(Json::object()), "Directory is empty");
    test::write_file(project / ".only-hidden", "");
    // A folder holding nothing but skipped entries gives the same answer as a truly empty one.
    EXPECT_EQ(list(Json{{"recursive", true}}), "Directory is empty");

    // Padding to three digits makes byte order equal number order, so the 300 lines shown are f000
    // to f299 and f300 is the one left out.
    for (int i = 0; i < 301; ++i) test::write_file(project / "many" / fmt::format("f{:03}", i), "");
    std::string out = list(Json{{"path", "many"}});
    EXPECT_TRUE(out.ends_with("\U0001F4C4 f299 (0 B)\n\n[Showing first 300 entries. Use a more specific path or grep to narrow "
                              "down.]"));
    EXPECT_EQ(out.find("f300"), std::string::npos);
}

TEST_F(ListDir, Failures) {
    test::write_file(project / "file.txt", "");
    EXPECT_EQ(execute_list_dir(Json{{"path", "file.txt"}}, root).error(), "Path is not a directory: file.txt");
    EXPECT_EQ(execute_list_dir(Json{{"path", "nope"}}, root).error(), "Directory not found: nope");
    // Cut at the NUL byte this would list the project itself.
    const std::string nul_path(".\0/nope", 7);
    EXPECT_EQ(execute_list_dir(Json{{"path", nul_path}}, root).error(), "Directory not found: " + nul_path);
    // Two existing folders joined by a comma are taken as one path that does not exist: this tool
    // does not cut its root at commas.
    EXPECT_EQ(execute_list_dir(Json::object(), project.string() + "," + env.home().string()).error(),
              "Directory not found: " + project.string() + "," + env.home().string());
}

}  // namespace
}  // namespace nokrem::tools
