/*
 * Routes one model tool call to the code that runs it and wraps the outcome under the call's id.
 * Control goes from execute_tool through guard_tool_call into dispatch, which tests two name
 * prefixes and then searches a constant table. MCP and Docker calls come back as finished results,
 * while a local tool gives a value or an error that dispatch converts. No state is kept here
 * between calls.
 */
#include "agent/tool_executor.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tool_guard.h"
#include "mcp/tool_call.h"
#include "tools/background.h"
#include "tools/bash.h"
#include "tools/docker.h"
#include "tools/file_tools.h"
#include "tools/git.h"
#include "tools/glob_grep.h"
#include "tools/list_dir.h"
#include "tools/local_tool_support.h"
#include "tools/opencode.h"
#include "tools/web_fetch.h"
#include "tools/web_search.h"

namespace nokrem::agent {
namespace {

// Both patterns are formatted through fmt::runtime, so the compiler does not check their
// placeholders against the arguments; keep them in step by hand.
constexpr std::string_view UNKNOWN_TOOL = "Unknown tool: {}";
constexpr std::string_view TOOL_FAILED = "Tool {} failed: {}";

// Each tool gets only what it needs: the tools' folder (the first mounted folder)
// in place of the project path, the run folder where it keeps state.
using LocalExecutor = tools::ToolOutcome (*)(const util::Json& input, const std::optional<std::string>& folder,
                                             const messages::ToolContext& ctx);

// A plain function pointer suffices because the table's lambdas capture nothing, which also lets
// the table be constexpr.
struct LocalTool {
    std::string_view name;
    LocalExecutor run;
};

using Folder = std::optional<std::string>;
using Context = messages::ToolContext;

// Keep the size equal to the number of rows: too small fails to compile, too large leaves a
// trailing row with an empty name and a null function that an empty call name would match.
constexpr std::array<LocalTool, 14> LOCAL_TOOLS{{
    {"read_file", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_read_file(in, f); }},
    {"write_file", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_write_file(in, f); }},
    {"edit_file", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_edit_file(in, f); }},
    {"bash", [](const util::Json& in, const Folder& f, const Context& c) { return tools::execute_bash(in, f, c.session_dir); }},
    {"glob", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_glob(in, f); }},
    {"grep", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_grep(in, f); }},
    {"list_dir", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_list_dir(in, f); }},
    {"git", [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_git(in, f); }},
    {"web_fetch", [](const util::Json& in, const Folder&, const Context&) { return tools::execute_web_fetch(in); }},
    {"web_search", [](const util::Json& in, const Folder&, const Context&) { return tools::execute_web_search(in); }},
    {"spawn_background",
     [](const util::Json& in, const Folder&, const Context& c) { return tools::execute_spawn_background(in, c.session_dir); }},
    {"read_output", [](const util::Json& in, const Folder&, const Context&) { return tools::execute_read_output(in); }},
    {"kill_background",
     [](const util::Json& in, const Folder&, const Context&) { return tools::execute_kill_background(in); }},
    {"opencode_run",
     [](const util::Json& in, const Folder& f, const Context&) { return tools::execute_opencode_run(in, f); }},
}};

messages::ToolResult dispatch(const messages::ToolUseBlock& call, const messages::ToolContext& ctx) {
    // Names compare as bytes, exactly. The MCP prefix is tested first, so no local or
    // Docker tool can be reached under a name a server chose.
    if (call.name.starts_with("mcp_")) return mcp::execute_mcp_tool(call, ctx.mcp_manager);
    // The prefix alone decides, so a misspelt Docker name goes there too and never reaches the
    // unknown-tool answer below.
    if (call.name.starts_with("docker_")) return tools::execute_docker_tool(call, ctx);
    for (const auto& tool : LOCAL_TOOLS) {
        if (tool.name != call.name) continue;
        // The folder is worked out after a name matches, and the temporary lives until the tool
        // returns.
        auto outcome = tool.run(call.input, tools::local::project_folder(ctx.project_path), ctx);
        return outcome ? messages::ToolResult::ok(call.id, std::move(*outcome))
                       : messages::ToolResult::error(call.id, std::move(outcome.error()));
    }
    return messages::ToolResult::error(call.id, fmt::format(fmt::runtime(UNKNOWN_TOOL), call.name));
}

}  // namespace

// For a call named grep and the text "bad pattern" the content is "Tool grep failed: bad pattern".
messages::ToolResult tool_failure(const messages::ToolUseBlock& call, std::string_view what) {
    return messages::ToolResult::error(call.id, fmt::format(fmt::runtime(TOOL_FAILED), call.name, what));
}

messages::ToolResult execute_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx) {
    // Capturing by reference is fine because the guard runs the lambda before it returns. Error
    // results from dispatch pass through unchanged; an exception gets the "failed" wording.
    return guard_tool_call(call, [&] { return dispatch(call, ctx); });
}

}  // namespace nokrem::agent
