/*
 * Translates Docker requests into HTTP over the engine's unix socket and sorts the replies into
 * success or DockerError. Both ways of sending share one conversion step: one collects the whole
 * body under size and silence limits, the other passes chunks to a sink as they arrive and sets no
 * such limits. A status outside 200 to 299 becomes an error carrying the engine's own message
 * where there is one. Paths are inserted as given, so names placed in them must be encoded with
 * the path helper first.
 */
#include "tools/docker_client.h"

#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"

namespace nokrem::tools::docker {
namespace {

// The host is only a name: the connection goes over the unix socket.
constexpr std::string_view BASE_URL = "http://localhost";
// How much of an error reply is kept for its message.
constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;

bool is_success(long status) { return status >= 200 && status < 300; }

// The engine answers errors with {"message": "..."}; anything else is shown as sent.
DockerError status_error(long status, std::string_view body) {
    // Tries the JSON "message", then the trimmed body, then the status alone. A 404 with
    // {"message": "No such image"} gives "Docker responded with status code 404: No such image".
    // The raw body is made valid UTF-8 because it may hold arbitrary bytes. The final false says
    // that this is no timeout.
    std::string message;
    if (auto parsed = util::parse(body); parsed && parsed->is_object()) {
        if (auto text = util::get_string(*parsed, "message")) message = *text;
    }
    if (message.empty()) message = util::to_valid_utf8_lossy(util::trim(body));
    if (message.empty()) return {fmt::format("Docker responded with status code {}", status), false};
    return {fmt::format("Docker responded with status code {}: {}", status, message), false};
}

// Keeps the timeout flag, so callers can tell an expired limit from other connection failures.
DockerError connection_error(const net::HttpError& error) { return {error.message, error.timed_out}; }

// Bytes that may stand unescaped in a path. '%' is not among them, so a literal percent sign
// becomes %25 and can't be read as an escape.
bool keeps_in_path(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/' || c == ':' || c == '@';
}

}  // namespace

std::string path_segment(std::string_view text) {
    std::string out;
    std::size_t part_start = 0;
    // Runs one step past the end so the last part is flushed by the same code as the others; no
    // slash is added after it. "a/../b c" becomes "a/%2E%2E/b%20c", while dots within a longer
    // part, as in "3.11", stay as they are.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        std::string_view part = text.substr(part_start, i - part_start);
        if (part == "." || part == "..") {
            // libcurl would fold these away and so reach another endpoint.
            for (std::size_t k = 0; k < part.size(); ++k) out += "%2E";
        } else {
            // The unsigned type keeps bytes above 127 from turning negative, so each formats as
            // two hex digits.
            for (unsigned char c : part) {
                if (keeps_in_path(c)) {
                    out.push_back(static_cast<char>(c));
                } else {
                    out += fmt::format("%{:02X}", c);
                }
            }
        }
        if (i < text.size()) out.push_back('/');
        part_start = i + 1;
    }
    return out;
}

net::Request DockerClient::to_http(const DockerRequest& request) const {
    net::Request http;
    http.method = request.method;
    http.url = fmt::format("{}{}{}", BASE_URL, API_VERSION_PREFIX, request.path);
    if (!request.query.empty()) {
        http.url += '?';
        http.url += net::form_encode(request.query);
    }
    http.headers.emplace_back("Content-Type", "application/json");
    for (const auto& header : request.extra_headers) http.headers.push_back(header);
    // A POST without a body still says so (Content-Length: 0).
    http.body = request.body ? request.body : (request.method == "GET" || request.method == "DELETE"
                                                   ? std::nullopt
                                                   : std::optional<std::string>(""));
    http.headers_timeout = connection_.reply_timeout;
    http.timeout = request.whole_limit;
    http.unix_socket = connection_.socket_path;
    // A redirect comes back as its own 3xx status, which is_success() rejects, so it is reported
    // as an error.
    http.follow_redirects = false;
    return http;
}

std::expected<std::string, DockerError> DockerClient::request(const DockerRequest& request) const {
    net::Request http = to_http(request);
    // Set here and not in to_http(), because a streamed log may be silent for long and grow
    // without a bound.
    http.idle_timeout = connection_.reply_idle_timeout;
    http.max_body_bytes = connection_.max_reply_bytes;
    auto reply = net::send(http);
    if (!reply) return std::unexpected(connection_error(reply.error()));
    if (!is_success(reply->status)) return std::unexpected(status_error(reply->status, reply->body));
    return std::move(reply->body);
}

std::expected<void, DockerError> DockerClient::stream(const DockerRequest& request,
                                                      const net::ChunkSink& sink) const {
    // The head callback has to run before the first chunk, since the status decides where chunks
    // go. While it is 0, data counts as an error body and stays away from the sink.
    long status = 0;
    std::string error_body;
    auto on_head = [&](const net::Response& head) { status = head.status; };
    auto on_chunk = [&](std::string_view chunk) {
        if (is_success(status)) return sink(chunk);
        // Takes just what still fits: with 65,000 bytes held, a 1,000-byte chunk adds 536. Later
        // chunks are dropped.
        if (error_body.size() < MAX_ERROR_BODY) error_body.append(chunk.substr(0, MAX_ERROR_BODY - error_body.size()));
        return true;
    };
    auto reply = net::send_streaming(to_http(request), on_chunk, on_head);
    if (!reply) return std::unexpected(connection_error(reply.error()));
    if (!is_success(reply->status)) return std::unexpected(status_error(reply->status, error_body));
    return {};
}

}  // namespace nokrem::tools::docker
