#pragma once
// The chat-completions body with tools, for the OpenAI and OpenAI-compatible
// formats: system message, tool calls and "tool" messages, image parts, and the
// token and temperature keys that suit the model. A generic JSON value (sorted keys).

#include <vector>

#include "agent/request_builder.h"
#include "util/json.h"

namespace nokrem::agent {

// Marks an image inside a message text: the marker, the image URL, then "]".
inline constexpr std::string_view IMAGE_MARKER = "[ATTACHED_IMAGE:";

struct OpenAiBodyOptions {
    // Text holding image markers becomes text and image parts. Chat with tools
    // sends such text unchanged, markers included.
    bool image_parts = true;
};

util::Json build_openai_request(const ModelRequest& request, OpenAiBodyOptions options = {});

// {"function": {"description", "name", "parameters"}, "type": "function"} per tool.
std::vector<util::Json> openai_tool_specs(const std::vector<messages::ToolDefinition>& tools);

// The content parts of a text holding image markers: trimmed texts and images.
util::Json split_image_parts(std::string_view text);

}  // namespace nokrem::agent
