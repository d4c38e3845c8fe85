#pragma once
// The bash tool: one `sh -c` command, with the working folder kept between the
// calls of one run in "<session_dir>/cwd.txt".

#include <optional>
#include <string>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Blocks the calling thread until the command ends or its time limit passes.
ToolOutcome execute_bash(const util::Json& input, const std::optional<std::string>& project_path,
                         const std::optional<std::string>& session_dir);

}  // namespace nokrem::tools
