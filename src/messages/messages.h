#pragma once
// The provider-neutral conversation of the agent: turns of plain text, of reply
// blocks (text and tool calls) or of tool results. Two JSON forms exist: the direct
// form (keys in declared order, for measuring sizes and the Anthropic tool list)
// and the generic form (keys in ascending byte order, for request bodies).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/json.h"

namespace nokrem::messages {

struct TextBlock {
    std::string text;
};

struct ToolUseBlock {
    std::string id;
    std::string name;
    util::Json input;
    std::optional<std::string> thought_signature;
};

using AgentContentBlock = std::variant<TextBlock, ToolUseBlock>;

struct ToolResult {
    std::string type = "tool_result";
    std::string tool_use_id;
    std::string content;
    std::optional<bool> is_error;
    std::optional<std::string> thought_signature;

    static ToolResult ok(std::string tool_use_id, std::string content);
    static ToolResult error(std::string tool_use_id, std::string content);

    // A result succeeded exactly when is_error is absent (a present false counts as failure).
    bool succeeded() const { return !is_error.has_value(); }
};

struct ToolDefinition {
    std::string name;
    std::string description;
    util::Json input_schema;
};

using MessageContent = std::variant<std::string, std::vector<AgentContentBlock>, std::vector<ToolResult>>;

struct AgentMessage {
    std::string role;  // "user" or "assistant"
    MessageContent content;

    static AgentMessage user_text(std::string text) { return {"user", std::move(text)}; }
    static AgentMessage assistant_text(std::string text) { return {"assistant", std::move(text)}; }
};

// Direct form: declared key order, optional members left out.
util::OrderedJson to_direct_json(const AgentContentBlock& block);
util::OrderedJson to_direct_json(const ToolResult& result);
util::OrderedJson to_direct_json(const ToolDefinition& definition);
util::OrderedJson to_direct_json(const MessageContent& content);

// Generic form: same members, keys in ascending byte order.
util::Json to_generic_json(const AgentContentBlock& block);
util::Json to_generic_json(const ToolResult& result);

}  // namespace nokrem::messages
