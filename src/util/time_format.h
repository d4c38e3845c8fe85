#pragma once
// Clock readings and the text forms of time the store and the log write.

#include <chrono>
#include <cstdint>
#include <string>

namespace nokrem::util {

// Milliseconds since the Unix epoch (UTC), the time unit of every stored record.
std::int64_t now_millis();

// Local time as "%Y-%m-%dT%H:%M:%S" (no fraction, no offset), as the log writes it.
std::string local_timestamp(std::chrono::system_clock::time_point when);

// UTC as RFC 3339 with "+00:00": a fraction only when not zero, in 3, 6 or 9 digits,
// the fewest that show the time exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

}  // namespace nokrem::util
