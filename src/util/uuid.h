#pragma once

#include <string>

namespace nokrem::util {

// A random UUID version 4, lower-case and hyphenated.
std::string new_uuid_v4();

}  // namespace nokrem::util
