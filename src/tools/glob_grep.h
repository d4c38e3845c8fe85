#pragma once
// The glob and grep tools.

#include <optional>
#include <string>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

ToolOutcome execute_glob(const util::Json& input, const std::optional<std::string>& project_path);
ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path);

}  // namespace nokrem::tools
