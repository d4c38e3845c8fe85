/*
 * Reads one Messages reply from its event stream and turns the pieces into a single normalised
 * reply. call_anthropic_with_tools posts the request, and stream_call hands each line to
 * AnthropicStreamReader::on_line, which adds to the text or to the one tool use being put
 * together. A tool use passes from the current_ fields into blocks_ when its block stops, so
 * start, input pieces and stop must arrive in that order. finish() is called only after the stream
 * has ended without an error.
 */
#include "agent/stream_anthropic.h"

#include "agent/reply.h"
#include "util/json.h"

namespace nokrem::agent {
namespace {

constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// A missing id or name becomes an empty string here; an empty id later makes the block's stop
// event a no-op.
std::string string_or_empty(const util::Json& object, std::string_view key) {
    return util::get_string(object, key).value_or(std::string());
}

}  // namespace

// Returns an error text only for an "error" event or for JSON nested too deeply. Other lines that
// cannot be read or are of no interest are skipped, so one odd line does not end the reply.
std::optional<std::string> AnthropicStreamReader::on_line(std::string_view line) {
    auto data = net::sse_data(line);
    if (!data || *data == "[DONE]") return std::nullopt;
    auto parsed = util::parse(*data);
    if (!parsed) return too_deep_error(parsed.error());
    if (!parsed->is_object()) return std::nullopt;
    const util::Json& event = *parsed;
    auto type = util::get_string(event, "type");
    if (!type) return std::nullopt;

    if (*type == "content_block_start") {
        auto block = event.find("content_block");
        if (block == event.end() || !block->is_object()) return std::nullopt;
        // Text blocks need no setup because their deltas go straight to text_. A block without a
        // type is skipped here too, as an empty optional differs from "tool_use".
        if (util::get_string(*block, "type") != "tool_use") return std::nullopt;
        current_id_ = string_or_empty(*block, "id");
        current_name_ = string_or_empty(*block, "name");
        partial_input_.clear();
    } else if (*type == "content_block_delta") {
        auto delta = event.find("delta");
        if (delta == event.end() || !delta->is_object()) return std::nullopt;
        auto delta_type = util::get_string(*delta, "type");
        if (delta_type == "text_delta") {
            if (auto piece = util::get_string(*delta, "text")) {
                text_ += *piece;
                // Carries the whole text so far, not the piece: after "Hel" and "lo" the receiver
                // gets "Hel", then "Hello".
                send_event(events_, event::Text{text_});
            }
        } else if (delta_type == "input_json_delta") {
            // A piece is rarely valid JSON alone, so parsing waits for the stop event: {"pa and
            // th":"a"} join to {"path":"a"}.
            if (auto piece = util::get_string(*delta, "partial_json")) partial_input_ += *piece;
        }
    } else if (*type == "content_block_stop") {
        // Stop events come for text blocks as well; an empty id tells that no tool use is open.
        if (current_id_.empty()) return std::nullopt;
        auto input = util::parse(partial_input_);
        if (!input && input.error().too_deep) return too_deep_error(input.error());
        // Input that does not parse becomes {}, so the call is kept with no arguments.
        blocks_.push_back(messages::ToolUseBlock{std::move(current_id_), std::move(current_name_),
                                                 input ? std::move(*input) : util::Json::object(), std::nullopt});
        if (options_.announce_tool_uses) send_event(events_, event::ToolStart{blocks_.back().name, blocks_.back().input});
        // The strings were moved from, and the id must be empty again or the stop of a following
        // text block would add a second tool use.
        current_id_.clear();
        current_name_.clear();
        partial_input_.clear();
    } else if (*type == "message_stop") {
        // A later message_stop replaces this snapshot with one that also holds whatever came in
        // between.
        if (options_.reply_ends_at_message_stop) final_reply_ = build();
    } else if (*type == "error") {
        // An overload or other failure reported after the 200 head: the reply is
        // incomplete, so the attempt fails and may be tried again.
        return in_stream_error(*data);
    }
    return std::nullopt;
}

util::Json AnthropicStreamReader::build() const { return normalised_reply(text_, blocks_); }

util::Json AnthropicStreamReader::finish() const { return final_reply_ ? *final_reply_ : build(); }

std::expected<util::Json, std::string> call_anthropic_with_tools(const Agent& agent, const ModelRequest& request,
                                                                 AgentEventChannel& events) {
    net::Request http;
    http.method = "POST";
    http.url = std::string(trim_trailing_slashes(agent.base_url)) + "/v1/messages";
    http.headers = {{"Content-Type", "application/json"}, {"anthropic-version", std::string(ANTHROPIC_VERSION)}};
    // Without a key the header is left out rather than sent empty.
    if (!agent.api_key.empty()) http.headers.emplace_back("x-api-key", agent.api_key);
    http.body = anthropic_body(request);
    http.timeout = agent.http_timeout;

    AnthropicStreamReader reader(events);
    auto streamed = stream_call(*agent.http, http, net::LineTrim::TrailingCarriageReturns,
                                [&](std::string_view line) { return reader.on_line(line); });
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return reader.finish();
}

}  // namespace nokrem::agent
