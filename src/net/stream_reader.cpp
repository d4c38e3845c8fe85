#include "net/stream_reader.h"

#include <cstring>

#include <fmt/format.h>

#include "util/text.h"

namespace nokrem::net {
namespace {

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

std::string line_limit_text(std::size_t max_line) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (max_line >= MIB && max_line % MIB == 0) return fmt::format("{} MiB", max_line / MIB);
    return fmt::format("{} bytes", max_line);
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
    auto on_chunk = [&](std::string_view chunk) {
        if (success()) return reader.feed(chunk, on_line);
        // A refusal's text is for a message: its start is enough, and an endless one
        // must not grow the program either.
        error_body.append(chunk.substr(0, options.max_line - error_body.size()));
        return error_body.size() < options.max_line;
    };
    auto response = client.send_streaming(request, on_chunk, on_head);
    if (reader.line_too_long()) {
        HttpError error;
        error.kind = HttpErrorKind::Body;
        error.detail = fmt::format("a line of the reply is longer than {}", line_limit_text(options.max_line));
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
    return response;
}

}  // namespace nokrem::net
