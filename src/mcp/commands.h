#pragma once
// The bodies of the four MCP commands of the front-end's MCP view. The command
// surface reads the arguments, runs a body on a worker thread and turns an error
// text into the rejection {"message": text}.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mcp/manager.h"
#include "store/database.h"
#include "util/json.h"

namespace nokrem::mcp {

// A direct tool call from the front-end.
struct MCPToolCall {
    std::string server_id;
    std::string tool_name;
    util::Json parameters;  // any JSON value, null included
};

struct McpToolResult {
    bool success = false;
    std::optional<util::Json> result;  // present on success
    std::optional<std::string> error;  // present on failure
};

// {"success", "result", "error"} in that order, absent members as null.
util::OrderedJson to_json(const McpToolResult& result);

// Connects the stored server as enabled, whatever its stored flag, then stores it
// as enabled. Errors: "Failed to get server config: {}", "MCP server not found",
// "Failed to connect to MCP server: {}", "Failed to update server status: {}".
std::expected<void, std::string> connect_mcp_server_command(store::Database& db, McpManager& manager,
                                                            const std::string& id);

// Drops the connection, then stores the server as disabled.
// Error: "Failed to update server status: {}".
std::expected<void, std::string> disconnect_mcp_server_command(store::Database& db, McpManager& manager,
                                                               const std::string& id);

// Every status entry; write it with to_json for the reply.
std::vector<McpServerStatus> get_mcp_server_statuses_command(const McpManager& manager);

// Never fails: a failed call is reported inside the result.
McpToolResult execute_mcp_tool_command(const McpManager& manager, const MCPToolCall& call);

}  // namespace nokrem::mcp
