#include "agent/tool_executor.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <string_view>

#include "mcp/tool_call.h"
#include "tools/background.h"
#include "tools/bash.h"
#include "tools/docker.h"
#include "tools/file_tools.h"
#include "tools/git.h"
#include "tools/glob_grep.h"
#include "tools/list_dir.h"
#include "tools/opencode.h"
#include "tools/web_fetch.h"
#include "tools/web_search.h"

namespace nokrem::agent {
namespace {

constexpr std::string_view UNKNOWN_TOOL = "Unknown tool: {}";

using LocalExecutor = tools::ToolOutcome (*)(const util::Json& input, const messages::ToolContext& ctx);

struct LocalTool {
    std::string_view name;
    LocalExecutor run;
};

// Each tool gets only the context fields it needs, absent ones left absent.
constexpr std::array<LocalTool, 14> LOCAL_TOOLS{{
    {"read_file", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_read_file(in, c.project_path); }},
    {"write_file", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_write_file(in, c.project_path); }},
    {"edit_file", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_edit_file(in, c.project_path); }},
    {"bash",
     [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_bash(in, c.project_path, c.session_dir); }},
    {"glob", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_glob(in, c.project_path); }},
    {"grep", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_grep(in, c.project_path); }},
    {"list_dir", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_list_dir(in, c.project_path); }},
    {"git", [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_git(in, c.project_path); }},
    {"web_fetch", [](const util::Json& in, const messages::ToolContext&) { return tools::execute_web_fetch(in); }},
    {"web_search", [](const util::Json& in, const messages::ToolContext&) { return tools::execute_web_search(in); }},
    {"spawn_background",
     [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_spawn_background(in, c.session_dir); }},
    {"read_output", [](const util::Json& in, const messages::ToolContext&) { return tools::execute_read_output(in); }},
    {"kill_background", [](const util::Json& in, const messages::ToolContext&) { return tools::execute_kill_background(in); }},
    {"opencode_run",
     [](const util::Json& in, const messages::ToolContext& c) { return tools::execute_opencode_run(in, c.project_path); }},
}};

}  // namespace

messages::ToolResult execute_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx) {
    // Names compare as bytes, exactly. The MCP prefix is tested first, so no local or
    // Docker tool can be reached under a name a server chose.
    if (call.name.starts_with("mcp_")) return mcp::execute_mcp_tool(call, ctx.mcp_manager);
    if (call.name.starts_with("docker_")) return tools::execute_docker_tool(call, ctx);
    for (const auto& tool : LOCAL_TOOLS) {
        if (tool.name != call.name) continue;
        auto outcome = tool.run(call.input, ctx);
        return outcome ? messages::ToolResult::ok(call.id, std::move(*outcome)) : messages::ToolResult::error(call.id, std::move(outcome.error()));
    }
    return messages::ToolResult::error(call.id, fmt::format(fmt::runtime(UNKNOWN_TOOL), call.name));
}

}  // namespace nokrem::agent
