/*
 * Carries out the MCP commands by combining the stored server configuration with the live
 * connections of the manager. Connecting and disconnecting change the live side first and the
 * stored enabled flag second, so a failed connection attempt leaves the flag as it was. Status and
 * tool calls go to the manager alone.
 */
#include "mcp/commands.h"

#include <fmt/format.h>

#include <utility>

#include "util/json.h"

namespace nokrem::mcp {

util::OrderedJson to_json(const McpToolResult& result) {
    util::OrderedJson out = util::OrderedJson::object();
    out["success"] = result.success;
    // A tool may itself return JSON null, which looks the same here as an absent result; "success"
    // tells the two apart.
    out["result"] = result.result ? util::ordered_copy(*result.result) : util::OrderedJson(nullptr);
    out["error"] = result.error ? util::OrderedJson(*result.error) : util::OrderedJson(nullptr);
    return out;
}

std::expected<void, std::string> connect_mcp_server_command(store::Database& db, McpManager& manager,
                                                            const std::string& id) {
    auto loaded = db.get_mcp_server(id);
    if (!loaded) return std::unexpected(fmt::format("Failed to get server config: {}", loaded.error().to_string()));
    if (!*loaded) return std::unexpected("MCP server not found");
    // The outer level is the database outcome and the inner one whether the row exists; both were
    // checked above, so the double dereference is valid.
    store::MCPServerConfig config = std::move(**loaded);
    // Connecting is the user's choice: a server disconnected earlier connects again.
    config.enabled = true;
    if (auto connected = manager.connect_server(config); !connected) {
        return std::unexpected(fmt::format("Failed to connect to MCP server: {}", connected.error()));
    }
    // If this write fails, the error is returned while the new connection stays open.
    if (auto stored = db.set_mcp_server_enabled(id, true); !stored) {
        return std::unexpected(fmt::format("Failed to update server status: {}", stored.error().to_string()));
    }
    return {};
}

std::expected<void, std::string> disconnect_mcp_server_command(store::Database& db, McpManager& manager,
                                                               const std::string& id) {
    manager.disconnect_server(id);
    if (auto stored = db.set_mcp_server_enabled(id, false); !stored) {
        return std::unexpected(fmt::format("Failed to update server status: {}", stored.error().to_string()));
    }
    return {};
}

std::vector<McpServerStatus> get_mcp_server_statuses_command(const McpManager& manager) {
    return manager.get_statuses();
}

McpToolResult execute_mcp_tool_command(const McpManager& manager, const MCPToolCall& call) {
    auto outcome = manager.call_tool(call.server_id, call.tool_name, call.parameters);
    // The error text moves into the result, so the caller gets an ordinary value with success
    // false.
    if (!outcome) return McpToolResult{false, std::nullopt, std::move(outcome.error())};
    return McpToolResult{true, std::move(*outcome), std::nullopt};
}

}  // namespace nokrem::mcp
