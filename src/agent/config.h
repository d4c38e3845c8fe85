#pragma once
// The agent run's configuration and its default system prompt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skills.h"

namespace nokrem::agent {

inline constexpr std::uint32_t DEFAULT_MAX_TURNS = 20;

struct AgentConfig {
    std::string system_prompt;
    // Names of the built-in tools offered to the model.
    std::vector<std::string> tools;
    // The project folder, or several joined by "," as the front-end mounts them.
    std::optional<std::string> project_path;
    std::uint32_t max_turns = DEFAULT_MAX_TURNS;
    // Plan mode: the loop holds back the tools that change things.
    bool plan_only = false;

    // Base prompt plus the installed skills' section, all seventeen tools, 20 turns.
    // Reads (and on first use fills) the skills folder.
    static AgentConfig make_default();
};

// The fixed base prompt; it ends with a line feed.
std::string_view base_system_prompt();

// The "## Available Skills" section appended to the base prompt; empty when `skills`
// is empty. `skills_folder` is written as given.
std::string skills_prompt_section(const std::vector<skills::Skill>& skills, std::string_view skills_folder);

}  // namespace nokrem::agent
