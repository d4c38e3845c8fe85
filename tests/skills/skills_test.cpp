#include "skills/skills.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "support/temp_env.h"
#include "util/text.h"

namespace nokrem::skills {
namespace {

namespace fs = std::filesystem;
using test::TempEnv;
using test::write_file;

fs::path folder_of(const TempEnv& env) { return env.data() / "tarvelon-nokrem" / "skills"; }

std::vector<std::string> names(const std::vector<Skill>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s.name);
    return out;
}

TEST(Skills, FolderLiesInTheApplicationDataFolder) {
    TempEnv env;
    auto dir = skills_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, folder_of(env));
    EXPECT_FALSE(fs::exists(*dir)) << "skills_dir must not create the folder";
}

TEST(Skills, FolderIsUnknownWithoutHomeOrDataFolder) {
    TempEnv env;
    env.set_env("HOME", std::nullopt);
    env.set_env("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(skills_dir().error(), "Could not determine app data directory");
    EXPECT_TRUE(list_skills().empty());
}

TEST(Skills, FreshMachineGetsTheFourDefaultsListedByName) {
    TempEnv env;
    testing::internal::CaptureStdout();
    auto skills = list_skills();
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(names(skills), (std::vector<std::string>{"docx", "pdf", "pptx", "xlsx"}));
    EXPECT_EQ(printed, "Installing default skills to " + folder_of(env).string() +
                           "\nDefault skills installed successfully!\n");
    for (const auto& skill : skills) {
        SCOPED_TRACE(skill.name);
        EXPECT_TRUE(fs::is_regular_file(folder_of(env) / skill.name / "SKILL.md"));
        EXPECT_GT(skill.description.size(), 40u);
        // Office formats' descriptions are written in quotes and keep them.
        EXPECT_EQ(skill.description.front() == '"', skill.name != "pdf");
    }
    // A second listing installs nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(names(list_skills()).size(), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Skills, DefaultTextsAreRealGuidesWithFrontMatter) {
    for (const auto& skill : default_skills()) {
        SCOPED_TRACE(std::string(skill.name));
        EXPECT_TRUE(util::is_valid_utf8(skill.text));
        EXPECT_TRUE(skill.text.starts_with("---\nname: " + std::string(skill.name) + "\ndescription: "));
        EXPECT_GT(skill.text.size(), 6000u);
    }
}

TEST(Skills, FolderHoldingAnyEntryIsNotFilled) {
    TempEnv env;
    write_file(folder_of(env) / ".stray", "x");
    EXPECT_TRUE(list_skills().empty());
    EXPECT_FALSE(fs::exists(folder_of(env) / "pdf"));
}

TEST(Skills, DeletedDefaultIsNotReinstalledWhileOthersRemain) {
    TempEnv env;
    list_skills();
    fs::remove_all(folder_of(env) / "pdf");
    EXPECT_EQ(names(list_skills()), (std::vector<std::string>{"docx", "pptx", "xlsx"}));
}

TEST(Skills, FrontMatterIsReadByItsRules) {
    TempEnv env;
    const fs::path dir = folder_of(env);
    struct Case {
        const char* folder;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain", "---\nname: plain\ndescription: Does things\n---\nbody"},
        {"quoted", "---\nname: quoted\ndescription: \"In quotes\"\n---\n"},
        {"blank-name", "---\nname:\ndescription: nameless\n---\n"},
        {"padded", "---\n   name:   padded  \r\n description:  spaced out \r\n---"},
        {"repeated", "---\nname: first\nname: repeated\ndescription: d\n---"},
        {"cut", "---\nname: a---b\ndescription: never read\n---\n"},
        {"no-description", "---\nname: lonely\n---\n"},
        {"upper-key", "---\nName: upper\ndescription: d\n---\n"},
        {"bom", "\xEF\xBB\xBF---\nname: bom\ndescription: d\n---\n"},
        {"no-close", "---\nname: open\ndescription: d\n"},
        {"late-start", "\n---\nname: late\ndescription: d\n---\n"},
        {"bad-utf8", "---\nname: bad\xFF\ndescription: d\n---\n"},
    };
    for (const auto& c : cases) write_file(dir / c.folder / "SKILL.md", c.text);
    write_file(dir / "loose.md", "---\nname: loose\ndescription: d\n---\n");
    fs::create_directories(dir / "empty-folder");

    auto skills = list_skills();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : skills) got.emplace_back(s.name, s.description);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"", "nameless"},
                       {"padded", "spaced out"},
                       {"plain", "Does things"},
                       {"quoted", "\"In quotes\""},
                       {"repeated", "d"},
                   }));
}

// A SKILL.md that cannot be read whole is skipped, never waited on: a link to a
// kernel file without end (read no further than the cap of files whose size reads 0)
// or a pipe.
TEST(Skills, ASkillFileThatNeverEndsIsSkipped) {
    TempEnv env;
    const fs::path dir = folder_of(env);
    write_file(dir / "plain" / "SKILL.md", "---\nname: plain\ndescription: d\n---\n");
    fs::create_directories(dir / "kernel");
    fs::create_symlink("/proc/self/pagemap", dir / "kernel" / "SKILL.md");
    fs::create_directories(dir / "pipe");
    ASSERT_EQ(::mkfifo((dir / "pipe" / "SKILL.md").c_str(), 0600), 0);
    EXPECT_EQ(names(list_skills()), std::vector<std::string>{"plain"});
}

TEST(Skills, LinkToAFolderCountsAsASkill) {
    TempEnv env;
    write_file(env.root() / "elsewhere" / "SKILL.md", "---\nname: linked\ndescription: d\n---\n");
    fs::create_directories(folder_of(env));
    fs::create_directory_symlink(env.root() / "elsewhere", folder_of(env) / "linked");
    EXPECT_EQ(names(list_skills()), std::vector<std::string>{"linked"});
}

TEST(Skills, InstallReportsAFolderItCannotCreate) {
    TempEnv env;
    write_file(env.root() / "blocker", "a file where the folder should go");
    testing::internal::CaptureStderr();
    install_skill(env.root() / "blocker", "pdf", "text");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Failed to create skill directory pdf: ")) << err;
}

TEST(Skills, SkillWritesAsNameThenDescription) {
    EXPECT_EQ(util::dump(to_json(Skill{"pdf", "PDF work"})), R"({"name":"pdf","description":"PDF work"})");
}

}  // namespace
}  // namespace nokrem::skills
