#include "mcp/http_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "mcp/status_text.h"
#include "net/http.h"
#include "net/stream_reader.h"
#include "util/text.h"

namespace nokrem::mcp {
namespace {

// Servers built with the official SDKs refuse a client that does not accept both
// (406) and answer in event-stream form unless told otherwise.
constexpr std::string_view ACCEPT = "application/json, text/event-stream";
constexpr std::string_view SESSION_HEADER = "Mcp-Session-Id";
constexpr std::string_view NO_RESPONSE_IN_STREAM = "error decoding response body: event stream ended without a response";
constexpr std::string_view DECODE_FAILED = "error decoding response body: {}";
// A reply read whole holds one message, held to the same limit as one message of an
// event stream: tool lists and tool results, images in base64 included, stay far below.
constexpr std::size_t MAX_REPLY_BYTES = net::MAX_LINE_BYTES;

bool is_header_safe(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

// Only visible ASCII and tabs make a session id the client can send back as is.
bool is_visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

bool is_event_stream(const net::Response& head) {
    const auto type = head.header("Content-Type");
    if (!type) return false;
    const std::string lowered = util::to_lower_ascii(*type);
    const auto start = lowered.find_first_not_of(" \t");
    return start != std::string::npos && lowered.compare(start, 17, "text/event-stream") == 0;
}

std::expected<util::Json, std::string> parse_body(std::string_view body) {
    auto value = util::parse(body);
    if (!value) return std::unexpected(fmt::format("error decoding response body: {}", value.error().message));
    return std::move(*value);
}

// Collects server-sent events from the pieces of a body and picks out the JSON-RPC
// response with the request's id; other messages (notifications, progress,
// priming events with no data) are passed over. An event nested too deeply to read
// ends the search: it may be the response itself.
class ResponseFinder {
public:
    explicit ResponseFinder(std::uint64_t id) : id_(id) {}

    // Returns true once the response has been found or the search failed.
    bool feed(std::string_view chunk) {
        if (done()) return true;
        pending_.append(chunk);
        std::size_t start = 0;
        // What came before this piece holds no line end: a long line is looked through
        // once, not again with every piece that makes it longer.
        for (std::size_t end; (end = pending_.find('\n', std::max(start, searched_))) != std::string::npos; start = end + 1) {
            if (end - start > net::MAX_LINE_BYTES) return too_long("a line");
            std::string_view line(pending_.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            take_line(line);
            if (done()) break;
        }
        pending_.erase(0, start);
        searched_ = pending_.size();
        if (pending_.size() > net::MAX_LINE_BYTES) return too_long("a line");
        return done();
    }

    // The stream ended: an event not closed by a blank line still counts.
    std::expected<util::Json, std::string> finish() {
        if (!done() && !pending_.empty()) {
            std::string_view line = pending_;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            take_line(line);
        }
        if (!done()) take_line("");
        if (failure_) return std::unexpected(std::move(*failure_));
        if (!found_) return std::unexpected(std::string(NO_RESPONSE_IN_STREAM));
        return std::move(*found_);
    }

private:
    void take_line(std::string_view line) {
        if (line.empty()) {
            if (has_data_) dispatch();
            data_.clear();
            has_data_ = false;
            return;
        }
        if (line.starts_with(':')) return;
        const auto colon = line.find(':');
        const auto field = line.substr(0, colon);
        if (field != "data") return;
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        // One event is one message: its data lines together are held to the line limit.
        if (data_.size() + value.size() + 1 > net::MAX_LINE_BYTES) {
            too_long("an event");
            return;
        }
        if (has_data_) data_ += '\n';
        data_.append(value);
        has_data_ = true;
    }

    bool done() const { return found_ || failure_; }

    // A peer that never ends its line or event must not grow the program without end.
    bool too_long(std::string_view what) {
        failure_ = fmt::format("error decoding response body: {} of the event stream is longer than {}", what,
                               net::size_text(net::MAX_LINE_BYTES));
        std::string().swap(pending_);
        std::string().swap(data_);
        return true;
    }

    void dispatch() {
        auto value = util::parse(data_);
        if (!value && value.error().too_deep)
            failure_ = fmt::format("error decoding response body: {}", value.error().message);
        if (!value || !value->is_object()) return;
        const auto id = value->find("id");
        if (id == value->end() || !id->is_number_unsigned() || id->get<std::uint64_t>() != id_) return;
        found_ = std::move(*value);
    }

    std::uint64_t id_;
    std::string pending_;
    std::size_t searched_ = 0;  // the start of pending_ known to hold no line end
    std::string data_;
    bool has_data_ = false;
    std::optional<util::Json> found_;
    std::optional<std::string> failure_;
};

struct Posted {
    std::optional<net::Response> head;  // present once the status line and headers are in
    std::expected<util::Json, std::string> value = std::unexpected(std::string());
};

net::Request build_post(const std::string& endpoint, std::string body, const std::optional<std::string>& session_id,
                        const std::optional<std::string>& auth, std::chrono::milliseconds limit) {
    net::Request request;
    request.method = "POST";
    request.url = endpoint;
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", std::string(ACCEPT));
    if (session_id) request.headers.emplace_back(std::string(SESSION_HEADER), *session_id);
    if (auth) request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *auth));
    request.body = std::move(body);
    request.timeout = limit;
    return request;
}

// Posts one request message and reads its reply: a JSON body, or the response with
// the request's id inside an event stream (reading stops as soon as it is found).
Posted post_request(const net::Client& http, const net::Request& request, std::uint64_t id) {
    Posted posted;
    std::string body;
    bool stream = false;
    bool too_large = false;
    ResponseFinder finder(id);
    auto on_head = [&](const net::Response& head) {
        posted.head = head;
        stream = is_event_stream(head);
    };
    auto on_chunk = [&](std::string_view chunk) {
        if (!stream) {
            too_large = !net::append_within(body, chunk, MAX_REPLY_BYTES);
            return !too_large;
        }
        return !finder.feed(chunk);
    };
    auto sent = http.send_streaming(request, on_chunk, on_head);
    if (!sent) {
        posted.value = std::unexpected(sent.error().to_string());
        return posted;
    }
    if (too_large) {
        posted.value = std::unexpected(fmt::format(fmt::runtime(DECODE_FAILED), net::reply_too_large_text(MAX_REPLY_BYTES)));
        return posted;
    }
    if (!posted.head) {
        // No head was reported before the body: decide from the final reply.
        posted.head = *sent;
        if (is_event_stream(*sent)) {
            stream = true;
            finder.feed(body);
        }
    }
    if (!stream) {
        posted.value = parse_body(body);
    } else {
        posted.value = finder.finish();
    }
    return posted;
}

util::Json message(std::optional<std::uint64_t> id, std::string_view method, util::Json params) {
    util::Json out = util::Json::object();
    if (id) out["id"] = *id;
    out["jsonrpc"] = "2.0";
    out["method"] = method;
    out["params"] = std::move(params);
    return out;
}

std::string text_member(const util::Json& object, std::string_view key) {
    return util::get_string(object, key).value_or(std::string());
}

}  // namespace

std::string mcp_endpoint(std::string_view server_url) {
    if (server_url.ends_with("/mcp")) return std::string(server_url);
    if (!server_url.empty() && server_url.back() == '/') return fmt::format("{}mcp", server_url);
    return fmt::format("{}/mcp", server_url);
}

McpHttpClient::McpHttpClient(std::string server_url, std::optional<std::string> auth, std::chrono::milliseconds limit)
    : endpoint_(mcp_endpoint(server_url)), auth_(std::move(auth)), limit_(limit) {}

std::expected<util::Json, std::string> McpHttpClient::initialize() {
    const std::uint64_t id = next_id_.fetch_add(1);
    util::Json client_info = util::Json::object();
    client_info["name"] = "tarvelon-nokrem";
    client_info["title"] = "Tarvelon AI Nokrem Desktop";
    client_info["version"] = "0.1.0";
    util::Json params = util::Json::object();
    params["capabilities"] = util::Json::object();
    params["clientInfo"] = std::move(client_info);
    params["protocolVersion"] = MCP_PROTOCOL_VERSION;
    if (auth_ && !is_header_safe(*auth_)) return std::unexpected("builder error: invalid Authorization header value");
    // The session begins with this request: it never carries an earlier session id.
    auto posted = post_request(http_,
                               build_post(endpoint_, util::dump(message(id, "initialize", std::move(params))),
                                          std::nullopt, auth_, limit_),
                               id);
    if (posted.head) {
        if (auto session = posted.head->header(SESSION_HEADER)) {
            if (!is_visible_ascii(*session)) return std::unexpected("failed to convert header to a str");
            session_id_ = std::move(*session);
        }
    }
    if (!posted.value) return std::unexpected(posted.value.error());
    const util::Json& reply = *posted.value;
    // A refusal (unsupported revision, a bad request) would otherwise pass as a
    // connected server with no tools.
    if (reply.is_object() && reply.contains("error") && !reply.contains("result")) {
        return std::unexpected(fmt::format("initialize refused: {}", util::dump(reply["error"])));
    }
    if (auto sent = send_initialized_notification(); !sent) return std::unexpected(sent.error());
    return std::move(*posted.value);
}

std::expected<void, std::string> McpHttpClient::send_initialized_notification() const {
    if (auth_ && !is_header_safe(*auth_)) return std::unexpected("builder error: invalid Authorization header value");
    auto request = build_post(endpoint_, util::dump(message(std::nullopt, "notifications/initialized", util::Json::object())),
                              session_id_, auth_, limit_);
    // Only the status counts; a server may answer with an event stream it keeps open.
    request.stop_after_head = true;
    auto sent = http_.send(request);
    if (!sent) return std::unexpected(sent.error().to_string());
    if (sent->status < 200 || sent->status > 299) {
        return std::unexpected(fmt::format("Failed to send initialized notification: {}", status_text(sent->status)));
    }
    return {};
}

std::expected<util::Json, std::string> McpHttpClient::request(std::string_view method, util::Json params) const {
    const std::uint64_t id = next_id_.fetch_add(1);
    if (auth_ && !is_header_safe(*auth_)) return std::unexpected("builder error: invalid Authorization header value");
    auto posted =
        post_request(http_, build_post(endpoint_, util::dump(message(id, method, std::move(params))), session_id_, auth_, limit_), id);
    return std::move(posted.value);
}

std::expected<std::vector<McpTool>, std::string> McpHttpClient::list_tools(const std::string& server_id) const {
    auto reply = request("tools/list", util::Json::object());
    if (!reply) return std::unexpected(reply.error());
    std::vector<McpTool> tools;
    if (!reply->is_object()) return tools;
    const auto result = reply->find("result");
    if (result == reply->end() || !result->is_object()) return tools;
    const auto list = result->find("tools");
    if (list == result->end() || !list->is_array()) return tools;
    for (const auto& element : *list) {
        McpTool tool;
        tool.server_id = server_id;
        if (element.is_object()) {
            tool.name = text_member(element, "name");
            tool.description = text_member(element, "description");
            if (const auto schema = element.find("inputSchema"); schema != element.end()) tool.input_schema = *schema;
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

std::expected<util::Json, std::string> McpHttpClient::call_tool(const std::string& name,
                                                                std::optional<util::Json> arguments) const {
    util::Json params = util::Json::object();
    params["arguments"] = arguments ? std::move(*arguments) : util::Json::object();
    params["name"] = name;
    return request("tools/call", std::move(params));
}

}  // namespace nokrem::mcp
