#pragma once
// The hosted model service's address and access key. Both are values of the build;
// NOKREM_HOSTED_BASE_URL and NOKREM_HOSTED_ACCESS_KEY override them when the
// program starts (tests and self-hosted gateways point them elsewhere).

#include <string>
#include <string_view>

namespace nokrem::util {

// The address the settings and the provider table write ("https://api.tarvelon.ai/tapi/v1").
inline constexpr std::string_view BUILTIN_HOSTED_BASE_URL = "https://api.tarvelon.ai/tapi/v1";

// The effective address: the environment override, else the built-in one.
const std::string& hosted_base_url();

// The effective access key: the environment override, else the built-in one.
const std::string& hosted_access_key();

// A saved base URL equal to the built-in address is sent to the effective one.
std::string effective_base_url(std::string_view saved_base_url);

}  // namespace nokrem::util
