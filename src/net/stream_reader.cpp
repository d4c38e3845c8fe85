#include "net/stream_reader.h"

#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace nokrem::net {
namespace {

constexpr std::string_view NO_EVENTS = "the reply held no events ({}, {})";
// What no_events_text shows of a header or a body start, in bytes.
constexpr std::size_t SHOWN_BYTES = 80;

// Outside text made fit for one line of an error message: valid UTF-8, every run of
// ASCII white space and control characters one blank, no blank at either end, cut
// at a character boundary to SHOWN_BYTES with "…" when longer.
std::string one_short_line(std::string_view raw) {
    const std::string text = util::to_valid_utf8_lossy(raw);
    std::string out;
    bool blank = false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    if (out.size() <= SHOWN_BYTES) return out;
    return std::string(util::cut_to_char_boundary(out, SHOWN_BYTES)) + "\u2026";
}

std::string_view trim_line(std::string_view line, LineTrim trim) {
    switch (trim) {
        case LineTrim::None: return line;
        case LineTrim::TrailingCarriageReturns:
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return line;
        case LineTrim::WhiteSpace: return util::trim(line);
    }
    return line;
}

}  // namespace

bool LineReader::feed(std::string_view chunk, const LineHandler& on_line) {
    if (stopped_) return false;
    std::size_t scan_from = buffer_.size();
    decoder_.feed(chunk, buffer_);
    // Only a piece that takes the buffer past the limit can complete a line past it.
    const bool may_hold_long_line = buffer_.size() > options_.max_line;
    while (true) {
        const char* found = static_cast<const char*>(std::memchr(buffer_.data() + scan_from, '\n', buffer_.size() - scan_from));
        if (!found) break;
        std::size_t end = static_cast<std::size_t>(found - buffer_.data());
        if (may_hold_long_line && end - start_ > options_.max_line) break;
        const bool go_on = on_line(trim_line(std::string_view(buffer_).substr(start_, end - start_), options_.trim));
        start_ = end + 1;
        scan_from = start_;
        if (!go_on) {
            stopped_ = true;
            break;
        }
    }
    if (!stopped_ && buffer_.size() - start_ > options_.max_line) {
        // Whether its end has come or not, such a line is never handed on; what it
        // took is given back at once.
        line_too_long_ = stopped_ = true;
        std::string().swap(buffer_);
        start_ = 0;
        return false;
    }
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return !stopped_;
}

std::string no_events_text(const Response& reply) {
    const auto type = reply.header("Content-Type");
    const std::string shown_type = type ? fmt::format("Content-Type \"{}\"", one_short_line(*type)) : "no Content-Type";
    const std::string start = one_short_line(reply.body_start);
    if (start.empty()) return fmt::format(fmt::runtime(NO_EVENTS), shown_type, "empty body");
    return fmt::format(fmt::runtime(NO_EVENTS), shown_type, fmt::format("body \"{}\"", start));
}

HttpError no_events_error(const Request& request, const Response& reply) {
    HttpError error;
    error.kind = HttpErrorKind::Decode;
    error.detail = no_events_text(reply);
    error.message = error.detail;
    error.cause = "reply held no events";
    error.url = request.url;
    return error;
}

std::optional<std::string_view> sse_data(std::string_view line) {
    if (!line.starts_with("data: ")) return std::nullopt;
    return line.substr(6);
}

std::expected<Response, HttpError> stream_lines(const Request& request, StreamReaderOptions options, const LineHandler& on_line) {
    return stream_lines(Client(), request, options, on_line);
}

std::expected<Response, HttpError> stream_lines(const Client& client, const Request& request, StreamReaderOptions options,
                                                const LineHandler& on_line) {
    LineReader reader(options);
    std::optional<Response> head;
    std::string error_body;
    auto success = [&] { return head && head->status >= 200 && head->status <= 299; };
    auto on_head = [&](const Response& reply_head) { head = reply_head; };
    std::string body_start;
    auto on_chunk = [&](std::string_view chunk) {
        if (success()) {
            if (body_start.size() < REPLY_START_BYTES) body_start.append(chunk.substr(0, REPLY_START_BYTES - body_start.size()));
            return reader.feed(chunk, on_line);
        }
        // A refusal's text is for a message: its start is enough, and an endless one
        // must not grow the program either.
        error_body.append(chunk.substr(0, options.max_line - error_body.size()));
        return error_body.size() < options.max_line;
    };
    auto response = client.send_streaming(request, on_chunk, on_head);
    if (reader.line_too_long()) {
        HttpError error;
        error.kind = HttpErrorKind::Body;
        error.detail = fmt::format("a line of the reply is longer than {}", size_text(options.max_line));
        error.message = error.detail;
        error.cause = "reply line too long";
        error.url = request.url;
        return std::unexpected(std::move(error));
    }
    if (!response) {
        // A refused request whose body broke off is still a refusal, with an empty body.
        if (response.error().kind == HttpErrorKind::Body && head && !success()) {
            head->body.clear();
            return *head;
        }
        return std::unexpected(response.error());
    }
    if (!(response->status >= 200 && response->status <= 299)) response->body = util::to_valid_utf8_lossy(error_body);
    else response->body_start = std::move(body_start);
    return response;
}

}  // namespace nokrem::net
