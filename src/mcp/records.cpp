/*
 * Builds the JSON form of the MCP records and the model-facing spelling of their names. A status
 * nests the form of each of its tools, so a change to the tool form shows up in both.
 */
#include <string>
#include <string_view>

#include "mcp/manager.h"
#include "util/json.h"

namespace nokrem::mcp {

const char* to_string(McpStatus status) {
    switch (status) {
        case McpStatus::Connected: return "Connected";
        case McpStatus::Disconnected: return "Disconnected";
        case McpStatus::Connecting: return "Connecting";
        case McpStatus::Error: return "Error";
    }
    // Reached only by a value outside the four enumerators.
    return "Error";
}

util::OrderedJson to_json(const McpTool& tool) {
    util::OrderedJson out = util::OrderedJson::object();
    out["server_id"] = tool.server_id;
    out["name"] = tool.name;
    out["description"] = tool.description;
    out["input_schema"] = util::ordered_copy(tool.input_schema);
    return out;
}

util::OrderedJson to_json(const McpServerStatus& status) {
    util::OrderedJson out = util::OrderedJson::object();
    out["id"] = status.id;
    out["name"] = status.name;
    out["status"] = to_string(status.status);
    // Set before the loop so that a server without tools still gets its key, with [] as value.
    out["tools"] = util::OrderedJson::array();
    for (const auto& tool : status.tools) out["tools"].push_back(to_json(tool));
    out["last_error"] = status.last_error ? util::OrderedJson(*status.last_error) : util::OrderedJson(nullptr);
    return out;
}

void to_json(util::OrderedJson& out, const McpTool& tool) { out = to_json(tool); }
void to_json(util::OrderedJson& out, const McpServerStatus& status) { out = to_json(status); }

// The mapping cannot be undone: "a-b" and "a:b" both give "a_b". execute_mcp_tool therefore
// sanitizes each candidate and compares, taking the first match.
std::string sanitize_mcp_name(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '-' || c == ':') c = '_';
    }
    return out;
}

}  // namespace nokrem::mcp
