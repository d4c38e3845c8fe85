#pragma once
// The configuration record and the provider rules over it. Everything here is pure;
// loading and saving live with the Database.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/hosted_service.h"
#include "util/json.h"

namespace nokrem::store {

inline constexpr std::string_view DEFAULT_MODEL = "tarvelon-ai";
inline constexpr std::string_view DEFAULT_PROVIDER = "tarvelon";
inline constexpr std::uint32_t DEFAULT_MAX_TOKENS = 8192;
inline constexpr float DEFAULT_TEMPERATURE = 0.3f;
// An old saved base URL that the load moves to the hosted service.
inline constexpr std::string_view ANTHROPIC_API_ORIGIN = "https://api.anthropic.com";

struct Settings {
    std::string api_key;  // key of the current provider; empty when none
    std::string model = std::string(DEFAULT_MODEL);
    // Settings keep and show the built-in hosted address; HTTP callers map it to the
    // effective one with util::effective_base_url.
    std::string base_url = std::string(util::BUILTIN_HOSTED_BASE_URL);
    std::uint32_t max_tokens = DEFAULT_MAX_TOKENS;
    float temperature = DEFAULT_TEMPERATURE;
    std::string provider = std::string(DEFAULT_PROVIDER);  // empty: resolve from the model
    std::map<std::string, std::string> provider_keys;      // provider id -> key
    std::optional<std::string> openai_organization;        // never stored
    std::optional<std::string> openai_project;             // never stored

    // The default record (the same as a value-initialised Settings).
    static Settings defaults() { return Settings{}; }
};

// Keys in field order; temperature in its shortest f32 form (null when not finite);
// openai_organization / openai_project only when present.
util::OrderedJson to_json(const Settings& settings);
void to_json(util::OrderedJson& out, const Settings& settings);

// The saved provider when not empty (unchanged), else the provider inferred from the
// lower-cased model id ("anthropic" when nothing matches).
std::string resolve_provider(const Settings& settings);

// The resolved provider is one of the local servers: tgi, vllm, ollama, sglang,
// localai, lm-studio.
bool is_local_provider(const Settings& settings);

// The resolved provider may be used without a key: a local server, "tarvelon" or
// "custom".
bool provider_key_optional(const Settings& settings);

// The corrections every load applies to the record read from the table, in order:
// empty provider resolved; empty key filled from provider_keys; 4096 tokens -> 8192;
// a temperature near 0.7 -> 0.3; the old Anthropic origin moved to the hosted
// service (its key is kept under provider_keys["anthropic"], never sent there).
void apply_load_fixups(Settings& settings);

// Stored text forms of the two numbers.
std::string max_tokens_to_text(std::uint32_t value);
std::string temperature_to_text(float value);  // shortest round-trip, never an exponent
// Readers of the stored texts; nullopt when the text does not read as the number.
std::optional<std::uint32_t> max_tokens_from_text(std::string_view text);
std::optional<float> temperature_from_text(std::string_view text);

}  // namespace nokrem::store
