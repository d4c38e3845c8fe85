#pragma once
// The client end of one MCP session over streamable HTTP: JSON-RPC 2.0 messages
// posted to the server's endpoint, replies read as one JSON body or as an event
// stream carrying the response. Knows initialize (with the initialized
// notification), tools/list and tools/call; announces protocol revision "2024-11-05".
//
// Threads: initialize writes the session id and must run before the client is
// shared; list_tools and call_tool may then run on any number of threads at once.
// All requests of the session share one HTTP client, so they reuse its connections.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/manager.h"
#include "net/http.h"
#include "util/json.h"

namespace nokrem::mcp {

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2024-11-05";

// server_url as is when it ends with "/mcp", + "mcp" when it ends with a slash,
// else + "/mcp".
std::string mcp_endpoint(std::string_view server_url);

class McpHttpClient {
public:
    // `auth` is the bearer token sent on every request; `limit` bounds each whole
    // request, from sending to the end of the reply body. Sends nothing.
    McpHttpClient(std::string server_url, std::optional<std::string> auth,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    McpHttpClient(const McpHttpClient&) = delete;
    McpHttpClient& operator=(const McpHttpClient&) = delete;

    // Sends initialize, keeps the reply's session id, then sends the initialized
    // notification. Returns the initialize reply. A reply holding a JSON-RPC error
    // and no result fails: the server refused the session.
    std::expected<util::Json, std::string> initialize();
    std::expected<void, std::string> send_initialized_notification() const;
    // The tools the server lists, in its order, each carrying `server_id`. A reply
    // of another shape gives an empty list.
    std::expected<std::vector<McpTool>, std::string> list_tools(const std::string& server_id) const;
    // The whole JSON-RPC reply to one tools/call.
    std::expected<util::Json, std::string> call_tool(const std::string& name,
                                                     std::optional<util::Json> arguments) const;

    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& session_id() const { return session_id_; }

private:
    std::expected<util::Json, std::string> request(std::string_view method, util::Json params) const;

    std::string endpoint_;
    std::optional<std::string> session_id_;
    std::optional<std::string> auth_;
    std::chrono::milliseconds limit_;
    net::Client http_;
    mutable std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace nokrem::mcp
