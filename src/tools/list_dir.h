/*
 * Declares the one function that takes JSON input and an optional project path and returns a
 * ToolOutcome.
 */
#pragma once
// The list_dir tool.

#include <optional>
#include <string>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

ToolOutcome execute_list_dir(const util::Json& input, const std::optional<std::string>& project_path);

}  // namespace nokrem::tools
