/*
 * Runs one plain-chat turn over a stored conversation, and the connection test. In a chat turn the
 * calling thread produces the reply while a spawned task forwards its pieces through a shared
 * channel to the window. The store is written on both sides of that: the user's text before the
 * model is called, the reply after it has fully arrived.
 */
#include "commands/chat_commands.h"

#include "claude/connection_test.h"
#include "commands/agent_commands.h"
#include "commands/forwarders.h"
#include "commands/plain_chat.h"
#include "commands/runner.h"
#include "store/database.h"
#include "util/text.h"
#include "util/uuid.h"

namespace nokrem::commands {

// Counts characters, not bytes, after repairing invalid UTF-8: 30 characters stay whole, while 31
// become the first 30 plus "...".
std::string conversation_title(const std::string& content) {
    constexpr std::size_t TITLE_CHARS = 30;
    const std::string text = util::to_valid_utf8_lossy(content);
    if (util::char_count(text) <= TITLE_CHARS) return text;
    return std::string(util::take_chars(text, TITLE_CHARS)) + "...";
}

CommandResult send_chat_message(std::shared_ptr<WindowPort> window, const AppState& state,
                                const std::string& conversation_id, const std::string& content) {
    auto settings = state.db->get_settings();
    if (!settings) return std::unexpected(settings.error().to_string());
    if (api_key_missing(*settings)) return std::unexpected(std::string(API_KEY_NOT_CONFIGURED));

    if (auto stored = state.db->add_message(util::new_uuid_v4(), conversation_id, "user", content); !stored)
        return std::unexpected(stored.error().to_string());
    // Loaded after the user's message is stored, so it ends with that message.
    auto history = state.db->get_messages(conversation_id);
    if (!history) return std::unexpected(history.error().to_string());

    auto pieces = std::make_shared<TextChannel>(EVENT_CHANNEL_CAPACITY);
    // Started before the reply is requested, so the bounded channel is drained while pieces
    // arrive.
    auto forwarder = task_runner().spawn([window, pieces] { forward_chat_stream(window, *pieces); });
    if (!forwarder) return std::unexpected(forwarder.error());
    auto reply = stream_plain_chat(*settings, to_chat_messages(*history), *pieces);
    // The close tells the forwarder that no more pieces will come; without it the wait below might
    // never return.
    pieces->close();
    // Also after a failure: the pieces that did arrive reach the window before the
    // rejection does.
    (*forwarder)->wait();
    if (!reply) return std::unexpected(reply.error());

    // Sent once the forwarder has finished, so the final chunk cannot overtake a piece.
    emit_event(window.get(), CHAT_STREAM_EVENT, to_json(ChatStreamChunk{*reply, true}));
    if (auto stored = state.db->add_message(util::new_uuid_v4(), conversation_id, "assistant", *reply); !stored)
        return std::unexpected(stored.error().to_string());
    // The history was read before the reply was stored, so a size of 1 means this message opened
    // the conversation.
    if (history->size() == 1)
        if (auto titled = state.db->update_conversation_title(conversation_id, conversation_title(content)); !titled)
            return std::unexpected(titled.error().to_string());
    return util::OrderedJson(std::move(*reply));
}

CommandResult test_connection(const AppState& state) {
    // A failed test still resolves, with its text as the value; only a failure to load the
    // settings rejects.
    auto outcome = claude::test_connection(*state.db);
    if (!outcome) return std::unexpected(outcome.error().to_string());
    return util::OrderedJson(std::move(*outcome));
}

}  // namespace nokrem::commands
