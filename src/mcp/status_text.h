#pragma once
// An HTTP status as it appears in error texts: "404 Not Found", or
// "599 <unknown status code>" for a code without a standard reason phrase.

#include <string>

namespace nokrem::mcp {

std::string status_text(long status);

}  // namespace nokrem::mcp
