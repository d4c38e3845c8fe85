/*
 * Turns one model request into an HTTP call in the provider's own format, and its streamed answer
 * into text plus tool calls. The target's family picks the address, headers and body in
 * chat_turn_request and the matching reader in stream_chat_turn, so a new family needs a branch in
 * both switches. The three readers hand back their content as JSON that one parser accepts, which
 * gives the caller the same ChatTurn for each family. Nothing is kept between calls: the caller
 * owns the client and the event channel.
 */
#include "commands/chat_stream.h"

#include "agent/gemini_body.h"
#include "agent/openai_body.h"
#include "agent/reply.h"
#include "agent/stream_anthropic.h"
#include "agent/stream_gemini.h"
#include "agent/stream_openai.h"
#include "util/hosted_service.h"

namespace nokrem::commands {
namespace {

// The Anthropic API requires a version header; the value names the version of the API, not of a
// model.
constexpr const char* ANTHROPIC_VERSION = "2023-06-01";

// Calls are announced as they complete; calls a chat-completions stream never
// finished are dropped; the turn is whatever the stream held up to its end.
constexpr agent::StreamReadOptions CHAT_READ_OPTIONS{
    .announce_tool_uses = true, .keep_unfinished_calls = false, .reply_ends_at_message_stop = false};

// Trailing slashes are cut because paths such as "/v1/messages" are appended to the base; one left
// on would give "//v1/messages".
std::string base_of(const ChatTarget& target) {
    // The settings keep the built-in hosted address; requests go to the effective one.
    return util::effective_base_url(agent::trim_trailing_slashes(target.base_url));
}

// Reader is one of the three stream readers, which share a constructor taking the channel and
// options, on_line and finish. The lambda borrows the local reader, which works because
// stream_call blocks until the streaming is over. When the call fails, finish is skipped and the
// partial reply is dropped, though events already sent stay sent.
template <typename Reader>
std::expected<util::Json, std::string> read_stream(const net::Client& client, const net::Request& http,
                                                   net::LineTrim trim, agent::AgentEventChannel& events) {
    Reader reader(events, CHAT_READ_OPTIONS);
    auto streamed = agent::stream_call(client, http, trim, [&](std::string_view line) { return reader.on_line(line); });
    if (!streamed) return std::unexpected(std::move(streamed.error()));
    return reader.finish();
}

}  // namespace

WireFamily wire_family(llm_client::ApiFormat format) {
    switch (format) {
        case llm_client::ApiFormat::OpenAI:
        case llm_client::ApiFormat::OpenAICompatible: return WireFamily::OpenAICompatible;
        case llm_client::ApiFormat::Google: return WireFamily::Gemini;
        default: return WireFamily::Anthropic;
    }
}

util::Json build_chat_openai_request(const agent::ModelRequest& request) {
    return agent::build_openai_request(request, agent::OpenAiBodyOptions{.image_parts = false});
}

util::Json build_chat_gemini_request(const agent::ModelRequest& request) { return agent::build_gemini_request(request); }

net::Request chat_turn_request(const ChatTarget& target, const agent::ModelRequest& request) {
    net::Request http;
    http.method = "POST";
    // No time limit: a turn lasts as long as the provider streams.
    http.timeout = std::chrono::milliseconds(0);
    const std::string base = base_of(target);
    switch (target.family) {
        case WireFamily::OpenAICompatible:
            http.url = agent::openai_chat_url(base);
            http.headers = {{"Content-Type", "application/json"}};
            // An empty key sends no Authorization header at all, which suits an endpoint that asks
            // for none; the other two families send their key header even when it is empty.
            if (!target.api_key.empty()) http.headers.emplace_back("Authorization", "Bearer " + target.api_key);
            if (target.openai_organization && !target.openai_organization->empty())
                http.headers.emplace_back("OpenAI-Organization", *target.openai_organization);
            if (target.openai_project && !target.openai_project->empty())
                http.headers.emplace_back("OpenAI-Project", *target.openai_project);
            http.body = util::dump(build_chat_openai_request(request));
            break;
        case WireFamily::Gemini:
            // Gemini takes the model name and the streaming method in the path, and alt=sse asks
            // for server-sent events, which can be read line by line.
            http.url = base + "/v1beta/models/" + target.model + ":streamGenerateContent?alt=sse";
            http.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", target.api_key}};
            http.body = util::dump(build_chat_gemini_request(request));
            break;
        case WireFamily::Anthropic:
            http.url = base + "/v1/messages";
            http.headers = {{"Content-Type", "application/json"},
                            {"x-api-key", target.api_key},
                            {"anthropic-version", ANTHROPIC_VERSION}};
            http.body = agent::anthropic_body(request);
            break;
    }
    // Keys never follow a redirect to another host.
    http.strip_on_cross_host_redirect = {"Authorization", "x-api-key", "x-goog-api-key", "OpenAI-Organization",
                                         "OpenAI-Project"};
    return http;
}

std::expected<ChatTurn, std::string> stream_chat_turn(const net::Client& client, const ChatTarget& target,
                                                      const agent::ModelRequest& request,
                                                      agent::AgentEventChannel& events) {
    const net::Request http = chat_turn_request(target, request);
    // Starts out as a default value, not as an error; the case for the target's family overwrites
    // it before it is checked.
    std::expected<util::Json, std::string> reply;
    switch (target.family) {
        case WireFamily::OpenAICompatible:
            reply = read_stream<agent::OpenAiStreamReader>(client, http, net::LineTrim::TrailingCarriageReturns, events);
            break;
        case WireFamily::Gemini:
            reply = read_stream<agent::GeminiStreamReader>(client, http, net::LineTrim::WhiteSpace, events);
            break;
        case WireFamily::Anthropic:
            reply = read_stream<agent::AnthropicStreamReader>(client, http, net::LineTrim::TrailingCarriageReturns, events);
            break;
    }
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto parsed = agent::parse_content_blocks(*reply);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return ChatTurn{std::move(parsed->text), std::move(parsed->tool_uses)};
}

}  // namespace nokrem::commands
