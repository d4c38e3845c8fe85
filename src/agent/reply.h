#pragma once
// The normalised model reply: every streamed call returns {"content": [...]} with at
// most one text block, first, then the tool-use blocks in the order they finished.
// parse_content_blocks reads it back into the reply text and the tool calls.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.h"
#include "util/json.h"

namespace nokrem::agent {

inline constexpr std::string_view MISSING_CONTENT_ERROR = "Invalid response: missing content";

struct ParsedReply {
    std::string text;  // every text block joined, no separator
    std::vector<messages::ToolUseBlock> tool_uses;
};

// Fails only when "content" is missing or not an array; odd elements are skipped.
std::expected<ParsedReply, std::string> parse_content_blocks(const util::Json& reply);

// The normalised reply for a text and the finished tool calls (the text block is
// left out when the text is empty). Used by every provider call.
util::Json normalised_reply(std::string_view text, const std::vector<messages::ToolUseBlock>& tool_uses);

}  // namespace nokrem::agent
