#include "mcp/tool_call.h"

#include <fmt/format.h>

#include "mcp/manager.h"

namespace nokrem::mcp {

messages::ToolResult execute_mcp_tool(const messages::ToolUseBlock& call, const std::shared_ptr<McpManager>& manager) {
    if (!manager) return messages::ToolResult::error(call.id, "MCP manager not available");

    // Copies, so the statuses lock is released before the remote call.
    const auto tools = manager->get_all_tools();
    const McpTool* chosen = nullptr;
    for (const auto& tool : tools) {
        if (fmt::format("mcp_{}_{}", sanitize_mcp_name(tool.server_id), sanitize_mcp_name(tool.name)) == call.name) {
            chosen = &tool;
            break;
        }
    }
    if (!chosen) return messages::ToolResult::error(call.id, fmt::format("MCP tool '{}' not found", call.name));

    auto result = manager->call_tool(chosen->server_id, chosen->name, call.input);
    if (!result) return messages::ToolResult::error(call.id, result.error());
    // The server ran the tool and reports that it failed: the model must see a
    // failed result, with the server's content as it came.
    const bool failed = result->is_object() && result->value("isError", util::Json(false)) == util::Json(true);
    auto content = util::dump(*result);
    return failed ? messages::ToolResult::error(call.id, std::move(content))
                  : messages::ToolResult::ok(call.id, std::move(content));
}

}  // namespace nokrem::mcp
