#pragma once
// The application-wide state every command receives: the open store and the MCP
// manager. Built once at start-up, shared by handle, never replaced.

#include <memory>

namespace nokrem::store {
class Database;
}
namespace nokrem::mcp {
class McpManager;
}

namespace nokrem::commands {

struct AppState {
    std::shared_ptr<store::Database> db;
    std::shared_ptr<mcp::McpManager> mcp_manager;
};

}  // namespace nokrem::commands
