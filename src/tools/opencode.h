#pragma once
// The opencode_run tool: hands a whole coding job to the external `opencode` agent,
// with the hosted model service written into its configuration (~/.opencode.json)
// and handed to it through its environment.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tools/output_text.h"
#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Blocks the calling thread through the look-up, the configuration write and the
// run (up to its time limit, at most 600 seconds). Any thread may call it.
ToolOutcome execute_opencode_run(const util::Json& input, const std::optional<std::string>& project_path);

// "opencode" when an executable of that name is on $PATH, else nothing.
std::optional<std::string> find_opencode();

// Merges the hosted provider entry (and, when the file names none, the default
// model) into ~/.opencode.json, keeping every other member. The file is replaced
// atomically with mode 0600 under a process-wide lock. An existing file that cannot
// be read or is not a JSON object is left untouched (success: the run still gets
// the service through its environment).
std::expected<void, std::string> write_opencode_config();

// What start-up runs: when `opencode` is found, writes its configuration; silent.
void run_opencode_setup();

// Starts run_opencode_setup on a detached thread and returns at once.
void start_opencode_setup_thread();

// The text without terminal escape sequences (colours, cursor moves, charset picks).
std::string strip_ansi_codes(std::string_view text);

// The tool's answer for a finished run whose streams were read with terminal codes
// stripped: cleaned stdout, then stderr when it says anything, notes for an exit
// code or no output, cut to 60,000 bytes with the whole text's length.
std::string opencode_output_text(int exit_code, const OutputText& out, const OutputText& err);

}  // namespace nokrem::tools
