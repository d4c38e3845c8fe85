/*
 * Resolves the hosted service's address and key, letting non-empty environment variables replace
 * the built-in values.
 */
#include "util/hosted_service.h"

#include <cstdlib>

namespace nokrem::util {
namespace {

constexpr std::string_view BUILTIN_HOSTED_ACCESS_KEY = "qzxw";

std::string from_env(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

const std::string& hosted_base_url() {
    // Read once, at the first call; later changes to the variable have no effect.
    static const std::string url = from_env("NOKREM_HOSTED_BASE_URL", BUILTIN_HOSTED_BASE_URL);
    return url;
}

const std::string& hosted_access_key() {
    static const std::string key = from_env("NOKREM_HOSTED_ACCESS_KEY", BUILTIN_HOSTED_ACCESS_KEY);
    return key;
}

std::string effective_base_url(std::string_view saved_base_url) {
    // Only an exact match is redirected; other saved addresses pass through unchanged.
    if (saved_base_url == BUILTIN_HOSTED_BASE_URL) return hosted_base_url();
    return std::string(saved_base_url);
}

}  // namespace nokrem::util
