/*
 * Pins down how a comma-separated list of folders becomes prompt text. load_project_rules gives
 * the trimmed rules of the first listed folder that has usable ones, or nullopt, while
 * detect_project_type gives a line for each marker it finds, plus details read from package.json.
 * The tests build their folders under a TempEnv root, pass the paths as one string and compare the
 * whole result. Several rewrite the same folders between two calls and expect the new content, so
 * a result remembered from an earlier call would fail them.
 */
#include "agent/project.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_reading.h"
#include "support/temp_env.h"

namespace nokrem::agent {
namespace {

namespace fs = std::filesystem;
using nokrem::test::TempEnv;
using nokrem::test::write_file;

// Runs the body with the process's current folder set to `dir`, restoring it after.
class InFolder {
public:
    // The old folder is read in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, so without the restore later tests would run in `dir`. Declare
    // an InFolder after the TempEnv: it is then destroyed first and leaves the folder before the
    // TempEnv's own destructor runs.
    explicit InFolder(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST(LoadProjectRules, TakesTheFirstNonBlankRulesFileInFolderOrder) {
    TempEnv env;
    const fs::path a = env.root() / "a";
    const fs::path b = env.root() / "b";
    // A file of nothing but blanks, tabs and newlines counts as having no rules, so the search
    // goes on to `b`.
    write_file(a / ".nokremrules", "\n  \n\t\n");
    // Trimming works on the ends of the text alone: the leading newline and two spaces and the
    // closing "\r\n\n" go, while the "\r\n" between the two rules stays as written.
    write_file(b / ".nokremrules", "\n  Use tabs.\r\nNo semicolons.\r\n\n");
    EXPECT_EQ(load_project_rules(a.string() + ", " + b.string()), "Use tabs.\r\nNo semicolons.");

    // With text in `a` the search ends there; the rules of `b` are not appended.
    write_file(a / ".nokremrules", "A rules");
    EXPECT_EQ(load_project_rules(a.string() + "," + b.string()), "A rules");
}

TEST(LoadProjectRules, SkipsInvalidUtf8AndFolders) {
    TempEnv env;
    const fs::path a = env.root() / "a";
    const fs::path b = env.root() / "b";
    // \xC3 opens a two-byte UTF-8 character, but \x28 is a plain "(" and cannot complete it. The
    // whole file is passed over instead of being repaired.
    write_file(a / ".nokremrules", "bad \xC3\x28 bytes");
    fs::create_directories(b / ".nokremrules");
    EXPECT_EQ(load_project_rules(a.string() + "," + b.string()), std::nullopt);
}

// Kernel files report a size of 0 whatever they hold, so a rules file that is a link
// to one is read no further than the cap of such files: a page map holds far more,
// fails as the capped read does, and none of it goes into the prompt (the next
// folder's rules are taken); a short kernel file is read whole. A pipe is not waited on.
TEST(LoadProjectRules, AKernelFileIsReadUpToTheCapAndAPipeNotAtAll) {
    TempEnv env;
    const fs::path a = env.root() / "a";
    const fs::path b = env.root() / "b";
    const fs::path rules = a / ".nokremrules";
    fs::create_directories(a);
    write_file(b / ".nokremrules", "B rules");
    const std::string both = a.string() + "," + b.string();

    // Reading the file directly first shows that it is refused for its size, so the nullopt below
    // comes from the cap and not from a file that could not be found or opened.
    auto capped = platform::read_whole_file("/proc/self/pagemap");
    ASSERT_FALSE(capped);
    EXPECT_TRUE(capped.error().too_large);
    fs::create_symlink("/proc/self/pagemap", rules);
    EXPECT_EQ(load_project_rules(a.string()), std::nullopt);
    EXPECT_EQ(load_project_rules(both), "B rules");

    // The link has to go before a new one takes its name, since create_symlink fails on an
    // existing path. fs::remove deletes the link itself, not the kernel file it points to.
    fs::remove(rules);
    fs::create_symlink("/proc/sys/kernel/ostype", rules);
    EXPECT_EQ(load_project_rules(both), "Linux");

    fs::remove(rules);
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A reader that opened it that way would hang the test, so returning at all is part
    // of what is checked.
    ASSERT_EQ(::mkfifo(rules.c_str(), 0600), 0);
    EXPECT_EQ(load_project_rules(both), "B rules");
}

TEST(LoadProjectRules, EmptyPiecesLookInTheCurrentFolderAndTildeIsNotExpanded) {
    TempEnv env;
    const fs::path cwd = env.root() / "cwd";
    write_file(cwd / ".nokremrules", "from cwd");
    write_file(env.home() / "proj" / ".nokremrules", "from home");
    InFolder in(cwd);
    // An empty list still counts as one empty piece, which stands for the current folder. The next
    // call gets the same piece from its trailing comma, after a first folder that does not exist.
    EXPECT_EQ(load_project_rules(""), "from cwd");
    EXPECT_EQ(load_project_rules((env.root() / "none").string() + ","), "from cwd");
    // The home folder does hold rules under proj, so nullopt shows that "~" was not expanded. Once
    // a folder really named "~" exists below the current one, the same argument finds it as a
    // relative path.
    EXPECT_EQ(load_project_rules("~/proj"), std::nullopt);
    write_file(cwd / "~" / "proj" / ".nokremrules", "literal tilde folder");
    EXPECT_EQ(load_project_rules("~/proj"), "literal tilde folder");
}

TEST(DetectProjectType, ListsMarkersInTableOrderThenPackageLines) {
    TempEnv env;
    const fs::path web = env.root() / "web";
    // The markers are created in the order Makefile, .git, package.json but reported as Node.js,
    // Make, git, so neither creation order nor the alphabet decides. The scripts, written as test,
    // build, dev, come out sorted by name.
    write_file(web / "Makefile", "all:\n");
    fs::create_directories(web / ".git");
    write_file(web / "package.json", R"({
        "name": "site",
        "scripts": {"test": "vitest", "build": "vite build", "dev": "vite"},
        "dependencies": {"react-dom": "18", "vitest": "1"},
        "devDependencies": {"typescript": "5"}
    })");
    EXPECT_EQ(detect_project_type(web.string()), "- Node.js project (" + web.string() + ")\n"
                                                 "- Make-based project (" + web.string() + ")\n"
                                                 "- git repository (" + web.string() + ")\n"
                                                 "  Package name: site\n"
                                                 "  npm scripts: build, dev, test\n"
                                                 "  Frameworks/libs: react, vite");
}

TEST(DetectProjectType, PackageJsonEdgeCases) {
    TempEnv env;
    // `extra_lines` is appended straight after the marker line, which ends without a newline, so a
    // non-empty value has to begin with "\n". An empty one means that the marker line stands
    // alone.
    struct Case {
        const char* name;
        const char* package;
        const char* extra_lines;
    };
    // Unusable JSON costs the package lines but not the marker line, and a present but empty name
    // or scripts object still prints its label. Libraries match on part of a package name:
    // "preact" counts as react and "koa-router" as koa. Their order is a fixed one, as sorted
    // package names would put angular first.
    for (auto c : std::initializer_list<Case>{
             {"trailing comma", R"({"name": "x",})", ""},
             {"not an object", R"(["name"])", ""},
             {"empty name and scripts", R"({"name": "", "scripts": {}})", "\n  Package name: \n  npm scripts: "},
             {"name not a string", R"({"name": 5, "dependencies": ["react"]})", ""},
             {"scoped and companion packages", R"({"devDependencies": {"@angular/core": "1", "preact": "1", "koa-router": "1"}})",
              "\n  Frameworks/libs: react, angular, koa"},
         }) {
        SCOPED_TRACE(c.name);
        const fs::path dir = env.root() / c.name;
        write_file(dir / "package.json", c.package);
        EXPECT_EQ(detect_project_type(dir.string()), "- Node.js project (" + dir.string() + ")" + c.extra_lines);
    }
}

TEST(DetectProjectType, SplitsAtCommasTrimsAndExpandsTheHomeFolder) {
    TempEnv env;
    // Empty files are enough here: the presence of Cargo.toml or go.mod marks the project,
    // whatever it holds.
    write_file(env.home() / "rs" / "Cargo.toml", "");
    write_file(env.root() / "go" / "go.mod", "");
    const std::string go = (env.root() / "go").string();
    // "~/rs" is looked up in the home folder but printed as it was typed. The no-break space
    // before the second path is trimmed like an ordinary blank, the empty piece in ",," adds no
    // line, and a folder listed twice is reported twice.
    EXPECT_EQ(detect_project_type(" ~/rs ,\u00A0" + go + ",," + go),
              "- Rust project (~/rs)\n- Go module (" + go + ")\n- Go module (" + go + ")");
}

// A package.json that is a kernel file without end still marks the project; its
// content is read no further than the cap and gives no package lines.
TEST(DetectProjectType, APackageFileThatNeverEndsIsReadOnlyUpToTheCap) {
    TempEnv env;
    const fs::path web = env.root() / "web";
    fs::create_directories(web);
    fs::create_symlink("/proc/self/pagemap", web / "package.json");
    EXPECT_EQ(detect_project_type(web.string()), "- Node.js project (" + web.string() + ")");
}

TEST(DetectProjectType, NothingFoundGivesNothing) {
    TempEnv env;
    write_file(env.root() / "plain" / "notes.txt", "");
    write_file(env.root() / "file.txt", "");
    EXPECT_EQ(detect_project_type(""), std::nullopt);
    EXPECT_EQ(detect_project_type((env.root() / "missing").string()), std::nullopt);
    EXPECT_EQ(detect_project_type((env.root() / "plain").string()), std::nullopt);
    EXPECT_EQ(detect_project_type((env.root() / "file.txt").string()), std::nullopt);
}

// Read as the tools read it: the one folder, alone or first in a list, not the
// pieces a cut at the comma would make (".../Client" holds other rules and markers).
TEST(DetectProjectType, AFolderWhoseNameHoldsACommaIsThatFolderAloneOrBesideOthers) {
    TempEnv env;
    const fs::path odd = env.root() / "Client, Inc";
    const fs::path other = env.root() / "other";
    write_file(odd / "Gemfile", "");
    write_file(odd / ".nokremrules", "rules of Client, Inc");
    write_file(other / "go.mod", "");
    const std::string ruby = "- Ruby project (" + odd.string() + ")";
    const std::string go = "- Go module (" + other.string() + ")";
    // The first round has a real "Client" folder with a marker and rules of its own, so a wrong
    // cut at the comma would show up as its content. The second removes it, so a wrong cut would
    // find nothing there.
    for (const bool cut_exists : {true, false}) {
        if (cut_exists) {
            write_file(env.root() / "Client" / "Makefile", "");
            write_file(env.root() / "Client" / ".nokremrules", "rules of Client");
        } else {
            fs::remove_all(env.root() / "Client");
        }
        SCOPED_TRACE(cut_exists ? "beside Client" : "alone");
        EXPECT_EQ(detect_project_type(odd.string()), ruby);
        EXPECT_EQ(load_project_rules(odd.string()), "rules of Client, Inc");

        // This string has two commas but names two folders: the first comma belongs to "Client,
        // Inc" and the second separates the entries.
        const std::string listed = odd.string() + "," + other.string();
        EXPECT_EQ(detect_project_type(listed), ruby + "\n" + go);
        EXPECT_EQ(load_project_rules(listed), "rules of Client, Inc");
        // Here the blanks around the separating comma must be trimmed while the one inside
        // "Client, Inc" is kept. `other` has no rules file, so the rules search moves on to the
        // second entry.
        const std::string reversed = other.string() + " , " + odd.string();
        EXPECT_EQ(detect_project_type(reversed), go + "\n" + ruby);
        EXPECT_EQ(load_project_rules(reversed), "rules of Client, Inc");
    }
}

}  // namespace
}  // namespace nokrem::agent
