/*
 * Assembles a default run configuration, whose system prompt is the fixed base text plus, when
 * skills are installed, a section about them. That section carries only each skill's name,
 * description and folder and tells the model to read the skill's own file once a request matches,
 * so the prompt grows by one line per skill, not by whole files.
 */
#include "agent/config.h"

#include <fmt/format.h>

#include "tools/definitions.h"

namespace nokrem::agent {

std::string skills_prompt_section(const std::vector<skills::Skill>& skills, std::string_view skills_folder) {
    if (skills.empty()) return {};
    std::string out = "\n\n## Available Skills\n";
    out += fmt::format("Skills are located in {} (auto-mounted at /skills in Docker):\n\n", skills_folder);
    for (const auto& skill : skills) out += fmt::format("- **{}**: {}\n", skill.name, skill.description);
    out += "\n### Using Skills\n";
    out += "When a user's request matches a skill:\n";
    // The doubled braces are fmt's escape for literal ones, so the model sees a placeholder to
    // fill in: with the folder /s this line reads /s/{skill_name}/SKILL.md.
    out += fmt::format("1. Read the skill's SKILL.md file using read_file tool: `{}/{{skill_name}}/SKILL.md`\n",
                       skills_folder);
    out += "2. Follow the instructions in SKILL.md\n";
    out += "3. Load additional referenced files progressively as needed:\n";
    out += fmt::format("   - `{}/{{skill_name}}/forms.md`\n", skills_folder);
    out += fmt::format("   - `{}/{{skill_name}}/reference.md`\n", skills_folder);
    out += "4. Execute scripts using docker_run tool - skills are auto-mounted at /skills\n";
    out += "5. Example: `python /skills/pdf/scripts/extract_text.py /workspace/document.pdf`\n";
    out += "\nNote: The ~ symbol is supported in read_file paths and will expand to the user's home directory.\n";
    return out;
}

AgentConfig AgentConfig::make_default() {
    AgentConfig config;
    config.system_prompt = std::string(base_system_prompt());
    auto skills = skills::list_skills();
    if (!skills.empty()) {
        // A non-empty list means the folder was found.
        auto folder = skills::skills_dir();
        config.system_prompt += skills_prompt_section(skills, folder ? folder->string() : std::string());
    }
    // The names are copied into strings the configuration owns, so changing one run's list leaves
    // the built-in list as it is.
    config.tools.assign(tools::BUILT_IN_TOOL_NAMES.begin(), tools::BUILT_IN_TOOL_NAMES.end());
    config.project_path = std::nullopt;
    config.max_turns = DEFAULT_MAX_TURNS;
    config.plan_only = false;
    return config;
}

}  // namespace nokrem::agent
