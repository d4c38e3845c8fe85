/*
 * Reads one chat-completions stream and builds the normalised reply from its text and tool calls.
 * call_openai_with_tools posts the request, and stream_call feeds each line to
 * OpenAiStreamReader::on_line, which collects call fragments in pending_ under their index.
 * flush() turns pending calls into entries of tool_uses_, either at a finish reason or, if
 * allowed, from finish() once the body has ended. The reply is made from text_ and tool_uses_
 * only, so a call that was never flushed does not appear in it.
 */
#include "agent/stream_openai.h"

#include <limits>

#include "agent/openai_body.h"
#include "agent/reply.h"
#include "util/json.h"
#include "util/text.h"

namespace nokrem::agent {
namespace {

// A missing, fractional, too large or non-numeric index counts as 0.
std::int64_t tool_call_index(const util::Json& item) {
    auto index = item.find("index");
    if (index == item.end()) return 0;
    // Unsigned values are tested first so that the range check happens before the cast:
    // 9223372036854775808 would not fit and gives 0.
    if (index->is_number_unsigned()) {
        auto value = index->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    // A negative index such as -1 is kept and gets an entry of its own.
    if (index->is_number_integer()) return index->get<std::int64_t>();
    return 0;
}

}  // namespace

// Slashes are trimmed before the ending is tested, otherwise a base ending in "/v1/" would not
// match and would get "/v1" twice.
std::string openai_chat_url(std::string_view base_url) {
    std::string base(trim_trailing_slashes(base_url));
    return base + (base.ends_with("/v1") ? "/chat/completions" : "/v1/chat/completions");
}

std::optional<std::string> OpenAiStreamReader::on_line(std::string_view line) {
    auto data = net::sse_data(line);
    // Trimmed for the comparison because the caller strips only trailing carriage returns, so
    // blanks around the marker would still be there.
    if (!data || util::trim(*data) == "[DONE]") return std::nullopt;
    auto parsed = util::parse(*data);
    if (!parsed) return too_deep_error(parsed.error());
    if (!parsed->is_object()) return std::nullopt;
    const util::Json& payload = *parsed;

    // A failure after the 200 head (the services send {"error": {...}} as a data
    // line): the reply is incomplete, so the attempt fails and may be tried again.
    if (auto error = payload.find("error"); error != payload.end() && error->is_object())
        return in_stream_error(*data);

    auto choices = payload.find("choices");
    if (choices == payload.end() || !choices->is_array()) return std::nullopt;
    for (const auto& choice : *choices) {
        if (!choice.is_object()) continue;
        if (auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
            if (auto piece = util::get_string(*delta, "content")) {
                text_ += *piece;
                send_event(events_, event::Text{text_});
            }
            if (auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
                for (const auto& item : *calls) {
                    if (!item.is_object()) continue;
                    // The first fragment with an index creates the entry and later ones find it
                    // again, which lets parallel calls arrive interleaved.
                    PendingCall& entry = pending_[tool_call_index(item)];
                    // The id and name replace what was there, while arguments grow: {"x" followed
                    // by :1} under the same index gives {"x":1}. Later fragments may leave out id
                    // and name without losing them.
                    if (auto id = util::get_string(item, "id")) entry.id = std::move(*id);
                    if (auto function = item.find("function"); function != item.end() && function->is_object()) {
                        if (auto name = util::get_string(*function, "name")) entry.name = std::move(*name);
                        if (auto arguments = util::get_string(*function, "arguments")) entry.arguments += *arguments;
                    }
                }
            }
        }
        // Checked after the delta, so a chunk that carries both the last fragment and the finish
        // reason is flushed complete.
        if (util::get_string(choice, "finish_reason"))
            if (auto failed = flush()) return failed;
    }
    return std::nullopt;
}

// Walks the map in ascending index order, so tool uses come out by index and not by arrival. A
// failure returns before pending_ is cleared, which does no harm to the result because the error
// fails the whole call.
std::optional<std::string> OpenAiStreamReader::flush() {
    for (auto& [index, entry] : pending_) {
        // A call lacking an id or a name is left out of the reply and removed by the clear below.
        if (entry.id.empty() || entry.name.empty()) continue;
        auto input = util::parse(entry.arguments);
        if (!input && input.error().too_deep) return too_deep_error(input.error());
        // Arguments that are not valid JSON give {} as input instead of failing the call.
        tool_uses_.push_back(messages::ToolUseBlock{std::move(entry.id), std::move(entry.name),
                                                    input ? std::move(*input) : util::Json::object(), std::nullopt});
        if (options_.announce_tool_uses)
            send_event(events_, event::ToolStart{tool_uses_.back().name, tool_uses_.back().input});
    }
    // Emptied so that a second finish reason does not add the same calls again, and a reused index
    // starts with empty arguments.
    pending_.clear();
    return std::nullopt;
}

// Not const because it may flush. For example, a body that closes after a full call but without a
// finish reason still yields that call when keep_unfinished_calls is set; otherwise pending calls
// are ignored.
std::expected<util::Json, std::string> OpenAiStreamReader::finish() {
    // Calls still pending at the end count only when no finish reason flushed any.
    if (options_.keep_unfinished_calls && !pending_.empty() && tool_uses_.empty())
        if (auto failed = flush()) return std::unexpected(std::move(*failed));
    return normalised_reply(text_, tool_uses_);
}

std::expected<util::Json, std::string> call_openai_with_tools(const Agent& agent, const ModelRequest& request,
                                                              AgentEventChannel& events) {
    net::Request http;
    http.method = "POST";
    http.url = openai_chat_url(agent.base_url);
    http.headers = {{"Content-Type", "application/json"}};
    // Without a key no Authorization header is sent at all, rather than a bare "Bearer ".
    if (!agent.api_key.empty()) http.headers.emplace_back("Authorization", "Bearer " + agent.api_key);
    http.body = util::dump(build_openai_request(request));
    http.timeout = agent.http_timeout;

    OpenAiStreamReader reader(events);
    auto streamed = stream_call(*agent.http, http, net::LineTrim::TrailingCarriageReturns,
                                [&](std::string_view line) { return reader.on_line(line); });
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return reader.finish();
}

}  // namespace nokrem::agent
