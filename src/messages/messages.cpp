/*
 * Builds tool results and turns conversation parts into the two JSON forms. Each variant is taken
 * apart with std::visit, and message content hands its list elements to the block and result
 * overloads. The direct and generic functions spell out their members separately, so a new member
 * has to be added to both.
 */
#include "messages/messages.h"

namespace nokrem::messages {
namespace {

// Merges several lambdas into one visitor by inheriting their call operators. A variant
// alternative that no lambda accepts stops the build, so a new block kind cannot be forgotten
// here.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace

// The values are positional and must follow the field order of ToolResult. Leaving is_error empty
// is what makes succeeded() true.
ToolResult ToolResult::ok(std::string tool_use_id, std::string content) {
    return ToolResult{"tool_result", std::move(tool_use_id), std::move(content), std::nullopt, std::nullopt};
}

ToolResult ToolResult::error(std::string tool_use_id, std::string content) {
    return ToolResult{"tool_result", std::move(tool_use_id), std::move(content), true, std::nullopt};
}

// The order of the assignments is the key order of the output, so moving a line changes the text.
// The value starts as null and becomes an object at the first key.
util::OrderedJson to_direct_json(const AgentContentBlock& block) {
    return std::visit(Overloaded{
                          [](const TextBlock& b) {
                              util::OrderedJson out;
                              out["type"] = "text";
                              out["text"] = b.text;
                              return out;
                          },
                          [](const ToolUseBlock& b) {
                              util::OrderedJson out;
                              out["type"] = "tool_use";
                              out["id"] = b.id;
                              out["name"] = b.name;
                              out["input"] = util::ordered_copy(b.input);
                              if (b.thought_signature) out["thought_signature"] = *b.thought_signature;
                              return out;
                          },
                      },
                      block);
}

// For example, ok("t1", "done") gives type, tool_use_id and content in that order; error("t1",
// "done") adds "is_error": true at the end.
util::OrderedJson to_direct_json(const ToolResult& result) {
    util::OrderedJson out;
    out["type"] = result.type;
    out["tool_use_id"] = result.tool_use_id;
    out["content"] = result.content;
    if (result.is_error) out["is_error"] = *result.is_error;
    if (result.thought_signature) out["thought_signature"] = *result.thought_signature;
    return out;
}

util::OrderedJson to_direct_json(const ToolDefinition& definition) {
    util::OrderedJson out;
    out["name"] = definition.name;
    out["description"] = definition.description;
    out["input_schema"] = util::ordered_copy(definition.input_schema);
    return out;
}

// The alternative held decides the JSON shape: plain text becomes a string, both list kinds become
// an array.
util::OrderedJson to_direct_json(const MessageContent& content) {
    return std::visit(Overloaded{
                          [](const std::string& text) { return util::OrderedJson(text); },
                          [](const std::vector<AgentContentBlock>& blocks) {
                              // Starting from an array makes an empty list come out as [] instead
                              // of null.
                              util::OrderedJson out = util::OrderedJson::array();
                              for (const auto& b : blocks) out.push_back(to_direct_json(b));
                              return out;
                          },
                          [](const std::vector<ToolResult>& results) {
                              util::OrderedJson out = util::OrderedJson::array();
                              for (const auto& r : results) out.push_back(to_direct_json(r));
                              return out;
                          },
                      },
                      content);
}

util::Json to_generic_json(const AgentContentBlock& block) {
    return std::visit(Overloaded{
                          [](const TextBlock& b) { return util::Json{{"type", "text"}, {"text", b.text}}; },
                          [](const ToolUseBlock& b) {
                              util::Json out{{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", b.input}};
                              if (b.thought_signature) out["thought_signature"] = *b.thought_signature;
                              return out;
                          },
                      },
                      block);
}

// Insertion order has no effect here, since the generic form sorts its keys: ok("t1", "done")
// comes out as content, tool_use_id, type.
util::Json to_generic_json(const ToolResult& result) {
    util::Json out{{"type", result.type}, {"tool_use_id", result.tool_use_id}, {"content", result.content}};
    if (result.is_error) out["is_error"] = *result.is_error;
    if (result.thought_signature) out["thought_signature"] = *result.thought_signature;
    return out;
}

}  // namespace nokrem::messages
