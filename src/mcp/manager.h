#pragma once
// The process-wide registry of remote MCP servers: for each server id the live
// connection (when there is one) and the server's status with its discovered tools.
// Nothing of it is stored; every start begins empty.
//
// Threads: every member may be called from any thread. The calls block the caller
// (lock waits and network exchanges). The two maps have one writer-fair read-write
// lock each and are never locked together; neither lock is held across a network
// exchange, except that call_tool holds the connections lock for reading for its
// whole exchange, so a connect's final insert and a disconnect wait for tool calls
// in flight, and tool calls that arrive behind a waiting writer wait behind it.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/records.h"
#include "util/json.h"

namespace nokrem::mcp {

enum class McpStatus { Connected, Disconnected, Connecting, Error };
using ConnectionStatus = McpStatus;

// "Connected", "Disconnected", "Connecting" or "Error".
const char* to_string(McpStatus status);

struct McpTool {
    std::string server_id;
    std::string name;
    std::string description;
    util::Json input_schema = util::Json::object();
};

struct McpServerStatus {
    std::string id;
    std::string name;
    McpStatus status = McpStatus::Disconnected;
    std::vector<McpTool> tools;            // in the order the server listed them
    std::optional<std::string> last_error;  // present exactly when status is Error
};

// Keys in field order, every key always written (absent optionals as null).
util::OrderedJson to_json(const McpTool& tool);
util::OrderedJson to_json(const McpServerStatus& status);
void to_json(util::OrderedJson& out, const McpTool& tool);
void to_json(util::OrderedJson& out, const McpServerStatus& status);

// Time limits of the network exchanges. Tests shorten them; the program uses the
// defaults.
struct McpLimits {
    // Whole-request limit of every MCP exchange (sending to the end of the body).
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    // OAuth token request: until the reply's status line and headers are in ...
    std::chrono::milliseconds oauth_head{std::chrono::seconds(15)};
    // ... and for the whole request, so a stalled token server cannot hang a connect.
    std::chrono::milliseconds oauth_total{std::chrono::seconds(30)};
};

class McpManager {
public:
    McpManager();
    explicit McpManager(McpLimits limits);
    ~McpManager();
    McpManager(const McpManager&) = delete;
    McpManager& operator=(const McpManager&) = delete;

    // Copies of every status entry, in the map's own (unspecified) order.
    std::vector<McpServerStatus> get_statuses() const;
    // Copies of the tools of every Connected server; one server's tools stay together
    // and in discovery order.
    std::vector<McpTool> get_all_tools() const;
    // Turns an existing entry to Error with `message`; an unknown id is left alone.
    void set_error_status(const std::string& server_id, std::string message);

    // Refuses a record that is not enabled ("Server is not enabled"); otherwise
    // marks it Connecting, fetches an OAuth token when both OAuth fields are present,
    // initializes the session, discovers the tools and records the connection and a
    // Connected status. A failure is recorded as an Error status and returned.
    std::expected<void, std::string> connect_server(const store::MCPServerConfig& config);

    // One tools/call on the server's connection: the reply's "result" member, or
    // "Server {} not connected", "Tool execution failed: {}", "Tool execution
    // error: {}" or "Invalid response format".
    std::expected<util::Json, std::string> call_tool(const std::string& server_id, const std::string& tool_name,
                                                     util::Json arguments) const;

    // Drops the connection (nothing is sent) and turns an existing status entry to
    // Disconnected with no tools and no error.
    void disconnect_server(const std::string& server_id);

    struct State;

private:
    McpLimits limits_;
    std::shared_ptr<State> state_;
};

// Every "-" and ":" replaced by "_"; how MCP tool names are shown to the model.
std::string sanitize_mcp_name(std::string_view text);

}  // namespace nokrem::mcp
