#include "claude/connection_test.h"

#include "claude/claude_client.h"

namespace nokrem::claude {
namespace {

constexpr std::uint32_t PROBE_MAX_TOKENS = 10;

bool answers(const std::string& url, std::chrono::milliseconds limit) {
    net::Request request;
    request.url = url;
    request.headers_timeout = limit;
    // Only the status counts: a server that sends its head and then nothing, or closes
    // without the list, has answered all the same.
    request.stop_after_head = true;
    auto response = net::send(request);
    return response && response->status >= 200 && response->status <= 299;
}

std::string remove_all(std::string text, std::string_view piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
    return text;
}

std::vector<llm_client::ChatMessage> probe_messages() { return {llm_client::ChatMessage{"user", "Hi"}}; }

}  // namespace

bool list_models(const llm_client::LlmClient& client, std::chrono::milliseconds limit) {
    const std::string base = llm_client::trimmed_base(client.base_url);
    const std::string first = base + (base.ends_with("/v1") ? "/models" : "/v1/models");
    if (answers(first, limit)) return true;
    return answers(remove_all(base, "/v1") + "/api/tags", limit);
}

std::string test_connection_with(const store::Settings& settings, std::chrono::milliseconds probe_limit) {
    if (settings.api_key.empty() && !store::provider_key_optional(settings)) return std::string(NO_API_KEY_CONFIGURED);

    if (store::is_local_provider(settings)) {
        // The saved key is never sent to a local server.
        auto client = llm_client::LlmClient::create("", settings.base_url, std::nullopt, settings.model);
        return list_models(client, probe_limit) ? std::string(CONNECTION_SUCCESS) : std::string(LOCAL_SERVICE_UNREACHABLE);
    }

    const std::string provider = store::resolve_provider(settings);
    if (provider == "anthropic") {
        auto client = ClaudeClient::create(settings.api_key, settings.base_url);
        auto reply = client.send_message(probe_messages(), settings.model, PROBE_MAX_TOKENS, std::nullopt);
        return reply ? std::string(CONNECTION_SUCCESS) : "Error: " + reply.error().to_string();
    }

    llm_client::LlmClient client;
    if (provider == "openai") {
        client = llm_client::LlmClient::create(settings.api_key, settings.base_url, provider, settings.model,
                                               settings.openai_organization, settings.openai_project);
    } else {
        // The saved provider decides the format, as in plain chat: a model id such as
        // "google/gemini-2.5-pro" on OpenRouter must not be tested as a Gemini call.
        client = llm_client::LlmClient::create(settings.api_key, settings.base_url, provider, settings.model);
    }
    auto reply = client.chat(probe_messages(), settings.model, PROBE_MAX_TOKENS, std::nullopt);
    return reply ? std::string(CONNECTION_SUCCESS) : "Error: " + reply.error().to_string();
}

std::expected<std::string, store::DbError> test_connection(store::Database& db) {
    auto settings = db.get_settings();
    if (!settings) return std::unexpected(settings.error());
    return test_connection_with(*settings);
}

}  // namespace nokrem::claude
