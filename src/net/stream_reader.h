#pragma once
// The incremental reader every streamed caller shares: body pieces in, complete text
// lines out. The bytes are decoded as one UTF-8 stream (a character split between
// two pieces comes out whole; malformed bytes become U+FFFD, one per maximal
// invalid subpart), lines are cut at "\n", and a last line without "\n" is never
// handed on. Each reader belongs to one call and one thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"

namespace nokrem::net {

class Utf8StreamDecoder {
public:
    // Appends the text of `bytes` to `out`, holding back an unfinished last character.
    void decode(std::string_view bytes, std::string& out);
    // The stream ended: a held-back unfinished character becomes U+FFFD.
    void finish(std::string& out);

private:
    std::string pending_;
};

// What is cut off each line before it is handed on; the services differ.
enum class LineTrim : std::uint8_t {
    None,                     // the line as sent, a "\r" before the "\n" included
    TrailingCarriageReturns,  // every "\r" at the end removed
    WhiteSpace,               // Unicode white space removed at both ends
};

struct StreamReaderOptions {
    LineTrim trim = LineTrim::None;
};

// Receives one line; returns false to stop reading (the rest of the body is left).
using LineHandler = std::function<bool(std::string_view line)>;

class LineReader {
public:
    explicit LineReader(StreamReaderOptions options = {}) : options_(options) {}

    // Decodes `chunk` and hands every line it completes to `on_line`, in order. The
    // line is only valid during the call. A handler that blocks (a full channel)
    // holds up the reading of the body: that is the back-pressure. Returns false once
    // a handler asked to stop; the reader then takes nothing more.
    bool feed(std::string_view chunk, const LineHandler& on_line);

    // Text after the last "\n" so far; dropped when the body ends.
    std::string_view pending() const { return std::string_view(buffer_).substr(start_); }

private:
    StreamReaderOptions options_;
    Utf8StreamDecoder decoder_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool stopped_ = false;
};

// The payload of a server-sent-event data line: what follows exactly "data: "
// (the blank included). "data:" without the blank is not a data line.
std::optional<std::string_view> sse_data(std::string_view line);

// Sends `request` and reads its reply as lines. For a reply with a 2xx status every
// line goes to `on_line` and the Response has an empty body. For any other status no
// line is handed on: the body is gathered and returned as text (malformed UTF-8
// replaced; empty when the body broke off), for the caller's "API error: ".
// The HttpError's kind tells a failure before the reply head from one mid-body (Body).
// A handler that returns false ends the reading early; the call still succeeds.
std::expected<Response, HttpError> stream_lines(const Request& request, StreamReaderOptions options,
                                                const LineHandler& on_line);
// The same through `client`, whose open connections it may reuse.
std::expected<Response, HttpError> stream_lines(const Client& client, const Request& request,
                                                StreamReaderOptions options, const LineHandler& on_line);

}  // namespace nokrem::net
