#pragma once
// Fixed rules on a model id for OpenAI-style bodies. Pure; any thread.

#include <string_view>

namespace nokrem::llm_client {

// True when the body must name its limit "max_tokens" rather than
// "max_completion_tokens" (older OpenAI models).
bool uses_max_tokens_field(std::string_view model);

// False for reasoning models, which refuse a temperature.
bool supports_temperature(std::string_view model);

}  // namespace nokrem::llm_client
