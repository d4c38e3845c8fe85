/*
 * Builds the chat-completions body from a ModelRequest. build_openai_request puts the system text
 * first and then the messages in their order. Plain text goes in as a string, or through
 * split_image_parts when it holds a marker and the options allow it; block lists go through
 * add_list_content, which can turn one message into several or none. The remaining keys follow
 * from the model's rules and from what the request has set.
 */
#include "agent/openai_body.h"

#include <cmath>

#include "llm_client/model_rules.h"
#include "util/text.h"

namespace nokrem::agent {
namespace {

using util::Json;

Json member_or_null(const Json& value, const char* key) {
    auto it = value.find(key);
    return it == value.end() ? Json(nullptr) : *it;
}

Json text_part(std::string_view text) { return Json{{"type", "text"}, {"text", text}}; }

Json image_part(std::string_view url) {
    return Json{{"type", "image_url"}, {"image_url", Json{{"url", url}, {"detail", "auto"}}}};
}

// This format carries the arguments as a string of JSON text, not as a nested object, hence the
// dump. A call without "input" gets "{}", so that the string still parses as an object.
Json tool_call(const Json& value) {
    auto input = value.find("input");
    std::string arguments = input == value.end() ? std::string("{}") : util::dump(*input);
    return Json{{"id", member_or_null(value, "id")},
                {"type", "function"},
                {"function", Json{{"name", member_or_null(value, "name")}, {"arguments", std::move(arguments)}}}};
}

// Splits one message into the shape this format needs. Each tool_result is pushed at once as a
// "tool" message of its own, while texts and calls are gathered into a single message pushed after
// them. Two results and one text therefore give three messages, with the text last wherever it
// stood in the list.
void add_list_content(Json& messages, const std::string& role, const std::vector<Json>& values) {
    std::vector<std::string> texts;
    Json calls = Json::array();
    for (const auto& value : values) {
        auto type = util::get_string(value, "type");
        if (!type) continue;
        if (*type == "tool_result") {
            // The result's error flag and signature are not part of this format.
            messages.push_back(Json{{"role", "tool"},
                                    {"tool_call_id", member_or_null(value, "tool_use_id")},
                                    {"content", member_or_null(value, "content")}});
        } else if (*type == "text") {
            if (auto text = util::get_string(value, "text")) texts.push_back(std::move(*text));
        } else if (*type == "tool_use") {
            calls.push_back(tool_call(value));
        }
    }
    // A message made only of tool results ends here; going on would add an empty message after
    // them.
    if (texts.empty() && calls.empty()) return;
    Json message{{"role", role}};
    if (texts.empty()) {
        // A message with calls but no text keeps its "content" key, as null.
        message["content"] = nullptr;
    } else {
        std::string joined;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) joined += '\n';
            joined += texts[i];
        }
        message["content"] = std::move(joined);
    }
    if (!calls.empty()) message["tool_calls"] = std::move(calls);
    messages.push_back(std::move(message));
}

}  // namespace

// Each round takes the text before a marker and the URL up to the next "]", then goes on behind
// that bracket. "a [ATTACHED_IMAGE:u] b" gives text "a", image "u" and text "b". Blank stretches
// give no part, so a text of two adjacent markers yields two images and nothing else.
Json split_image_parts(std::string_view text) {
    Json parts = Json::array();
    std::string_view rest = text;
    while (true) {
        const auto marker = rest.find(IMAGE_MARKER);
        if (marker == std::string_view::npos) break;
        auto before = util::trim(rest.substr(0, marker));
        if (!before.empty()) parts.push_back(text_part(before));
        std::string_view after = rest.substr(marker + IMAGE_MARKER.size());
        const auto close = after.find(']');
        if (close == std::string_view::npos) {
            // An unclosed marker is kept as text, exactly as written.
            parts.push_back(text_part(rest.substr(marker)));
            // Emptied so that the tail step below does not add the same text a second time.
            rest = {};
            break;
        }
        parts.push_back(image_part(util::trim(after.substr(0, close))));
        rest = after.substr(close + 1);
    }
    auto tail = util::trim(rest);
    if (!tail.empty()) parts.push_back(text_part(tail));
    return parts;
}

std::vector<Json> openai_tool_specs(const std::vector<messages::ToolDefinition>& tools) {
    std::vector<Json> out;
    out.reserve(tools.size());
    for (const auto& t : tools) {
        out.push_back(Json{
            {"type", "function"},
            {"function", Json{{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
    }
    return out;
}

Json build_openai_request(const ModelRequest& request, OpenAiBodyOptions options) {
    Json messages = Json::array();
    if (!request.system.empty()) messages.push_back(Json{{"role", "system"}, {"content", request.system}});
    for (const auto& m : request.messages) {
        if (const auto* text = std::get_if<std::string>(&m.content)) {
            // Text without a marker stays a plain string; only text with one becomes a part list.
            if (!options.image_parts || text->find(IMAGE_MARKER) == std::string::npos)
                messages.push_back(Json{{"role", m.role}, {"content", *text}});
            else
                messages.push_back(Json{{"role", m.role}, {"content", split_image_parts(*text)}});
        } else {
            add_list_content(messages, m.role, std::get<std::vector<Json>>(m.content));
        }
    }

    Json body = Json::object();
    body["model"] = request.model;
    body["messages"] = std::move(messages);
    body["stream"] = request.stream;
    body["max_tokens"] = request.max_tokens;
    if (!llm_client::uses_max_tokens_field(request.model)) body["max_completion_tokens"] = request.max_tokens;
    if (request.temperature && llm_client::supports_temperature(request.model)) {
        // Widened to 64 bits: 0.7f goes out as 0.699999988079071.
        const double t = static_cast<double>(*request.temperature);
        // JSON has no NaN or infinity, so such a temperature is sent as null.
        if (std::isfinite(t))
            body["temperature"] = t;
        else
            body["temperature"] = nullptr;
    }
    // tool_choice goes along only with a tool list, since without tools there is nothing to choose
    // from.
    if (!request.tools.empty()) {
        body["tools"] = openai_tool_specs(request.tools);
        body["tool_choice"] = "auto";
    }
    return body;
}

}  // namespace nokrem::agent
