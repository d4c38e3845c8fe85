#include "agent/stream_call.h"

#include <fmt/format.h>

namespace nokrem::agent {

std::string_view trim_trailing_slashes(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return base_url;
}

std::string in_stream_error(std::string_view payload) { return fmt::format("API error: {}", payload); }

std::optional<std::string> too_deep_error(const util::ParseError& error) {
    if (!error.too_deep) return std::nullopt;
    return fmt::format("Parse error: {}", error.message);
}

std::expected<void, std::string> stream_call(const net::Client& http, const net::Request& request, net::LineTrim trim,
                                             const StreamLineHandler& on_line) {
    std::optional<std::string> stream_error;
    bool saw_event = false;
    auto response = net::stream_lines(http, request, net::StreamReaderOptions{.trim = trim}, [&](std::string_view line) {
        saw_event = saw_event || net::sse_data(line).has_value();
        stream_error = on_line(line);
        return !stream_error.has_value();
    });
    if (!response) {
        // A failure after the reply head arrived is the stream breaking off, not the request.
        const auto& error = response.error();
        if (error.kind == net::HttpErrorKind::Body) return std::unexpected(fmt::format("Stream error: {}", error.summary()));
        return std::unexpected(fmt::format("HTTP error: {}", error.summary()));
    }
    if (response->status < 200 || response->status > 299)
        return std::unexpected(fmt::format("API error: {}", response->body));
    if (stream_error) return std::unexpected(std::move(*stream_error));
    // An HTML page from a proxy or a wrong address, or a whole JSON reply, holds no
    // event: passing it as an empty answer would end the turn as if the model had
    // nothing to say.
    if (!saw_event) return std::unexpected(fmt::format("Stream error: {}", net::no_events_text(*response)));
    return {};
}

}  // namespace nokrem::agent
