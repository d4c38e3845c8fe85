#pragma once
// The glob and grep tools.

#include <optional>
#include <string>

#include "tools/grep_search.h"
#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

ToolOutcome execute_glob(const util::Json& input, const std::optional<std::string>& project_path);
ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path);
// The same with the search's pool and piece size chosen by the caller (tests).
ToolOutcome execute_grep(const util::Json& input, const std::optional<std::string>& project_path,
                         const grep::Tuning& tuning);

}  // namespace nokrem::tools
