/*
 * Answers a message of a stored conversation, with or without tools, and saves both sides.
 * send_chat_with_tools checks the settings, stores the user's message, reads the conversation back
 * and hands the rows to one of two paths. Both make their model calls on the current thread and
 * fill a channel that a second task forwards to the window; the channel is closed and the task
 * awaited before the "done" event, so that event follows the streamed ones. The reply is stored
 * only after that, so a failed model call leaves the user's message without an answer.
 */
#include "commands/chat_tools.h"

#include "agent/config.h"
#include "agent/request_builder.h"
#include "messages/tool_context.h"
#include "agent/tool_executor.h"
#include "commands/agent_commands.h"
#include "commands/chat_commands.h"
#include "commands/chat_stream.h"
#include "commands/forwarders.h"
#include "commands/plain_chat.h"
#include "commands/runner.h"
#include "llm_client/providers.h"
#include "store/database.h"
#include "util/uuid.h"

namespace nokrem::commands {
namespace {

// Plain streamed chat; its pieces go out as "chat-event" text events. Never titles.
CommandResult chat_without_tools(const std::shared_ptr<WindowPort>& window, const AppState& state,
                                 const store::Settings& settings, const EnhancedChatRequest& request,
                                 const std::vector<store::Message>& rows) {
    // Shared ownership: the task holds its own copy, so the channel lives until both sides have
    // let go.
    auto pieces = std::make_shared<TextChannel>(EVENT_CHANNEL_CAPACITY);
    auto forwarder = task_runner().spawn([window, pieces] { forward_chat_event(window, *pieces); });
    if (!forwarder) return std::unexpected(forwarder.error());
    auto reply = stream_plain_chat(settings, to_chat_messages(rows), *pieces);
    // Closing and waiting come before the error check, so the forwarder is also finished when the
    // chat has failed.
    pieces->close();
    (*forwarder)->wait();
    if (!reply) return std::unexpected(reply.error());

    emit_event(window.get(), CHAT_EVENT, to_json(ChatEvent{chat_event::Done{*reply}}));
    if (auto stored = state.db->add_message(util::new_uuid_v4(), request.conversation_id, "assistant", *reply);
        !stored)
        return std::unexpected(stored.error().to_string());
    return util::OrderedJson(std::move(*reply));
}

// The settings' address replaces the provider's default only when it is not empty. The family
// comes from the provider either way, so a custom address is spoken to in the chosen provider's
// format.
ChatTarget chat_target(const store::Settings& settings) {
    auto provider = llm_client::provider_defaults(store::resolve_provider(settings));
    if (!settings.base_url.empty()) provider.base_url = settings.base_url;
    return ChatTarget{provider.base_url,        wire_family(provider.api_format), settings.api_key, settings.model,
                      settings.openai_organization, settings.openai_project};
}

// Up to ten model calls; each call's tools run one after another and their results
// go back to the model in the next call.
std::expected<std::string, std::string> run_tool_loop(const AppState& state, const store::Settings& settings,
                                                      const EnhancedChatRequest& request,
                                                      const std::vector<store::Message>& rows,
                                                      agent::AgentEventChannel& events) {
    const messages::ToolContext context{request.project_path, std::nullopt, state.mcp_manager};

    auto config = agent::AgentConfig::make_default();
    config.max_turns = CHAT_TOOLS_MAX_TURNS;
    config.system_prompt = std::string(CHAT_TOOLS_PROMPT);
    // The statuses are read once, before the first call, so a server that connects while the loop
    // runs is not added to this prompt.
    if (state.mcp_manager) config.system_prompt += mcp_tools_section(state.mcp_manager->get_statuses());
    const agent::MessageBuilder builder{config, settings.model, settings.temperature, state.mcp_manager,
                                        settings.max_tokens};
    const ChatTarget target = chat_target(settings);

    auto history = history_to_model_messages(rows);
    std::string final_text;
    const net::Client http;
    for (std::uint32_t turn = 1; turn <= config.max_turns; ++turn) {
        auto reply = stream_chat_turn(http, target, builder.build_model_request(history), events);
        if (!reply) return std::unexpected(std::move(reply.error()));
        // An empty text does not overwrite an earlier one: if turn 1 says "Checking" and calls a
        // tool, and turn 2 returns neither text nor calls, the result is "Checking". When turn 10
        // still asks for tools, the loop ends and the latest non-empty text is returned.
        if (!reply->text.empty()) final_text = reply->text;
        if (reply->tool_uses.empty()) {
            history.push_back(messages::AgentMessage::assistant_text(std::move(reply->text)));
            break;
        }

        // The model's own turn goes into the history before the results, since providers match
        // each result to a call that precedes it. The text comes first and is left out when empty.
        std::vector<messages::AgentContentBlock> blocks;
        if (!reply->text.empty()) blocks.emplace_back(messages::TextBlock{reply->text});
        for (const auto& call : reply->tool_uses) blocks.emplace_back(call);
        history.push_back(messages::AgentMessage{"assistant", std::move(blocks)});

        std::vector<messages::ToolResult> results;
        for (const auto& call : reply->tool_uses) {
            // A failed tool does not end the loop: its result is reported as not succeeded and
            // goes back to the model with the others, in the order of the calls.
            auto result = agent::execute_tool(call, context);
            agent::send_event(events, agent::event::ToolEnd{call.name, result.content, result.succeeded()});
            results.push_back(std::move(result));
        }
        history.push_back(messages::AgentMessage{"user", std::move(results)});
    }
    return final_text;
}

CommandResult chat_with_tools(const std::shared_ptr<WindowPort>& window, const AppState& state,
                              const store::Settings& settings, const EnhancedChatRequest& request,
                              const std::vector<store::Message>& rows) {
    auto events = new_agent_event_channel();
    auto forwarder = task_runner().spawn([window, events] { forward_chat_tool_event(window, *events); });
    if (!forwarder) return std::unexpected(forwarder.error());
    auto final_text = run_tool_loop(state, settings, request, rows, *events);
    events->close();
    (*forwarder)->wait();
    if (!final_text) return std::unexpected(std::move(final_text.error()));

    emit_event(window.get(), CHAT_EVENT, to_json(ChatEvent{chat_event::Done{*final_text}}));
    if (auto stored = state.db->add_message(util::new_uuid_v4(), request.conversation_id, "assistant", *final_text);
        !stored)
        return std::unexpected(stored.error().to_string());
    // The rows were read after the user's message was stored and before the reply was, so a size
    // of 1 means that message stands alone and this is the first exchange.
    if (rows.size() == 1)
        if (auto titled =
                state.db->update_conversation_title(request.conversation_id, conversation_title(request.content));
            !titled)
            return std::unexpected(titled.error().to_string());
    return util::OrderedJson(std::move(*final_text));
}

}  // namespace

CommandResult send_chat_with_tools(std::shared_ptr<WindowPort> window, const AppState& state,
                                   const EnhancedChatRequest& request) {
    auto settings = state.db->get_settings();
    if (!settings) return std::unexpected(settings.error().to_string());
    // Checked before anything is stored, so a missing key leaves the conversation unchanged.
    if (api_key_missing(*settings)) return std::unexpected(std::string(API_KEY_NOT_CONFIGURED));

    if (auto stored = state.db->add_message(util::new_uuid_v4(), request.conversation_id, "user", request.content);
        !stored)
        return std::unexpected(stored.error().to_string());
    auto rows = state.db->get_messages(request.conversation_id);
    if (!rows) return std::unexpected(rows.error().to_string());

    if (!request.enable_tools) return chat_without_tools(window, state, *settings, request, *rows);
    return chat_with_tools(window, state, *settings, request, *rows);
}

}  // namespace nokrem::commands
