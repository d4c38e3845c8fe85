/*
 * Pins down the system prompt of a default configuration: the base prompt, followed by a skills
 * section when there are skills to list. The two parts are tested on their own, and make_default
 * is tested for how it joins them, with the skills folder placed under a temporary data folder.
 * Much of the text is compared literally, so a change of wording in the prompt needs the same
 * change here.
 */
#include "agent/config.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace nokrem::agent {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty search text would match at every position, giving 3 for "ab".
std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AgentConfigDefault, WithoutSkillsThePromptIsExactlyTheBasePrompt) {
    nokrem::test::TempEnv env;
    // The skills folder exists but holds only a plain file, so there is nothing to list. The next
    // test leaves the folder out and gets the default skills instead.
    nokrem::test::write_file(env.data() / "tarvelon-nokrem" / "skills" / "README", "no skills here");
    auto config = AgentConfig::make_default();
    EXPECT_EQ(config.system_prompt, base_system_prompt());
    ASSERT_EQ(config.tools.size(), 17u);
    EXPECT_EQ(config.tools.front(), "read_file");
    EXPECT_EQ(config.tools.back(), "docker_images");
    EXPECT_EQ(config.max_turns, 20u);
    EXPECT_FALSE(config.plan_only);
    EXPECT_EQ(config.project_path, std::nullopt);
}

TEST(AgentConfigDefault, FreshMachineListsTheDefaultSkillsAfterTheBasePrompt) {
    nokrem::test::TempEnv env;
    // Keeps whatever make_default prints out of the test output. GoogleTest allows one stdout
    // capture at a time, so it must be ended by GetCapturedStdout, whose text is dropped here.
    testing::internal::CaptureStdout();
    auto config = AgentConfig::make_default();
    testing::internal::GetCapturedStdout();
    const std::string folder = (env.data() / "tarvelon-nokrem" / "skills").string();
    // This has to be an ASSERT: if the prompt were shorter than the base prompt, the substr call
    // below would throw instead of reporting a clear failure.
    ASSERT_TRUE(config.system_prompt.starts_with(base_system_prompt()));
    const std::string section = config.system_prompt.substr(base_system_prompt().size());
    EXPECT_TRUE(section.starts_with("\n\n## Available Skills\nSkills are located in " + folder +
                                    " (auto-mounted at /skills in Docker):\n\n- **docx**: \""))
        << section.substr(0, 200);
    // The line break in the search text ties each match to the start of a list entry, so bold text
    // inside a description is not counted.
    EXPECT_EQ(count_of(section, "\n- **"), 4u);
}

TEST(SkillsPromptSection, ListsSkillsBetweenTheFolderLineAndTheUsageSteps) {
    // No skills means no text at all, not a heading above an empty list. A prompt without skills
    // can therefore equal the base prompt exactly.
    EXPECT_EQ(skills_prompt_section({}, "/s"), "");
    const std::vector<skills::Skill> skills{{"docx", "\"Word files\""}, {"pdf", "PDF work"}};
    const std::string section = skills_prompt_section(skills, "/data/skills");
    // Descriptions are copied as they are, so docx keeps its quotation marks and pdf gets none.
    // The folder argument appears in the location line and in the three file paths, while /skills
    // is the fixed path inside Docker. The placeholder {skill_name} must stay in the text
    // literally.
    EXPECT_EQ(section,
              "\n\n## Available Skills\n"
              "Skills are located in /data/skills (auto-mounted at /skills in Docker):\n"
              "\n"
              "- **docx**: \"Word files\"\n"
              "- **pdf**: PDF work\n"
              "\n### Using Skills\n"
              "When a user's request matches a skill:\n"
              "1. Read the skill's SKILL.md file using read_file tool: `/data/skills/{skill_name}/SKILL.md`\n"
              "2. Follow the instructions in SKILL.md\n"
              "3. Load additional referenced files progressively as needed:\n"
              "   - `/data/skills/{skill_name}/forms.md`\n"
              "   - `/data/skills/{skill_name}/reference.md`\n"
              "4. Execute scripts using docker_run tool - skills are auto-mounted at /skills\n"
              "5. Example: `python /skills/pdf/scripts/extract_text.py /workspace/document.pdf`\n"
              "\nNote: The ~ symbol is supported in read_file paths and will expand to the user's home directory.\n");
    EXPECT_EQ(count_of(section, "{skill_name}"), 3u);
}

