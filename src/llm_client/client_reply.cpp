// The second half of a chat call: the status check, the whole reply's text, and the
// streamed reply read line by line into the caller's channel.

#include <fmt/format.h>

#include "llm_client/client.h"
#include "net/stream_reader.h"
#include "util/text.h"

namespace nokrem::llm_client {
namespace {

// A null input, another type or a missing key gives nullptr, so lookups can be nested without a
// check at each step. The result points into the value and is valid only as long as that value
// lives unchanged.
const util::Json* member(const util::Json* value, std::string_view key) {
    if (!value || !value->is_object()) return nullptr;
    auto found = value->find(key);
    return found == value->end() ? nullptr : &*found;
}

// Emptiness is tested because an empty array has no element 0 to point to.
const util::Json* first(const util::Json* value) {
    if (!value || !value->is_array() || value->empty()) return nullptr;
    return &(*value)[0];
}

// A number or a null is not converted; it counts as no text.
const std::string* string_at(const util::Json* value) { return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr; }

std::string text_or_empty(const util::Json* value) {
    const std::string* text = string_at(value);
    return text ? *text : std::string();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// A reply of another shape gives an empty string and not an error: with {"choices":[]} first()
// returns nullptr, and the outer lookups carry it through to "".
std::string whole_reply_text(ApiFormat format, const util::Json& reply) {
    switch (format) {
        case ApiFormat::Anthropic: return text_or_empty(member(first(member(&reply, "content")), "text"));
        case ApiFormat::OpenAI:
        case ApiFormat::OpenAICompatible:
            return text_or_empty(member(member(first(member(&reply, "choices")), "message"), "content"));
        case ApiFormat::OpenAIResponses: return extract_output_text(reply).value_or("");
        case ApiFormat::Google:
            return text_or_empty(member(first(member(member(first(member(&reply, "candidates")), "content"), "parts")), "text"));
        // run() turns this format away before it sends anything, so the case only completes the
        // switch.
        case ApiFormat::Minimax: return {};
    }
    return {};
}

// A Gemini stream without alt=sse is one JSON array written across lines: each line
// is read as one element once its brackets and trailing comma are gone.
std::string_view strip_array_punctuation(std::string_view line) {
    while (line.starts_with('[')) line.remove_prefix(1);
    while (line.ends_with(']')) line.remove_suffix(1);
    while (line.ends_with(',')) line.remove_suffix(1);
    // For example, "[{"a":1}," loses its bracket and then its comma and leaves {"a":1}. A line
    // that is only "," or "]" ends up empty, which handle_line skips.
    return line;
}

// State of one streamed call.
struct StreamedReply {
    ApiFormat format;
    // Held by reference: the channel has to outlive the streamed call.
    util::Channel<std::string>& sender;
    std::string text;
    std::optional<std::string> stream_error;  // an error the service reported inside a 200 stream
    // A line nested too deeply to read: the reply would be incomplete without it.
    std::optional<std::string> too_deep = std::nullopt;
    // A line the format reads as an event came: a "data: " line, or for Gemini a line
    // of a JSON array that held a JSON object.
    bool saw_event = false;

    // The whole text so far is sent each time: the pieces "Hel" and "lo" send "Hel" and then
    // "Hello". A receiver must replace what it holds, not add to it.
    void append(std::string_view piece) {
        text += piece;
        sender.send(text);  // a closed channel means nobody listens any more: keep reading
    }

    // Returns false to stop reading.
    bool handle_line(std::string_view line) {
        // Gemini lines are tried as "data: " lines first and as array elements second. The other
        // formats read only data lines and pass over the rest, such as blank or "event:" lines.
        std::string_view payload;
        if (format == ApiFormat::Google) {
            if (line.empty()) return true;
            if (auto data = net::sse_data(line)) {
                payload = *data;
                saw_event = true;
            } else {
                payload = strip_array_punctuation(line);
            }
            if (payload.empty()) return true;
        } else {
            auto data = net::sse_data(line);
            // The flag is set before the "[DONE]" test, so a stream holding nothing else ends as
            // an empty reply and not as one without events.
            saw_event = saw_event || data.has_value();
            if (!data || *data == "[DONE]") return true;
            payload = *data;
        }
        auto value = util::parse(payload);
        // For data lines the flag is already set. This matters for Gemini array lines, where only
        // a parsed object shows that a real reply is arriving.
        saw_event = saw_event || (value && value->is_object());
        // Other lines that fail to parse are skipped below; this one ends the call, because part
        // of the answer would be missing unnoticed.
        if (!value && value.error().too_deep) {
            too_deep = value.error().message;
            return false;
        }
        if (!value || !value->is_object()) return true;
        // Checked before handle_value, so an error event adds nothing to the text. Returning false
        // stops the reading, and run() reports the stored payload afterwards.
        if (reports_error(*value)) {
            stream_error = std::string(util::trim_ascii(payload));
            return false;
        }
        handle_value(*value);
        return true;
    }

    // A service that fails mid-reply says so inside the 200 stream; treating that as a
    // finished reply would pass a cut-off answer as complete.
    bool reports_error(const util::Json& value) const {
        const std::string* type = string_at(member(&value, "type"));
        switch (format) {
            case ApiFormat::Anthropic: return type && *type == "error";
            case ApiFormat::OpenAIResponses: return type && (*type == "error" || *type == "response.failed");
            default: {
                // These formats are judged by the error member and not by an event type. It has to
                // be an object, so a chunk with "error": null goes on as normal.
                const util::Json* error = member(&value, "error");
                return error && error->is_object();
            }
        }
    }

    void handle_value(const util::Json& value) {
        const std::string* type = string_at(member(&value, "type"));
        switch (format) {
            case ApiFormat::Anthropic:
                // Other event types, and deltas without a text member, add nothing to the reply.
                if (type && *type == "content_block_delta")
                    if (const std::string* piece = string_at(member(member(&value, "delta"), "text"))) append(*piece);
                break;
            case ApiFormat::OpenAI:
            case ApiFormat::OpenAICompatible:
                if (const std::string* piece = string_at(member(member(first(member(&value, "choices")), "delta"), "content")))
                    append(*piece);
                break;
            case ApiFormat::OpenAIResponses:
                if (type && *type == "response.output_text.delta") {
                    if (const std::string* piece = string_at(member(&value, "delta"))) append(*piece);
                } else if (type && *type == "response.completed") {
                    const util::Json* response = member(&value, "response");
                    auto final_text = response ? extract_output_text(*response) : std::nullopt;
                    // The closing event carries the full text and wins over the collected pieces:
                    // if they gave "Hel" and it says "Hello", the text is replaced and sent once
                    // more. An equal text is not sent twice, and an empty or missing one leaves
                    // the pieces in place.
                    if (final_text && !final_text->empty() && *final_text != text) {
                        text = *final_text;
                        sender.send(text);
                    }
                }
                break;
            case ApiFormat::Google: {
                const util::Json* parts = member(member(first(member(&value, "candidates")), "content"), "parts");
                if (!parts || !parts->is_array()) break;
                // One event can hold several parts, and each non-empty one is sent as its own
                // step: "a" and "b" at the start of a reply send "a", then "ab".
                for (const auto& part : *parts) {
                    const std::string* piece = string_at(member(&part, "text"));
                    if (piece && !piece->empty()) append(*piece);
                }
                break;
            }
            case ApiFormat::Minimax: break;
        }
    }
};

}  // namespace

// Items of other types ahead of the message are skipped, but the search ends at that first message
// even when it holds no output text. nullopt means that no text was found; both callers treat it
// like an empty one.
std::optional<std::string> extract_output_text(const util::Json& response) {
    const util::Json* output = member(&response, "output");
    if (!output || !output->is_array()) return std::nullopt;
    for (const auto& item : *output) {
        const std::string* type = string_at(member(&item, "type"));
        if (!type || *type != "message") continue;
        const util::Json* content = member(&item, "content");
        if (!content || !content->is_array()) return std::nullopt;
        for (const auto& part : *content) {
            const std::string* part_type = string_at(member(&part, "type"));
            if (part_type && *part_type == "output_text") {
                const std::string* text = string_at(member(&part, "text"));
                return text ? std::optional<std::string>(*text) : std::nullopt;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<std::string, LlmError> LlmClient::run(std::vector<ChatMessage> messages, const std::string& model,
                                                    std::uint32_t max_tokens, std::optional<float> temperature,
                                                    util::Channel<std::string>* sender) const {
    const ApiFormat format = provider.api_format;
    // Refused before a request is built, so nothing goes over the network.
    if (format == ApiFormat::Minimax) return std::unexpected(LlmError::unsupported_provider(std::string(api_format_name(format))));
    const bool stream = sender != nullptr;

    net::Request request;
    request.method = "POST";
    if (format == ApiFormat::Google) {
        request.url = gemini_url(model, stream);
        request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key}};
    } else {
        request.url = endpoint_url();
        request.headers = request_headers();
    }
    request.body = util::dump(request_body(messages, model, max_tokens, temperature, stream));
    request.strip_on_cross_host_redirect = key_header_names();

    if (!stream) {
        auto response = send_whole(request);
        if (!response) return std::unexpected(LlmError::http(response.error()));
        // The status is checked before parsing, as the body of a refusal need not be JSON. It is
        // passed on as text, with invalid UTF-8 replaced.
        if (!is_success(response->status)) return std::unexpected(LlmError::api(util::to_valid_utf8_lossy(response->body)));
        auto reply = util::parse(response->body);
        if (!reply) {
            // The transfer itself succeeded, so the decode error for a body that is not JSON is
            // filled in by hand, with the URL that was asked for.
            net::HttpError error;
            error.kind = net::HttpErrorKind::Decode;
            error.message = reply.error().message;
            error.url = request.url;
            return std::unexpected(LlmError::http(std::move(error)));
        }
        return whole_reply_text(format, *reply);
    }

    // The initialisers follow the declared field order, so a field added in the middle of the
    // struct shifts them.
    StreamedReply state{format, *sender, {}, std::nullopt, std::nullopt, false};
    net::StreamReaderOptions options;
    // strip_array_punctuation looks only at the outermost characters, so indentation around an
    // array line has to be gone by then.
    options.trim = format == ApiFormat::Google ? net::LineTrim::WhiteSpace : net::LineTrim::None;
    auto response = net::stream_lines(request, options, [&](std::string_view line) { return state.handle_line(line); });
    // The transfer and the status are checked before what handle_line recorded. Text already sent
    // into the channel stays sent when one of these checks fails, so a receiver may hold part of a
    // reply whose call returns an error.
    if (!response) return std::unexpected(LlmError::http(response.error()));
    if (!is_success(response->status)) return std::unexpected(LlmError::api(response->body));
    if (state.stream_error) return std::unexpected(LlmError::api(*state.stream_error));
    if (state.too_deep) return std::unexpected(LlmError::parse(*state.too_deep));
    // A page or a whole JSON reply where events were due would otherwise pass as an
    // empty answer.
    if (!state.saw_event) return std::unexpected(LlmError::http(net::no_events_error(request, *response)));
    // The text is a member and not a local variable, so without the move the whole reply would be
    // copied.
    return std::move(state.text);
}

}  // namespace nokrem::llm_client
