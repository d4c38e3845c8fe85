/*
 * Brings one MCP server online: optional OAuth token, handshake, tool discovery, then publication
 * in the manager's shared state. The locks are held only around the map updates, not during
 * network calls, so a slow server does not block users of the maps.
 */
#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "mcp/manager.h"
#include "mcp/manager_state.h"
#include "mcp/oauth.h"

namespace nokrem::mcp {

std::expected<void, std::string> McpManager::connect_server(const store::MCPServerConfig& config) {
    if (!config.enabled) return std::unexpected("Server is not enabled");
    {
        std::unique_lock lock(state_->statuses_lock);
        state_->statuses.insert_or_assign(config.id, McpServerStatus{config.id, config.name, McpStatus::Connecting, {}, {}});
    }

    std::optional<std::string> token;
    // Both credentials are needed; with only one of them the client connects without a token.
    if (config.oauth_client_id && config.oauth_client_secret) {
        auto fetched = fetch_oauth_token(config.server_url, *config.oauth_client_id, *config.oauth_client_secret, limits_);
        if (!fetched) {
            // The status gets the prefixed text, while the caller gets the bare OAuth error.
            set_error_status(config.id, fmt::format("OAuth failed: {}", fetched.error()));
            return std::unexpected(fetched.error());
        }
        token = std::move(*fetched);
    }

    // The client stays local until discovery succeeds, so a failed attempt destroys it
    // unpublished.
    auto client = std::make_unique<McpHttpClient>(config.server_url, std::move(token), limits_.request);
    if (auto initialized = client->initialize(); !initialized) {
        auto message = fmt::format("Connection failed: {}", initialized.error());
        set_error_status(config.id, message);
        return std::unexpected(std::move(message));
    }
    auto tools = client->list_tools(config.id);
    if (!tools) {
        auto message = fmt::format("Tool discovery failed: {}", tools.error());
        set_error_status(config.id, message);
        return std::unexpected(std::move(message));
    }

    {
        // Stored before the status turns Connected, so that status is not announced ahead of a
        // usable connection.
        std::unique_lock lock(state_->connections_lock);
        state_->connections.insert_or_assign(config.id, McpConnection{std::move(client), config.server_url});
    }
    std::unique_lock lock(state_->statuses_lock);
    state_->statuses.insert_or_assign(
        config.id, McpServerStatus{config.id, config.name, McpStatus::Connected, std::move(*tools), {}});
    return {};
}

}  // namespace nokrem::mcp
