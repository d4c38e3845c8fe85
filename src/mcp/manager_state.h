#pragma once
// The manager's two maps, each behind its own lock. Internal to the MCP client.

#include <memory>
#include <string>
#include <unordered_map>

#include "mcp/http_client.h"
#include "mcp/manager.h"
#include "mcp/rw_lock.h"

namespace nokrem::mcp {

struct McpConnection {
    std::unique_ptr<McpHttpClient> client;
    std::string server_url;
};

struct McpManager::State {
    mutable RwLock connections_lock;
    std::unordered_map<std::string, McpConnection> connections;
    mutable RwLock statuses_lock;
    std::unordered_map<std::string, McpServerStatus> statuses;
};

}  // namespace nokrem::mcp
