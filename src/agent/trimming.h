#pragma once
// Keeps a request near a fixed size budget by shortening tool results in the copy of
// the conversation that goes into it; the agent's own history is never trimmed.
// Every length here is a UTF-8 byte length (the notes call them "chars").

#include <cstddef>
#include <cstdint>
#include <vector>

#include "messages/messages.h"

namespace nokrem::agent {

inline constexpr std::size_t SINGLE_RESULT_CAP = 15000;
inline constexpr std::uint64_t CONTEXT_BUDGET = 80000;
inline constexpr std::size_t FEWEST_MESSAGES_TO_TRIM = 8;
inline constexpr std::size_t KEPT_AT_END = 6;
inline constexpr std::size_t REPLACE_THRESHOLD = 200;
inline constexpr std::size_t REPLACE_NOTE_COST = 60;
inline constexpr std::size_t RECENT_RESULT_CAP = 3000;
inline constexpr std::uint64_t RESULT_FIXED_COST = 50;

// Text: its length; blocks: the length of their direct JSON array; tool results:
// each content's length plus 50. Roles, system prompt and tools are not counted.
std::uint64_t estimate_context_size(const std::vector<messages::AgentMessage>& messages);

// Cuts every result over 15000 bytes; then, when the estimate is over budget and
// there are 8 messages or more, replaces the older long results with a note and
// finally cuts the last six messages' results to 3000 bytes. Only tool-result
// contents change; count and order of the messages stay.
void truncate_tool_output(std::vector<messages::AgentMessage>& messages);

// The same as copying `messages` and trimming the copy, without ever copying the
// parts of long results that the first cut would throw away, nor the results that
// the budget replaces with a note.
std::vector<messages::AgentMessage> trimmed_copy(const std::vector<messages::AgentMessage>& messages);

}  // namespace nokrem::agent
