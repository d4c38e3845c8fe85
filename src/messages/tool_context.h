#pragma once
// Where one tool call runs. Lent to a tool for the length of one call.

#include <memory>
#include <optional>
#include <string>

namespace nokrem::mcp {
class McpManager;
}

namespace nokrem::messages {

struct ToolContext {
    // The run's project folder, exactly as the caller received it: several mounted
    // folders arrive joined by commas, and the tools work in the first of them.
    std::optional<std::string> project_path;
    // The agent run's own folder (cwd.txt, background logs); absent in chat with tools.
    std::optional<std::string> session_dir;
    std::shared_ptr<mcp::McpManager> mcp_manager;
};

}  // namespace nokrem::messages
