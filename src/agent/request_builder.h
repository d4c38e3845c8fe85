#pragma once
// One provider-neutral model call with tools, built fresh for every turn from the
// conversation: the trimmed history in request form, the enabled built-in tools
// followed by the connected MCP servers' tools. Its JSON form is the Anthropic
// Messages body; openai_body.h and gemini_body.h translate it for the other formats.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/config.h"
#include "messages/messages.h"
#include "util/json.h"

namespace nokrem::mcp {
class McpManager;
struct McpTool;
}  // namespace nokrem::mcp

namespace nokrem::agent {

// A text, or the generic JSON values of a message's blocks or tool results.
using RequestContent = std::variant<std::string, std::vector<util::Json>>;

struct RequestMessage {
    std::string role;
    RequestContent content;
};

struct ModelRequest {
    std::string model;
    std::uint32_t max_tokens = 0;
    std::string system;
    std::vector<RequestMessage> messages;
    std::vector<messages::ToolDefinition> tools;
    std::optional<float> temperature;
    bool stream = true;
};

// The Anthropic body: keys in declared order, "tools" left out when empty,
// "temperature" left out when absent and written in its shortest f32 form.
util::OrderedJson to_json(const ModelRequest& request);

// The same body as text, util::dump(to_json(request)) byte for byte, written
// straight from the request: a long history is not copied into a JSON tree first.
std::string anthropic_body(const ModelRequest& request);

// What request assembly reads; filled once per agent (or per chat-with-tools call)
// and not changed afterwards.
struct MessageBuilder {
    AgentConfig config;
    std::string model;
    std::optional<float> temperature;
    std::shared_ptr<mcp::McpManager> mcp_manager;  // null: built-in tools only
    std::uint32_t max_tokens = 0;

    // Never changes `conversation`; trimming works on a copy. May block briefly on
    // the MCP manager's status lock.
    ModelRequest build_model_request(const std::vector<messages::AgentMessage>& conversation) const;
};

// "mcp_<server id>_<tool name>" with "-" and ":" turned into "_"; the description
// names the server's display name.
messages::ToolDefinition mcp_tool_definition(std::string_view server_id, std::string_view server_name,
                                             const mcp::McpTool& tool);

// Text stays text; blocks and tool results become their generic JSON values.
std::vector<RequestMessage> to_request_messages(const std::vector<messages::AgentMessage>& messages);
std::vector<RequestMessage> to_request_messages(std::vector<messages::AgentMessage>&& messages);

}  // namespace nokrem::agent
