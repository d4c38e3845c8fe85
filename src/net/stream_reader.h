#pragma once
// The incremental reader every streamed caller shares: body pieces in, complete text
// lines out. The bytes are decoded as one UTF-8 stream (a character split between
// two pieces comes out whole; malformed bytes become U+FFFD, one per maximal
// invalid subpart), lines are cut at "\n", and a last line without "\n" is never
// handed on. Each reader belongs to one call and one thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "util/utf8_stream.h"

namespace nokrem::net {

// What is cut off each line before it is handed on; the services differ.
enum class LineTrim : std::uint8_t {
    None,                     // the line as sent, a "\r" before the "\n" included
    TrailingCarriageReturns,  // every "\r" at the end removed
    WhiteSpace,               // Unicode white space removed at both ends
};

// The longest line a provider or an MCP server may send, counted in bytes after
// decoding and before trimming: 16 MiB. The largest real events (a whole tool call's
// arguments, an image in base64) stay far below it; a longer line fails the call
// rather than letting a peer that never sends "\n" grow the program without end.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{16} << 20;

struct StreamReaderOptions {
    LineTrim trim = LineTrim::None;
    std::size_t max_line = MAX_LINE_BYTES;
};

// Receives one line; returns false to stop reading (the rest of the body is left).
using LineHandler = std::function<bool(std::string_view line)>;

class LineReader {
public:
    explicit LineReader(StreamReaderOptions options = {}) : options_(options) {}

    // Decodes `chunk` and hands every line it completes to `on_line`, in order. The
    // line is only valid during the call. A handler that blocks (a full channel)
    // holds up the reading of the body: that is the back-pressure. Returns false once
    // a handler asked to stop or a line grew past the limit; the reader then takes
    // nothing more. Between calls the reader holds at most `max_line` bytes.
    bool feed(std::string_view chunk, const LineHandler& on_line);

    // Text after the last "\n" so far; dropped when the body ends.
    std::string_view pending() const { return std::string_view(buffer_).substr(start_); }

    // A line longer than the limit came (handed on or not): the stream cannot be read.
    bool line_too_long() const { return line_too_long_; }

private:
    StreamReaderOptions options_;
    util::LossyUtf8Stream decoder_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool stopped_ = false;
    bool line_too_long_ = false;
};

// The payload of a server-sent-event data line: what follows exactly "data: "
// (the blank included). "data:" without the blank is not a data line.
std::optional<std::string_view> sse_data(std::string_view line);

// How much of the start of a 2xx body stream_lines keeps in Response::body_start.
inline constexpr std::size_t REPLY_START_BYTES = 256;

// What a 2xx reply held in place of the events its reader looked for, for an error
// text: `the reply held no events (Content-Type "text/html", body "<!DOCTYPE html>…")`.
// The type and the body's start are cut short, and runs of blanks, line breaks and
// control characters become one blank each, so the text stays one short line.
std::string no_events_text(const Response& reply);
// The same as a Decode error of the request's URL, whose detail is that text.
HttpError no_events_error(const Request& request, const Response& reply);

// Sends `request` and reads its reply as lines. For a reply with a 2xx status every
// line goes to `on_line` and the Response has an empty body (its body_start keeps the
// first REPLY_START_BYTES bytes, for no_events_text). For any other status no
// line is handed on: the body is gathered and returned as text (malformed UTF-8
// replaced; empty when the body broke off), for the caller's "API error: ".
// The HttpError's kind tells a failure before the reply head from one mid-body (Body).
// A handler that returns false ends the reading early; the call still succeeds. A
// line longer than options.max_line fails the call with a Body error that says so
// (and, for a refusal, only the first max_line bytes of its body are kept).
std::expected<Response, HttpError> stream_lines(const Request& request, StreamReaderOptions options,
                                                const LineHandler& on_line);
// The same through `client`, whose open connections it may reuse.
std::expected<Response, HttpError> stream_lines(const Client& client, const Request& request,
                                                StreamReaderOptions options, const LineHandler& on_line);

}  // namespace nokrem::net
