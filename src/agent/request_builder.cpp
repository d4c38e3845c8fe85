/*
 * Assembles the request for one model turn and writes it as JSON for the Anthropic format.
 * build_model_request gathers the tools, trims a copy of the conversation and converts it into
 * messages whose content is either a string or a list of generic JSON values. to_json turns such a
 * request into an ordered record, while anthropic_body writes the text directly. Both use the same
 * key order and the same rules for leaving keys out, so a change to one needs the matching change
 * in the other.
 */
#include "agent/request_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "agent/trimming.h"
#include "mcp/manager.h"
#include "tools/definitions.h"

namespace nokrem::agent {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the one matching the held
// type. A variant alternative that no lambda accepts is a compile error.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// The generic forms of messages.h, but moving the texts instead of copying them:
// the trimmed copy is thrown away right after conversion.
util::Json generic_json(messages::ToolResult&& result) {
    util::Json out = util::Json::object();
    out["type"] = std::move(result.type);
    out["tool_use_id"] = std::move(result.tool_use_id);
    out["content"] = std::move(result.content);
    // Unset optional members are left out rather than written as null, here and for the
    // signatures.
    if (result.is_error) out["is_error"] = *result.is_error;
    if (result.thought_signature) out["thought_signature"] = std::move(*result.thought_signature);
    return out;
}

util::Json generic_json(messages::AgentContentBlock&& block) {
    util::Json out = util::Json::object();
    if (auto* text = std::get_if<messages::TextBlock>(&block)) {
        out["type"] = "text";
        out["text"] = std::move(text->text);
        return out;
    }
    // Whatever is not a TextBlock is taken to be a ToolUseBlock. If the variant gains another
    // block type, std::get throws here until a branch is added for it.
    auto& call = std::get<messages::ToolUseBlock>(block);
    out["type"] = "tool_use";
    out["id"] = std::move(call.id);
    out["name"] = std::move(call.name);
    out["input"] = std::move(call.input);
    if (call.thought_signature) out["thought_signature"] = std::move(*call.thought_signature);
    return out;
}

// Reduces three content forms to two. Text stays a string, while content blocks and tool results
// both become lists of JSON values, which later code tells apart by their "type" key.
RequestContent request_content(messages::MessageContent&& content) {
    return std::visit(Overloaded{
                          [](std::string&& text) { return RequestContent(std::move(text)); },
                          [](std::vector<messages::AgentContentBlock>&& blocks) {
                              std::vector<util::Json> values;
                              values.reserve(blocks.size());
                              for (auto& b : blocks) values.push_back(generic_json(std::move(b)));
                              return RequestContent(std::move(values));
                          },
                          [](std::vector<messages::ToolResult>&& results) {
                              std::vector<util::Json> values;
                              values.reserve(results.size());
                              for (auto& r : results) values.push_back(generic_json(std::move(r)));
                              return RequestContent(std::move(values));
                          },
                      },
                      std::move(content));
}

std::vector<messages::ToolDefinition> mcp_tool_definitions(const mcp::McpManager& manager) {
    auto statuses = manager.get_statuses();
    // The manager's map has no defined order; by id keeps the tool list stable
    // from one turn to the next.
    std::ranges::stable_sort(statuses, {}, &mcp::McpServerStatus::id);
    std::vector<messages::ToolDefinition> out;
    for (const auto& status : statuses) {
        // Servers in any other state are passed over, so the model is offered tools of connected
        // servers only.
        if (status.status != mcp::McpStatus::Connected) continue;
        for (const auto& tool : status.tools) out.push_back(mcp_tool_definition(status.id, status.name, tool));
    }
    return out;
}

}  // namespace

// The ordered JSON type keeps keys as they are inserted, so the order of the assignments below is
// the order in the output.
util::OrderedJson to_json(const ModelRequest& request) {
    util::OrderedJson out;
    out["model"] = request.model;
    out["max_tokens"] = request.max_tokens;
    out["system"] = request.system;
    util::OrderedJson messages = util::OrderedJson::array();
    for (const auto& m : request.messages) {
        util::OrderedJson message;
        message["role"] = m.role;
        std::visit(Overloaded{
                       [&](const std::string& text) { message["content"] = text; },
                       [&](const std::vector<util::Json>& values) {
                           util::OrderedJson list = util::OrderedJson::array();
                           // Converted from generic values, so their keys stay in ascending order.
                           for (const auto& v : values) list.push_back(util::OrderedJson(v));
                           message["content"] = std::move(list);
                       },
                   },
                   m.content);
        messages.push_back(std::move(message));
    }
    out["messages"] = std::move(messages);
    // Without tools the key is absent, not an empty list.
    if (!request.tools.empty()) {
        util::OrderedJson tools = util::OrderedJson::array();
        for (const auto& t : request.tools) tools.push_back(to_direct_json(t));
        out["tools"] = std::move(tools);
    }
    if (request.temperature) {
        const float t = *request.temperature;
        // JSON cannot hold NaN or infinity, so those become null. Finite values go through
        // f32_shortest, not through the plain widening to double that the OpenAI body uses.
        if (std::isfinite(t))
            out["temperature"] = util::f32_shortest(t);
        else
            out["temperature"] = nullptr;
    }
    out["stream"] = request.stream;
    return out;
}

