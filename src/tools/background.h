#pragma once
// spawn_background, read_output and kill_background: long-running commands whose
// output goes to a log file, tracked in one process-wide registry (pid -> log path).

#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Without a "cwd" argument the command starts in the application's current folder:
// a background process never takes the run's project folder.
ToolOutcome execute_spawn_background(const util::Json& input, const std::optional<std::string>& session_dir);
ToolOutcome execute_read_output(const util::Json& input);
ToolOutcome execute_kill_background(const util::Json& input);

// Letters and digits of any script and "_" stay; every other character becomes "-".
std::string sanitize_label(std::string_view label);

}  // namespace nokrem::tools
