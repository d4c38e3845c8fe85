/*
 * Writes and reads the reply form that the providers' calls share. normalised_reply builds it from
 * the text and the finished calls, and parse_content_blocks takes it apart again, collecting text
 * and calls separately. The order of calls is kept, but not where a text stood between them.
 */
#include "agent/reply.h"

namespace nokrem::agent {

std::expected<ParsedReply, std::string> parse_content_blocks(const util::Json& reply) {
    if (!reply.is_object()) return std::unexpected(std::string(MISSING_CONTENT_ERROR));
    auto content = reply.find("content");
    if (content == reply.end() || !content->is_array()) return std::unexpected(std::string(MISSING_CONTENT_ERROR));

    ParsedReply out;
    for (const auto& element : *content) {
        auto type = util::get_string(element, "type");
        if (!type) continue;
        if (*type == "text") {
            if (auto text = util::get_string(element, "text")) out.text += *text;
        } else if (*type == "tool_use") {
            messages::ToolUseBlock call;
            // A missing id or name becomes an empty string and a missing input an empty object, so
            // an incomplete call still reaches the caller.
            call.id = util::get_string(element, "id").value_or("");
            call.name = util::get_string(element, "name").value_or("");
            auto input = element.find("input");
            call.input = input == element.end() ? util::Json::object() : *input;
            call.thought_signature = util::get_string(element, "thought_signature");
            out.tool_uses.push_back(std::move(call));
        }
    }
    return out;
}

util::Json normalised_reply(std::string_view text, const std::vector<messages::ToolUseBlock>& tool_uses) {
    util::Json content = util::Json::array();
    if (!text.empty()) content.push_back(util::Json{{"type", "text"}, {"text", text}});
    for (const auto& call : tool_uses) content.push_back(to_generic_json(messages::AgentContentBlock(call)));
    return util::Json{{"content", std::move(content)}};
}

}  // namespace nokrem::agent