// Appends to one string, so the conversation is not first copied into a second JSON tree. Braces,
// commas and key names are written by hand here, which makes two rules matter: each text value has
// to go through dump_string_to to be quoted and escaped, and each optional key brings its own
// leading comma.
std::string anthropic_body(const ModelRequest& request) {
    std::string out = R"({"model":)";
    util::dump_string_to(out, request.model);
    out += R"(,"max_tokens":)";
    out += std::to_string(request.max_tokens);
    out += R"(,"system":)";
    util::dump_string_to(out, request.system);
    out += R"(,"messages":[)";
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const auto& m = request.messages[i];
        if (i) out += ',';
        out += R"({"role":)";
        util::dump_string_to(out, m.role);
        out += R"(,"content":)";
        std::visit(Overloaded{
                       [&](const std::string& text) { util::dump_string_to(out, text); },
                       [&](const std::vector<util::Json>& values) {
                           // Generic values: written with their keys in ascending order, as
                           // the record form holds them.
                           out += '[';
                           for (std::size_t j = 0; j < values.size(); ++j) {
                               if (j) out += ',';
                               util::dump_to(out, values[j]);
                           }
                           out += ']';
                       },
                   },
                   m.content);
        out += '}';
    }
    out += ']';
    if (!request.tools.empty()) {
        out += R"(,"tools":[)";
        for (std::size_t i = 0; i < request.tools.size(); ++i) {
            if (i) out += ',';
            out += util::dump(to_direct_json(request.tools[i]));
        }
        out += ']';
    }
    if (request.temperature) {
        const float t = *request.temperature;
        out += R"(,"temperature":)";
        out += std::isfinite(t) ? util::dump(util::Json(util::f32_shortest(t))) : "null";
    }
    // Comes last because both literals also close the object; a new key has to be written before
    // this line.
    out += request.stream ? R"(,"stream":true})" : R"(,"stream":false})";
    return out;
}

ModelRequest MessageBuilder::build_model_request(const std::vector<messages::AgentMessage>& conversation) const {
    std::vector<messages::ToolDefinition> tools = tools::built_in_tool_definitions(config.tools);
    // A null manager is allowed and leaves just the built-in tools. MCP tools are appended behind
    // them, so the built-in ones keep their places when servers come and go.
    if (mcp_manager) {
        auto mcp_tools = mcp_tool_definitions(*mcp_manager);
        std::ranges::move(mcp_tools, std::back_inserter(tools));
    }
    ModelRequest request;
    request.model = model;
    request.max_tokens = max_tokens;
    request.system = config.system_prompt;
    // The trimmed copy is a temporary, so the overload that moves is chosen: its texts are moved
    // into the request and the caller's conversation stays as it was.
    request.messages = to_request_messages(trimmed_copy(conversation));
    request.tools = std::move(tools);
    request.temperature = temperature;
    request.stream = true;
    return request;
}

// The tool's name is made from the server's id, while the description shows the server's name.
// With id "s1" and tool "read", and if sanitizing changes neither, the model sees "mcp_s1_read".
messages::ToolDefinition mcp_tool_definition(std::string_view server_id, std::string_view server_name,
                                             const mcp::McpTool& tool) {
    return messages::ToolDefinition{
        fmt::format("mcp_{}_{}", mcp::sanitize_mcp_name(server_id), mcp::sanitize_mcp_name(tool.name)),
        fmt::format("{} (MCP tool from server '{}')", tool.description, server_name),
        tool.input_schema,
    };
}

// Copies the messages and passes the copy to the overload that moves, so one conversion serves
// both. The explicit vector is needed: passing messages itself would select this same overload
// again and recurse without end.
std::vector<RequestMessage> to_request_messages(const std::vector<messages::AgentMessage>& messages) {
    return to_request_messages(std::vector<messages::AgentMessage>(messages));
}

std::vector<RequestMessage> to_request_messages(std::vector<messages::AgentMessage>&& messages) {
    std::vector<RequestMessage> out;
    out.reserve(messages.size());
    // Role and content are moved out, so the source messages are not to be read after this loop.
    for (auto& m : messages) out.push_back(RequestMessage{std::move(m.role), request_content(std::move(m.content))});
    return out;
}

}  // namespace nokrem::agent
