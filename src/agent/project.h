#pragma once
// Prompt material read from the run's project folders: the project's own rules file
// and a short description of what kind of project each folder holds. The project
// path is cut into folders as the tools cut it (tools::local::project_folders): at
// the commas, each folder the longest comma-joined run that names an existing
// folder (each piece trimmed, empty pieces kept). Neither call fails; a folder or
// file that cannot be read only drops its contribution.
// Blocking file-system work; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nokrem::agent {

inline constexpr std::string_view PROJECT_RULES_FILE = ".nokremrules";

struct ProjectMarker {
    std::string_view file;
    std::string_view description;
};

inline constexpr std::array<ProjectMarker, 11> PROJECT_MARKERS = {{
    {"package.json", "Node.js project"},
    {"Cargo.toml", "Rust project"},
    {"requirements.txt", "Python project"},
    {"pyproject.toml", "Python (pyproject) project"},
    {"go.mod", "Go module"},
    {"pom.xml", "Java/Maven project"},
    {"build.gradle", "Java/Gradle project"},
    {"Gemfile", "Ruby project"},
    {"composer.json", "PHP/Composer project"},
    {"Makefile", "Make-based project"},
    {".git", "git repository"},
}};

inline constexpr std::array<std::string_view, 16> KNOWN_FRAMEWORKS = {
    "next", "react", "vue", "svelte", "angular", "solid", "astro", "remix",
    "nuxt", "express", "fastify", "koa", "tauri", "electron", "vite", "webpack",
};

// The trimmed text of the first non-blank ".nokremrules" in folder order. "~" is not
// expanded; an empty piece looks in the current directory.
std::optional<std::string> load_project_rules(std::string_view project_path);

// One line per marker found ("- Node.js project (<folder as written>)") and, for a
// readable package.json, its name, npm scripts and known frameworks; joined by "\n".
std::optional<std::string> detect_project_type(std::string_view project_path);

}  // namespace nokrem::agent
