#pragma once
// The sentence a user reads when a run's model call has failed for good.

#include <string>
#include <string_view>

namespace nokrem::agent {

// Rate limit, time-out, unavailable, bad key and context-too-long texts by fixed,
// case-sensitive pieces of the error text, tried in that order; any other text
// becomes "API error: " and its first 300 bytes, cut back to a whole character.
std::string friendly_error_message(std::string_view error);

}  // namespace nokrem::agent
