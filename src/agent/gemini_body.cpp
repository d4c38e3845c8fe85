/*
 * Converts a ModelRequest into the JSON body Gemini expects, in two passes over the messages.
 * record_calls first indexes the tool calls by id; build_gemini_request then converts the messages
 * in order and uses that index to name the function each tool result answers. Plain text becomes a
 * single part, a block list becomes one part per known block, and blocks of other types are
 * dropped.
 */
#include "agent/gemini_body.h"

#include <map>
#include <optional>

namespace nokrem::agent {
namespace {

using util::Json;

struct RecordedCall {
    std::optional<std::string> name;
    std::optional<std::string> thought_signature;
};

// Gemini answers a call by function name, not by id: remember every call's name
// (and signature) under its id.
std::map<std::string, RecordedCall> record_calls(const ModelRequest& request) {
    std::map<std::string, RecordedCall> calls;
    for (const auto& m : request.messages) {
        const auto* values = std::get_if<std::vector<Json>>(&m.content);
        if (!values) continue;
        for (const auto& value : *values) {
            if (util::get_string(value, "type") != "tool_use") continue;
            auto id = util::get_string(value, "id");
            if (!id) continue;
            // Plain assignment, so the later call wins when an id occurs twice. A call without a
            // name is recorded as well, which keeps its signature available to the result.
            calls[*id] = RecordedCall{util::get_string(value, "name"), util::get_string(value, "thought_signature")};
        }
    }
    return calls;
}

Json member_or_null(const Json& value, const char* key) {
    auto it = value.find(key);
    return it == value.end() ? Json(nullptr) : *it;
}

}  // namespace

std::vector<Json> gemini_function_declarations(const std::vector<messages::ToolDefinition>& tools) {
    std::vector<Json> out;
    out.reserve(tools.size());
    for (const auto& t : tools)
        out.push_back(Json{{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}});
    return out;
}

Json build_gemini_request(const ModelRequest& request) {
    // Must be complete before the loop below: a result carries only the call's id, and the name it
    // needs stands in another block.
    const auto calls = record_calls(request);
    Json contents = Json::array();
    for (const auto& m : request.messages) {
        const std::string role = m.role == "assistant" ? "model" : m.role;
        if (const auto* text = std::get_if<std::string>(&m.content)) {
            contents.push_back(Json{{"role", role}, {"parts", Json::array({Json{{"text", *text}}})}});
            continue;
        }
        Json parts = Json::array();
        for (const auto& value : std::get<std::vector<Json>>(m.content)) {
            auto type = util::get_string(value, "type");
            if (!type) continue;
            if (*type == "tool_result") {
                // Stays "unknown" when the result has no tool_use_id, when no call is recorded
                // under that id, or when the recorded call has no name. The result is sent in all
                // three cases.
                std::string name = "unknown";
                std::optional<std::string> signature;
                if (auto id = util::get_string(value, "tool_use_id")) {
                    if (auto it = calls.find(*id); it != calls.end()) {
                        if (it->second.name) name = *it->second.name;
                        signature = it->second.thought_signature;
                    }
                }
                // Gemini takes the response as an object, so the result's content is wrapped under
                // a "content" key. A result without content sends null there.
                Json part{{"functionResponse",
                           Json{{"name", std::move(name)},
                                {"response", Json{{"content", member_or_null(value, "content")}}}}}};
                if (signature) part["thoughtSignature"] = *signature;
                parts.push_back(std::move(part));
            } else if (*type == "tool_use") {
                Json part{{"functionCall",
                           Json{{"name", member_or_null(value, "name")}, {"args", member_or_null(value, "input")}}}};
                if (auto signature = util::get_string(value, "thought_signature")) part["thoughtSignature"] = *signature;
                parts.push_back(std::move(part));
            } else if (*type == "text") {
                if (auto text = util::get_string(value, "text")) parts.push_back(Json{{"text", std::move(*text)}});
            }
        }
        // A message whose blocks were all skipped is left out, so contents holds no entry with an
        // empty parts list.
        if (!parts.empty()) contents.push_back(Json{{"role", role}, {"parts", std::move(parts)}});
    }

    Json body = Json::object();
    body["contents"] = std::move(contents);
    body["generationConfig"] = Json{{"maxOutputTokens", request.max_tokens}};
    if (!request.system.empty())
        body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", request.system}}})}};
    if (!request.tools.empty())
        body["tools"] = Json::array({Json{{"functionDeclarations", gemini_function_declarations(request.tools)}}});
    return body;
}

}  // namespace nokrem::agent
