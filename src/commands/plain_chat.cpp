/*
 * Runs one streamed chat call and reduces both clients' outcomes to the same shape: the full reply
 * or an error text. Stored rows are first turned into messages, then handed to the client picked
 * by provider, which sends text into the channel while the call blocks.
 */
#include "commands/plain_chat.h"

#include "claude/claude_client.h"
#include "llm_client/client.h"

namespace nokrem::commands {

std::vector<llm_client::ChatMessage> to_chat_messages(const std::vector<store::Message>& rows) {
    std::vector<llm_client::ChatMessage> messages;
    messages.reserve(rows.size());
    for (const auto& row : rows) messages.push_back({row.role, row.content});
    return messages;
}

std::expected<std::string, std::string> stream_plain_chat(const store::Settings& settings,
                                                          std::vector<llm_client::ChatMessage> messages,
                                                          TextChannel& pieces) {
    // The branch tests the resolved id, not settings.provider itself, and the general client
    // receives that same id.
    const std::string provider = store::resolve_provider(settings);
    if (provider == "anthropic") {
        auto client = claude::ClaudeClient::create(settings.api_key, settings.base_url);
        // The messages are moved, which is fine because only one of the two client calls ever
        // runs.
        auto reply = client.send_message_stream(std::move(messages), settings.model, settings.max_tokens,
                                                settings.temperature, pieces);
        if (!reply) return std::unexpected(reply.error().to_string());
        return std::move(*reply);
    }
    auto client = llm_client::LlmClient::create(settings.api_key, settings.base_url, provider, settings.model,
                                                settings.openai_organization, settings.openai_project);
    auto reply = client.chat_stream(std::move(messages), settings.model, settings.max_tokens, settings.temperature,
                                    pieces);
    // Pieces sent before a failure are not taken back, so a caller may have partial text and an
    // error.
    if (!reply) return std::unexpected(reply.error().to_string());
    return std::move(*reply);
}

}  // namespace nokrem::commands
