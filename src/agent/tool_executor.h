#pragma once
// One tool call of the model in, one tool result for the same id out: MCP tools,
// the Docker tools and the fourteen local tools, chosen by name alone.

#include "messages/messages.h"
#include "messages/tool_context.h"

namespace nokrem::agent {

// Never fails: every failure, whoever reports it, and every exception a tool lets
// escape is an error result. The local tools and the Docker mount work in the first
// folder of ctx.project_path (see tools::local::project_folder). Blocks the
// calling thread for the whole run of the tool (a command up to its time limit, a
// web request, an MCP exchange, a container run). Any thread may call it.
messages::ToolResult execute_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx);

}  // namespace nokrem::agent
