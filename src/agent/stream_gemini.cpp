/*
 * Reads one streamGenerateContent reply and gathers its text and function calls into a normalised
 * reply. call_gemini_with_tools posts the request, and stream_call passes each line to
 * GeminiStreamReader::on_line, which walks candidates, content and parts. Text is appended to
 * text_ and calls to tool_uses_, across all lines of the stream. Unlike a format that sends
 * arguments in fragments, a call is complete in its part, so nothing is pending between lines and
 * finish() only has to assemble what was stored.
 */
#include "agent/stream_gemini.h"

#include "agent/gemini_body.h"
#include "util/json.h"
#include "util/uuid.h"

namespace nokrem::agent {

// There is no test for an end marker: a "[DONE]" line would fail to parse and be skipped like any
// other unreadable line.
std::optional<std::string> GeminiStreamReader::on_line(std::string_view line) {
    auto data = net::sse_data(line);
    if (!data) return std::nullopt;
    auto parsed = util::parse(*data);
    if (!parsed) return too_deep_error(parsed.error());
    if (!parsed->is_object()) return std::nullopt;
    const util::Json& payload = *parsed;

    // A failure after the 200 head arrives as {"error": {...}}: the reply is
    // incomplete, so the attempt fails and may be tried again.
    if (auto error = payload.find("error"); error != payload.end() && error->is_object())
        return in_stream_error(*data);

    auto candidates = payload.find("candidates");
    if (candidates == payload.end() || !candidates->is_array()) return std::nullopt;
    for (const auto& candidate : *candidates) {
        // A malformed candidate or part is passed over with continue, so its siblings on the same
        // line still count.
        if (!candidate.is_object()) continue;
        auto content = candidate.find("content");
        if (content == candidate.end() || !content->is_object()) continue;
        auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            // Empty pieces are dropped because they would only resend the same text. The function
            // call is looked up afterwards in the same part, so one part can give both text and a
            // tool use.
            if (auto piece = util::get_string(part, "text"); piece && !piece->empty()) {
                text_ += *piece;
                send_event(events_, event::Text{text_});
            }
            auto call = part.find("functionCall");
            if (call == part.end()) continue;
            util::Json block = {{"type", "tool_use"}, {"id", "fc_" + util::new_uuid_v4()}};
            // A functionCall that is not an object still yields a tool use, with an empty name and
            // {} as input.
            block["name"] = call->is_object() ? util::get_string(*call, "name").value_or("") : "";
            auto args = call->is_object() ? call->find("args") : call->end();
            // args is taken over as the JSON value it already is, with no second parse; when
            // absent, the input is {}.
            block["input"] = call->is_object() && args != call->end() ? *args : util::Json::object();
            // Taken from the part, beside functionCall and not inside it. The key is set only when
            // there is a signature.
            if (auto signature = util::get_string(part, "thoughtSignature")) block["thought_signature"] = *signature;
            // Must come before the push below, which moves block away.
            if (options_.announce_tool_uses) send_event(events_, event::ToolStart{block["name"].get<std::string>(), block["input"]});
            tool_uses_.push_back(std::move(block));
        }
    }
    return std::nullopt;
}

// Text goes first and the calls follow in order of arrival, even when a call came before some of
// the text. With neither, the result is {"content": []}.
util::Json GeminiStreamReader::finish() const {
    util::Json content = util::Json::array();
    if (!text_.empty()) content.push_back(util::Json{{"type", "text"}, {"text", text_}});
    for (const auto& block : tool_uses_) content.push_back(block);
    return util::Json{{"content", std::move(content)}};
}

std::expected<util::Json, std::string> call_gemini_with_tools(const Agent& agent, const ModelRequest& request,
                                                              AgentEventChannel& events) {
    net::Request http;
    http.method = "POST";
    // The model id goes into the path as given; the service names it that way.
    http.url = std::string(trim_trailing_slashes(agent.base_url)) + "/v1beta/models/" + request.model +
               ":streamGenerateContent?alt=sse";
    http.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", agent.api_key}};
    http.body = util::dump(build_gemini_request(request));
    http.timeout = agent.http_timeout;

    // Default options: no ToolStart events are sent from here, since the agent loop announces
    // calls as it runs them.
    GeminiStreamReader reader(events);
    auto streamed =
        stream_call(*agent.http, http, net::LineTrim::WhiteSpace, [&](std::string_view line) { return reader.on_line(line); });
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return reader.finish();
}

}  // namespace nokrem::agent
