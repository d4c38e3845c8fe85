#include "mcp/oauth.h"

#include <fmt/format.h>

#include <optional>

#include "mcp/status_text.h"
#include "net/http.h"
#include "util/json.h"

namespace nokrem::mcp {
namespace {

constexpr std::string_view TIMED_OUT = "OAuth request timed out after 15 seconds";
constexpr std::string_view NO_TOKEN = "No access_token in OAuth response";
// A token reply is a small JSON object (a token of a few KiB at most, its type and
// lifetime); a refusal's text is shown whole, so it is held to the same bound.
constexpr std::size_t MAX_REPLY_BYTES = std::size_t{1} << 20;

}  // namespace

std::string oauth_token_url(std::string_view server_url) {
    while (server_url.ends_with("/mcp")) server_url.remove_suffix(4);
    std::string url(server_url);
    if (url.empty() || url.back() != '/') url += '/';
    url += "oauth/token";
    return url;
}

std::expected<std::string, std::string> fetch_oauth_token(const std::string& server_url, const std::string& client_id,
                                                          const std::string& client_secret, const McpLimits& limits) {
    net::Request request;
    request.method = "POST";
    request.url = oauth_token_url(server_url);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = net::form_encode(
        {{"grant_type", "client_credentials"}, {"client_id", client_id}, {"client_secret", client_secret}});
    request.body_holds_secret = true;
    request.headers_timeout = limits.oauth_head;
    request.timeout = limits.oauth_total;
    request.max_body_bytes = MAX_REPLY_BYTES;

    std::optional<net::Response> head;
    std::string body;
    auto sent = net::send_streaming(
        request,
        [&](std::string_view chunk) {
            body.append(chunk);
            return true;
        },
        [&](const net::Response& reply) { head = reply; });

    if (!sent && !head) {
        if (sent.error().timed_out) return std::unexpected(std::string(TIMED_OUT));
        return std::unexpected(fmt::format("OAuth request failed: {}", sent.error().to_string()));
    }
    const long status = sent ? sent->status : head->status;
    if (status < 200 || status > 299) {
        // A body cut short by the time limit is shown as empty, not half.
        return std::unexpected(fmt::format("OAuth request failed: {} - {}", status_text(status), sent ? body : ""));
    }
    if (!sent) return std::unexpected(sent.error().to_string());
    auto value = util::parse(body);
    if (!value) return std::unexpected(fmt::format("error decoding response body: {}", value.error().message));
    if (auto token = util::get_string(*value, "access_token")) return std::move(*token);
    return std::unexpected(std::string(NO_TOKEN));
}

}  // namespace nokrem::mcp
