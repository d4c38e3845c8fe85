#pragma once
// The tool executor's branch for model tool calls whose name begins with "mcp_":
// finds the Connected server's tool whose model-facing name matches and calls it.

#include <memory>

#include "messages/messages.h"

namespace nokrem::mcp {

class McpManager;

// Never fails: every failure is an error result for the call's id. Blocks the
// calling thread for the remote exchange. A tool result the server marks with
// "isError": true comes back as an error result with its content unchanged.
messages::ToolResult execute_mcp_tool(const messages::ToolUseBlock& call, const std::shared_ptr<McpManager>& manager);

}  // namespace nokrem::mcp
