/*
 * Declares the entry points of the three file tools, which take the call's JSON input and an
 * optional project folder for resolving paths.
 */
#pragma once
// read_file, write_file and edit_file.

#include <optional>
#include <string>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

ToolOutcome execute_read_file(const util::Json& input, const std::optional<std::string>& project_path);
ToolOutcome execute_write_file(const util::Json& input, const std::optional<std::string>& project_path);
ToolOutcome execute_edit_file(const util::Json& input, const std::optional<std::string>& project_path);

}  // namespace nokrem::tools
