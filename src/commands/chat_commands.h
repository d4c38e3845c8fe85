#pragma once
// The chat commands of a stored conversation: plain streamed chat, and chat that may
// call tools in a loop of up to ten model calls; and the connection test. Each runs
// on its command's worker thread and builds its clients from freshly loaded settings.

#include <memory>
#include <string>

#include "commands/app_state.h"
#include "commands/command_result.h"
#include "commands/requests.h"
#include "commands/window_port.h"

namespace nokrem::commands {

// Stores the user's message, streams the reply as "chat-stream" pieces, then one
// closing chunk with the whole reply, stores the reply and, on the first exchange,
// titles the conversation. Resolves with the reply.
CommandResult send_chat_message(std::shared_ptr<WindowPort> window, const AppState& state,
                                const std::string& conversation_id, const std::string& content);

// The body of send_chat_with_tools: "chat-event" text/tool_start/tool_end/done
// events; resolves with the final text.
CommandResult send_chat_with_tools(std::shared_ptr<WindowPort> window, const AppState& state,
                                   const EnhancedChatRequest& request);

// "success", "No API key configured" or "Error: ..."; rejects only when the settings
// cannot be loaded.
CommandResult test_connection(const AppState& state);

// A first exchange's title: the content, cut to its first 30 characters followed by
// "..." when longer.
std::string conversation_title(const std::string& content);

}  // namespace nokrem::commands
