#pragma once
// What the model is told about the seventeen built-in tools: name, description and
// input schema. The executors live in the other files of this folder.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/messages.h"

namespace nokrem::tools {

// The built-in tools in their fixed order; this is also the default enabled list.
inline constexpr std::array<std::string_view, 17> BUILT_IN_TOOL_NAMES = {
    "read_file",  "write_file",       "edit_file",   "bash",           "glob",         "grep",
    "list_dir",   "git",              "web_fetch",   "web_search",     "spawn_background",
    "read_output", "kill_background", "opencode_run", "docker_run",    "docker_list",  "docker_images",
};

agent::ToolDefinition read_file_definition();
agent::ToolDefinition write_file_definition();
agent::ToolDefinition edit_file_definition();
agent::ToolDefinition bash_definition();
agent::ToolDefinition glob_definition();
agent::ToolDefinition grep_definition();
agent::ToolDefinition list_dir_definition();
agent::ToolDefinition git_definition();
agent::ToolDefinition web_fetch_definition();
agent::ToolDefinition web_search_definition();
agent::ToolDefinition spawn_background_definition();
agent::ToolDefinition read_output_definition();
agent::ToolDefinition kill_background_definition();
agent::ToolDefinition opencode_run_definition();
agent::ToolDefinition docker_run_definition();
agent::ToolDefinition docker_list_definition();
agent::ToolDefinition docker_images_definition();

// All seventeen definitions, in the fixed order.
std::vector<agent::ToolDefinition> all_built_in_tool_definitions();

// The definitions whose names are byte for byte among `enabled`, in the fixed order
// (not the order of `enabled`); unknown names are ignored, repeated names count once.
std::vector<agent::ToolDefinition> built_in_tool_definitions(const std::vector<std::string>& enabled);

}  // namespace nokrem::tools