TEST(BaseSystemPrompt, HasItsSectionsInOrderAndTellsTheModelItRunsOnLinux) {
    const std::string_view prompt = base_system_prompt();
    EXPECT_TRUE(prompt.starts_with(
        "You are Tarvelon AI Nokrem \u2014 a world-class AI agent with full access to the user's computer: files, "
        "shell, web, git, and code. You execute tasks end-to-end. You don't explain \u2014 you act.\n"));
    EXPECT_TRUE(prompt.ends_with("Others: `ubuntu:latest`, `node:20`, `rust:alpine`.\n"));
    // The first heading must lie beyond position 0, which holds because the prompt opens with its
    // introduction.
    std::size_t last = 0;
    for (std::string_view heading : {
             "## Core Principle: Fewest Tool Calls, Real Results",
             "Every tool call costs time. Plan first, then execute in the minimum steps:",
             "## Shell Environment",
             "You are running on **Linux with sh**.",
             "### Shell state is PERSISTENT across calls within this task",
             "### sh command guide",
             "### NEVER use these (PowerShell only, will fail on Linux)",
             "### Install missing tools silently with apt",
             "After installing, refresh PATH (see above) and continue.",
             "## Long-Running Processes",
             "returns last 60 lines of output + running/stopped status",
             "Do NOT use `bash` for long-running servers \u2014 it will time out after 60s. Use `spawn_background`.",
             "## Tools Reference",
             "## Execution Rules",
             "**When done, STOP.** Write a 2-sentence summary: what you did, what the user should know. Don't call "
             "another tool.",
             "**CWD resets between tasks** (not between calls). When starting a new task, navigate again.",
             "**Trimmed output?** If you see `[Output truncated]`, re-run with smaller scope or use `tail` with "
             "offset+limit.",
             "## Docker",
             "`project_path` is mounted at `/workspace`, skills at `/skills` (read-only).",
             "Default image: `python:3.11-alpine`. Others: `ubuntu:latest`, `node:20`, `rust:alpine`.",
         }) {
        SCOPED_TRACE(heading);
        // The search covers the whole prompt from its start, so this is the first place the text
        // occurs. A heading whose words also appeared earlier, before the preceding entry, would
        // fail the order check.
        const auto at = prompt.find(heading);
        ASSERT_NE(at, std::string_view::npos);
        EXPECT_GT(at, last);
        last = at;
    }
    // One row per tool in the reference table, in order; the two Docker listings have none.
    std::size_t row = prompt.find("## Tools Reference");
    for (std::string_view tool : {"bash", "read_file", "write_file", "edit_file", "glob", "grep", "list_dir", "git",
                                  "web_search", "web_fetch", "spawn_background", "read_output", "kill_background",
                                  "opencode_run", "docker_run"}) {
        SCOPED_TRACE(tool);
        // The bars and backquotes make this match a table cell and not a mention of the tool in
        // running text. Searching from the previous row enforces the order: a row that moved above
        // its predecessor is no longer found.
        const auto at = prompt.find("| `" + std::string(tool) + "` |", row);
        ASSERT_NE(at, std::string_view::npos);
        row = at;
    }
    EXPECT_EQ(prompt.find("docker_list"), std::string_view::npos);
    EXPECT_EQ(prompt.find("winget"), std::string_view::npos);
    // A carriage return would mean that Windows line endings had slipped into the prompt text.
    EXPECT_EQ(prompt.find('\r'), std::string_view::npos);
    EXPECT_EQ(prompt.find("<plan>"), std::string_view::npos);
}

}  // namespace
}  // namespace nokrem::agent
