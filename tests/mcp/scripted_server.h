#pragma once
// Scripts the loopback fake as an MCP server: each method gets a reply maker; the
// defaults answer like a well-behaved server (one JSON body, the request's id, a
// session id, 202 for the notification, two tools).

#include <functional>
#include <string>

#include "store/records.h"
#include "support/fake_mcp.h"
#include "util/json.h"

namespace nokrem::test {

using ReplyMaker = std::function<FakeMcpReply(const util::Json& message)>;

inline unsigned long long request_id(const util::Json& message) {
    return message.contains("id") && message["id"].is_number_unsigned() ? message["id"].get<unsigned long long>() : 0;
}

struct McpScript {
    ReplyMaker initialize = [](const util::Json& m) {
        return FakeMcpReply::json(
            jsonrpc_result(request_id(m), R"({"capabilities":{},"protocolVersion":"2024-11-05","serverInfo":{"name":"fake","version":"1"}})"),
            {{"Mcp-Session-Id", "session-1"}});
    };
    ReplyMaker notification = [](const util::Json&) {
        FakeMcpReply reply;
        reply.status = 202;
        return reply;
    };
    ReplyMaker list = [](const util::Json& m) {
        return FakeMcpReply::json(jsonrpc_result(
            request_id(m),
            R"({"tools":[{"name":"alpha","description":"First","inputSchema":{"type":"object"}},{"name":"beta","description":"Second","inputSchema":{"type":"object"}}]})"));
    };
    ReplyMaker call = [](const util::Json& m) {
        return FakeMcpReply::json(jsonrpc_result(request_id(m), R"({"content":[{"type":"text","text":"done"}]})"));
    };
    // Anything else (the token endpoint, a stray path).
    std::function<FakeMcpReply(const FakeMcpRequest&)> other = [](const FakeMcpRequest&) {
        FakeMcpReply reply;
        reply.status = 404;
        return reply;
    };
};

// A tools/list reply offering `tools_json` (a JSON array of tools).
inline ReplyMaker tools_reply(std::string tools_json) {
    return [tools_json = std::move(tools_json)](const util::Json& m) {
        return FakeMcpReply::json(jsonrpc_result(request_id(m), R"({"tools":)" + tools_json + "}"));
    };
}

// An enabled saved server "Server <id>" at `url`.
inline store::MCPServerConfig server_record(const std::string& id, const std::string& url) {
    store::MCPServerConfig config;
    config.id = id;
    config.name = "Server " + id;
    config.server_url = url;
    config.enabled = true;
    return config;
}

inline FakeMcp::Handler scripted(McpScript script) {
    return [script = std::move(script)](const FakeMcpRequest& request) {
        auto message = util::parse(request.body);
        if (!request.target.ends_with("/mcp") || !message || !message->is_object()) return script.other(request);
        const auto method = util::get_string(*message, "method").value_or("");
        if (method == "initialize") return script.initialize(*message);
        if (method == "notifications/initialized") return script.notification(*message);
        if (method == "tools/list") return script.list(*message);
        if (method == "tools/call") return script.call(*message);
        return script.other(request);
    };
}

// The requests of one method, in arrival order.
inline std::vector<FakeMcpRequest> requests_of(const FakeMcp& fake, const std::string& method) {
    std::vector<FakeMcpRequest> out;
    for (auto& request : fake.requests()) {
        auto message = util::parse(request.body);
        if (message && message->is_object() && util::get_string(*message, "method") == method) out.push_back(request);
    }
    return out;
}

}  // namespace nokrem::test
