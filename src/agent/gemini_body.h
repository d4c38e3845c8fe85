#pragma once
// The Gemini streamGenerateContent body with tools: contents of text, function-call
// and function-response parts, the system instruction, the output-token limit and
// the function declarations. Thought signatures travel back on the call's part and
// on the part that answers it. The model goes in the URL; no temperature is sent.

#include <vector>

#include "agent/request_builder.h"
#include "util/json.h"

namespace nokrem::agent {

util::Json build_gemini_request(const ModelRequest& request);

// {"description", "name", "parameters"} per tool.
std::vector<util::Json> gemini_function_declarations(const std::vector<messages::ToolDefinition>& tools);

}  // namespace nokrem::agent
