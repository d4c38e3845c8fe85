#pragma once
// What the model is told about the seventeen built-in tools: name, description and
// input schema. The executors live in the other files of this folder.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.h"

namespace nokrem::tools {

// The built-in tools in their fixed order; this is also the default enabled list.
inline constexpr std::array<std::string_view, 17> BUILT_IN_TOOL_NAMES = {
    "read_file",  "write_file",       "edit_file",   "bash",           "glob",         "grep",
    "list_dir",   "git",              "web_fetch",   "web_search",     "spawn_background",
    "read_output", "kill_background", "opencode_run", "docker_run",    "docker_list",  "docker_images",
};

messages::ToolDefinition read_file_definition();
messages::ToolDefinition write_file_definition();
messages::ToolDefinition edit_file_definition();
messages::ToolDefinition bash_definition();
messages::ToolDefinition glob_definition();
messages::ToolDefinition grep_definition();
messages::ToolDefinition list_dir_definition();
messages::ToolDefinition git_definition();
messages::ToolDefinition web_fetch_definition();
messages::ToolDefinition web_search_definition();
messages::ToolDefinition spawn_background_definition();
messages::ToolDefinition read_output_definition();
messages::ToolDefinition kill_background_definition();
messages::ToolDefinition opencode_run_definition();
messages::ToolDefinition docker_run_definition();
messages::ToolDefinition docker_list_definition();
messages::ToolDefinition docker_images_definition();

// All seventeen definitions, in the fixed order.
std::vector<messages::ToolDefinition> all_built_in_tool_definitions();

// The definitions whose names are byte for byte among `enabled`, in the fixed order
// (not the order of `enabled`); unknown names are ignored, repeated names count once.
std::vector<messages::ToolDefinition> built_in_tool_definitions(const std::vector<std::string>& enabled);

}  // namespace nokrem::tools
