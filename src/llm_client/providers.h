#pragma once
// The table of LLM services the program can address, and the two ways of choosing a
// row: by provider id (exact) or inferred from a model id. Pure functions over
// constant data; callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace nokrem::llm_client {

// How a provider's API key travels.
enum class AuthStyle : std::uint8_t {
    None,          // no key is sent
    Bearer,        // "Authorization: Bearer <key>"
    XApiKey,       // "x-api-key: <key>"
    GoogleApiKey,  // "x-goog-api-key: <key>"
};

// The wire format a service speaks. The names reach the user in error texts.
enum class ApiFormat : std::uint8_t {
    Anthropic,
    OpenAI,
    OpenAICompatible,
    OpenAIResponses,
    Google,
    Minimax,
};

// "Anthropic", "OpenAI", "OpenAICompatible", "OpenAIResponses", "Google", "Minimax".
std::string_view api_format_name(ApiFormat format);

struct ProviderConfig {
    std::string id;        // the id asked for (unknown ids kept as given)
    std::string name;      // display name
    std::string base_url;  // default base URL, never ending in "/"
    AuthStyle auth = AuthStyle::Bearer;
    ApiFormat api_format = ApiFormat::OpenAICompatible;

    // The row of that exact id (case-sensitive); any other id gives the "Custom"
    // row carrying the given id.
    static ProviderConfig for_provider(std::string_view provider_id);

    // The row inferred from a model id (lower-cased first); falls back to "tarvelon".
    static ProviderConfig for_model(std::string_view model_id);
};

// The same as ProviderConfig::for_provider, under the name the commands use.
inline ProviderConfig provider_defaults(std::string_view provider_id) { return ProviderConfig::for_provider(provider_id); }

// The default base URLs of the hosted services, also used by tests.
inline constexpr std::string_view ANTHROPIC_BASE_URL = "https://api.anthropic.com";
inline constexpr std::string_view OPENAI_BASE_URL = "https://api.openai.com";
inline constexpr std::string_view GOOGLE_BASE_URL = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view OPENROUTER_BASE_URL = "https://openrouter.ai/api/v1";

}  // namespace nokrem::llm_client
