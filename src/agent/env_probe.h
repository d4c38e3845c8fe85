#pragma once
// What kind of machine the agent works on, asked once per process of a POSIX sh
// probe in the background: home folder, user, shell, OS and the versions of common
// developer tools. The answer becomes a Markdown section of the task agent's system
// prompt; nothing ever waits for it.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nokrem::agent {

struct EnvInfoField {
    std::string_view key;
    std::string_view label;
};

inline constexpr std::array<EnvInfoField, 4> ENV_INFO_FIELDS = {{
    {"home", "Home dir"},
    {"user", "User"},
    {"shell", "Shell"},
    {"os", "OS"},
}};

// In the order the section lists them. apt is the Linux package manager the
// not-found line points at.
inline constexpr std::array<std::string_view, 8> ENV_TOOLS = {"node", "npm",    "python", "git",
                                                              "cargo", "docker", "go",     "apt"};

// The sh script printing one compact JSON object: home, user, shell, os, then each
// tool's first version line (trimmed) or "not installed".
extern const std::string_view ENV_PROBE_SCRIPT;

// Starts the probe on a detached thread and returns at once; the only failure is
// "failed to spawn thread", which ends start-up.
std::expected<void, std::string> spawn_env_probe();

// Runs the probe and stores its text, unless a text is already stored.
void env_probe_thread();

// Runs "sh -c ENV_PROBE_SCRIPT" (found through $PATH) and builds the section, or the
// fallback when sh cannot be run or prints no JSON. Never empty. Blocks until the
// probe ends; no time limit.
std::string probe_system_environment();

// The section built from the probe's standard output; the fallback when that is
// not one JSON value.
std::string build_environment_section(std::string_view probe_output);

// "## System Environment" naming the home folder, sh and Linux.
std::string environment_fallback_text();

// The stored text: nothing until the probe has finished. Never blocks.
std::optional<std::string> system_environment();

// Stores `text` unless a text is stored already; false when it was discarded.
bool set_system_environment(std::string text);

}  // namespace nokrem::agent
