#pragma once
// The git tool: runs the `git` program directly (no shell) with the command's words.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Blocks the calling thread until git ends.
ToolOutcome execute_git(const util::Json& input, const std::optional<std::string>& project_path);

// Splits at white space; "..." and '...' group words (the quotes are removed).
std::vector<std::string> split_git_words(std::string_view command);

}  // namespace nokrem::tools
