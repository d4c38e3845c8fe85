#pragma once
// Turning fetched web content into text the model can read.

#include <string>
#include <string_view>

#include "net/http.h"

namespace nokrem::tools {

// Drops script, style and nav blocks and every tag, decodes the common entities and
// folds runs of blank lines into one.
std::string html_to_text(std::string_view html);

// The body of a response as UTF-8: decoded by the charset its Content-Type declares
// (UTF-8 when none or unknown), malformed sequences replaced by U+FFFD.
std::string response_text(const net::Response& response);

}  // namespace nokrem::tools
