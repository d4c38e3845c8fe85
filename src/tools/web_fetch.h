#pragma once
// The web_fetch tool: a page as readable text, through the reader service first and
// directly when the reader gives nothing useful. Blocks the calling thread for up to
// two requests of 40 seconds each; any thread may call it.

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Sent with every web tool request.
inline constexpr std::string_view WEB_USER_AGENT = "TarvelonNokrem/1.0 (desktop agent)";
// Both web tools give up after this many redirects.
inline constexpr int WEB_MAX_REDIRECTS = 5;

// The reader service that renders pages as text. A value of the build;
// NOKREM_READER_BASE_URL overrides it (read at every call). Always ends with "/".
std::string reader_base_url();

ToolOutcome execute_web_fetch(const util::Json& input);

// Cuts `text` to at most `max_chars` bytes, at the last line feed before the limit
// when there is one, and says so in a note.
std::string truncate_fetched_text(std::string_view text, std::size_t max_chars);

}  // namespace nokrem::tools
