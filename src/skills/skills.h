#pragma once
// Skills: folders of instructions under <data>/tarvelon-nokrem/skills, one sub-folder
// per skill holding a SKILL.md whose front matter names the skill and says when it
// applies. Any thread may call these; nothing is cached or locked (two callers may
// both find the folder empty and both write the defaults, which is harmless).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace nokrem::skills {

inline constexpr std::string_view NO_APP_DATA_DIR = "Could not determine app data directory";

struct Skill {
    std::string name;
    std::string description;
};

// {"name": ..., "description": ...} in that order.
util::OrderedJson to_json(const Skill& skill);

// The skills folder (not created here); NO_APP_DATA_DIR when the data folder is unknown.
std::expected<std::filesystem::path, std::string> skills_dir();

// Creates the skills folder when missing and writes the four default skills into it
// when it holds no entry at all. Returns the folder, or NO_APP_DATA_DIR.
std::expected<std::filesystem::path, std::string> ensure_default_skills();

// Writes `text` as <folder>/<name>/SKILL.md; failures are printed to stderr only.
void install_skill(const std::filesystem::path& folder, std::string_view name, std::string_view text);

// The installed skills, sorted by name (stable, ascending bytes). Makes sure the
// defaults are installed first; anything unreadable is left out.
std::vector<Skill> list_skills();

// Name and text of a default skill, in installation order.
struct DefaultSkill {
    std::string_view name;
    std::string_view text;
};
const std::vector<DefaultSkill>& default_skills();

}  // namespace nokrem::skills
