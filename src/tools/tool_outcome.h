#pragma once
// What a local or web tool's executor ends with: a success text for the model, or
// an error text (sent back as a tool result with is_error set).

#include <expected>
#include <string>

namespace nokrem::tools {

using ToolOutcome = std::expected<std::string, std::string>;

inline ToolOutcome tool_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace nokrem::tools
