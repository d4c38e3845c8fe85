#pragma once
// The web_search tool: search-engine results read through the reader service, else
// the instant-answer API. Blocks the calling thread for up to two requests of 35
// seconds each; any thread may call it.

#include <string>

#include "tools/tool_outcome.h"
#include "util/json.h"

namespace nokrem::tools {

// Scheme and host of the search engine whose results page the reader renders.
// A value of the build; NOKREM_SEARCH_BASE_URL overrides it (read at every call).
std::string search_base_url();

// Scheme and host of the instant-answer API. A value of the build;
// NOKREM_INSTANT_ANSWER_BASE_URL overrides it (read at every call).
std::string instant_answer_base_url();

ToolOutcome execute_web_search(const util::Json& input);

}  // namespace nokrem::tools
