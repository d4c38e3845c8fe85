/*
 * Sends a conversation to the Anthropic messages endpoint and returns the reply's text, either
 * streamed or in one piece. Both send methods build their request with build_request, differing in
 * the stream flag, and both check transport failure first, then the HTTP status, then the content.
 * The streaming path reads event lines as they arrive and publishes the growing text on a channel;
 * the other parses the complete body once. Unreadable stream records are mostly skipped, whereas
 * an unreadable whole reply is an error.
 */
#include "claude/claude_client.h"

#include <cmath>

#include "llm_client/client.h"
#include "llm_client/providers.h"
#include "net/stream_reader.h"
#include "util/hosted_service.h"
#include "util/text.h"

namespace nokrem::claude {
namespace {

constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// Both ends count: 200 and 299 pass, 199 and 300 do not.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Optional text member of a record: absent or null gives none; another type makes
// the record unreadable.
bool read_optional_text(const util::Json& object, std::string_view key, std::optional<std::string>& out) {
    auto found = object.find(key);
    // Here out keeps what it held, so callers pass in an empty optional.
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// delta_text stays empty when the event has no delta or its delta has no text, which differs from
// a text that is present but empty.
struct StreamEvent {
    std::string type;
    std::optional<std::string> delta_text;
};

// Reads one event record; nullopt when it is not one (wrong types).
std::optional<StreamEvent> read_stream_event(const util::Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    StreamEvent event{type->get<std::string>(), std::nullopt};
    auto delta = value.find("delta");
    if (delta != value.end() && !delta->is_null()) {
        if (!delta->is_object()) return std::nullopt;
        std::optional<std::string> delta_type;
        // The value of delta_type is not used; reading it rejects a record whose delta has, say, a
        // number as its type.
        if (!read_optional_text(*delta, "type", delta_type)) return std::nullopt;
        if (!read_optional_text(*delta, "text", event.delta_text)) return std::nullopt;
    }
    return event;
}

// The joined texts of a whole reply; nullopt when the body is not a reply record.
std::optional<std::string> read_reply_text(std::string_view body) {
    auto value = util::parse_strict(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto content = value->find("content");
    if (content == value->end() || !content->is_array()) return std::nullopt;
    // Blocks without text add nothing: "Hel", a block with no text, then "lo" give "Hello". An
    // empty content array gives an empty string, which is a valid reply and not nullopt.
    std::string text;
    for (const auto& block : *content) {
        if (!block.is_object()) return std::nullopt;
        auto type = block.find("type");
        if (type == block.end() || !type->is_string()) return std::nullopt;
        std::optional<std::string> piece;
        if (!read_optional_text(block, "text", piece)) return std::nullopt;
        if (piece) text += *piece;
    }
    return text;
}

// The base URL and key are read from the client on each call, so a changed field takes effect with
// the next request.
net::Request build_request(const ClaudeClient& client, const std::vector<ChatMessage>& messages, const std::string& model,
                           std::uint32_t max_tokens, std::optional<float> temperature, bool stream) {
    net::Request request;
    request.method = "POST";
    request.url = client.endpoint_url();
    request.headers = {{"Content-Type", "application/json"},
                       {"x-api-key", client.api_key},
                       {"anthropic-version", std::string(ANTHROPIC_VERSION)}};
    request.body = util::dump(claude_request_body(messages, model, max_tokens, temperature, stream));
    // Names the headers to drop when a redirect leads to another host, so the key stays with the
    // host it was meant for.
    request.strip_on_cross_host_redirect = llm_client::key_header_names();
    return request;
}

}  // namespace

ClaudeClient ClaudeClient::create(std::string api_key, std::optional<std::string> base_url) {
    // The default applies when no base URL is given at all; an empty string is kept and left to
    // effective_base_url.
    return ClaudeClient{std::move(api_key), base_url ? std::move(*base_url) : std::string(llm_client::ANTHROPIC_BASE_URL)};
}

std::string ClaudeClient::endpoint_url() const { return util::effective_base_url(base_url) + "/v1/messages"; }

// The ordered type writes members as inserted: model, max_tokens, messages, stream, then
// temperature, which is left out entirely when not set.
util::OrderedJson claude_request_body(const std::vector<ChatMessage>& messages, const std::string& model,
                                      std::uint32_t max_tokens, std::optional<float> temperature, bool stream) {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& message : messages) list.push_back(llm_client::to_record_json(message));
    util::OrderedJson body{{"model", model}, {"max_tokens", max_tokens}, {"messages", std::move(list)}, {"stream", stream}};
    if (temperature) {
        // JSON has no NaN or infinity, so those become null. A finite value goes through
        // f32_shortest because a float simply widened to double would turn 0.7 into
        // 0.699999988079071.
        if (std::isfinite(*temperature))
            body["temperature"] = util::f32_shortest(*temperature);
        else
            body["temperature"] = nullptr;
    }
    return body;
}

// The channel receives the whole text so far, not the new piece: deltas "Hel" and "lo" send "Hel"
// and then "Hello". A receiver should replace what it shows, not append. Text already sent is not
// withdrawn if the call later ends in an error.
std::expected<std::string, ClaudeError> ClaudeClient::send_message_stream(std::vector<ChatMessage> messages, const std::string& model,
                                                                          std::uint32_t max_tokens, std::optional<float> temperature,
                                                                          util::Channel<std::string>& sender) const {
    const net::Request request = build_request(*this, messages, model, max_tokens, temperature, true);
    std::string text;
    std::optional<std::string> stream_error;
    std::optional<std::string> too_deep;  // a line nested too deeply to read leaves the reply incomplete
    bool saw_event = false;
    auto on_line = [&](std::string_view line) {
        auto data = net::sse_data(line);
        // Set before the data is parsed, so "[DONE]" or an unreadable record also proves that the
        // server answered with events.
        saw_event = saw_event || data.has_value();
        if (!data || *data == "[DONE]") return true;
        auto value = util::parse_strict(*data);
        if (!value && value.error().too_deep) {
            too_deep = value.error().message;
            return false;
        }
        if (!value) return true;  // not JSON, or a key given twice: not an event record
        auto event = read_stream_event(*value);
        if (!event) return true;
        // An error event inside the 200 stream means the reply is cut off: say so
        // instead of passing the partial text as the whole answer.
        if (event->type == "error") {
            // Keeps the event's whole JSON text, not just a message inside it, and copies it
            // because the line is a view.
            stream_error = std::string(util::trim_ascii(*data));
            return false;
        }
        // Other event types, and deltas without text, are passed over and the stream goes on.
        if (event->type == "content_block_delta" && event->delta_text) {
            text += *event->delta_text;
            sender.send(text);
        }
        return true;
    };
    auto response = net::stream_lines(request, {net::LineTrim::None}, on_line);
    if (!response) return std::unexpected(ClaudeError::http(response.error()));
    // Checked before the stream's own findings, so a failed status is reported with its response
    // body and not as a missing event.
    if (!is_success(response->status)) return std::unexpected(ClaudeError::api(response->body));
    if (stream_error) return std::unexpected(ClaudeError::api(*stream_error));
    if (too_deep) return std::unexpected(ClaudeError::parse(*too_deep));
    // A page or a whole JSON reply where events were due would otherwise pass as an
    // empty answer.
    if (!saw_event) return std::unexpected(ClaudeError::http(net::no_events_error(request, *response)));
    return text;
}

std::expected<std::string, ClaudeError> ClaudeClient::send_message(std::vector<ChatMessage> messages, const std::string& model,
                                                                   std::uint32_t max_tokens, std::optional<float> temperature) const {
    const net::Request request = build_request(*this, messages, model, max_tokens, temperature, false);
    auto response = llm_client::send_whole(request);
    if (!response) return std::unexpected(ClaudeError::http(response.error()));
    // The body may hold any bytes, so it is made valid UTF-8 before it becomes error text.
    if (!is_success(response->status)) return std::unexpected(ClaudeError::api(util::to_valid_utf8_lossy(response->body)));
    auto text = read_reply_text(response->body);
    // A success status with an unreadable body is reported as a decode failure carrying the
    // request's URL, which keeps it apart from an empty answer.
    if (!text) {
        net::HttpError error;
        error.kind = net::HttpErrorKind::Decode;
        error.message = "the reply is not a message";
        error.url = request.url;
        return std::unexpected(ClaudeError::http(std::move(error)));
    }
    return *text;
}

}  // namespace nokrem::claude
