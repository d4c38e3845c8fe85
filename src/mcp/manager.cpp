/*
 * Answers status and tool queries with copies taken under the statuses lock, and passes a tool
 * call to the client stored for that server. A status is only what gets reported: whether a call
 * goes out depends on an entry in the connections map. The updates here change existing status
 * entries and never add one.
 */
#include "mcp/manager.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "mcp/manager_state.h"

namespace nokrem::mcp {

McpManager::McpManager() : McpManager(McpLimits{}) {}

McpManager::McpManager(McpLimits limits) : limits_(limits), state_(std::make_shared<State>()) {}

McpManager::~McpManager() = default;

std::vector<McpServerStatus> McpManager::get_statuses() const {
    std::shared_lock lock(state_->statuses_lock);
    std::vector<McpServerStatus> out;
    out.reserve(state_->statuses.size());
    for (const auto& [id, status] : state_->statuses) out.push_back(status);
    return out;
}

std::vector<McpTool> McpManager::get_all_tools() const {
    std::shared_lock lock(state_->statuses_lock);
    std::vector<McpTool> out;
    for (const auto& [id, status] : state_->statuses) {
        // set_error_status leaves the old tool list in its entry, so this test is what hides the
        // tools of a failed server.
        if (status.status != McpStatus::Connected) continue;
        out.insert(out.end(), status.tools.begin(), status.tools.end());
    }
    return out;
}

// The connection is not touched, so call_tool can still reach a server whose status is Error.
void McpManager::set_error_status(const std::string& server_id, std::string message) {
    std::unique_lock lock(state_->statuses_lock);
    auto entry = state_->statuses.find(server_id);
    // Looking up with find matters: operator[] would add an entry with an empty id and name.
    if (entry == state_->statuses.end()) return;
    entry->second.status = McpStatus::Error;
    entry->second.last_error = std::move(message);
}

std::expected<util::Json, std::string> McpManager::call_tool(const std::string& server_id, const std::string& tool_name,
                                                             util::Json arguments) const {
    // Held for the whole exchange: a disconnect or a connect's final insert waits
    // for the calls in flight instead of dropping a client under them.
    std::shared_lock lock(state_->connections_lock);
    const auto connection = state_->connections.find(server_id);
    if (connection == state_->connections.end()) {
        return std::unexpected(fmt::format("Server {} not connected", server_id));
    }
    auto reply = connection->second.client->call_tool(tool_name, std::move(arguments));
    if (!reply) return std::unexpected(fmt::format("Tool execution failed: {}", reply.error()));
    if (reply->is_object()) {
        // "error" is looked up before "result", so a reply holding both counts as failed.
        if (const auto error = reply->find("error"); error != reply->end()) {
            return std::unexpected(fmt::format("Tool execution error: {}", util::dump(*error)));
        }
        if (const auto result = reply->find("result"); result != reply->end()) return *result;
    }
    return std::unexpected("Invalid response format");
}

void McpManager::disconnect_server(const std::string& server_id) {
    {
        // The inner scope frees this lock before the statuses lock is taken. In between, a reader
        // can still see Connected while call_tool already answers "not connected".
        std::unique_lock lock(state_->connections_lock);
        state_->connections.erase(server_id);
    }
    std::unique_lock lock(state_->statuses_lock);
    auto entry = state_->statuses.find(server_id);
    if (entry == state_->statuses.end()) return;
    entry->second.status = McpStatus::Disconnected;
    entry->second.tools.clear();
    entry->second.last_error.reset();
}

}  // namespace nokrem::mcp
