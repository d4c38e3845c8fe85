/*
 * Works out which provider a Settings value means, repairs settings after loading, and converts
 * them to JSON and their numbers to and from text. An explicit provider always wins; otherwise
 * resolve_provider infers one from the model name, and the local-provider and optional-key checks
 * build on that answer. apply_load_fixups changes the settings in place, and its steps run in a
 * fixed order because later ones use the provider and key set by earlier ones. The text readers
 * return nullopt for input they can't accept, leaving the fallback to the caller.
 */
#include "store/settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/text.h"

namespace nokrem::store {
namespace {

// Compared exactly and case-sensitively with the resolved provider, so "Ollama" would not count as
// local.
constexpr std::array<std::string_view, 6> LOCAL_PROVIDERS = {"tgi", "vllm", "ollama", "sglang", "localai", "lm-studio"};
constexpr std::array<std::string_view, 4> OPENROUTER_PREFIXES = {"anthropic/", "openai/", "meta-llama/", "deepseek/"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Folds only A to Z and ignores the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Decimal with optional fraction and exponent, at least one digit in the mantissa.
bool is_decimal_number(std::string_view text) {
    std::size_t i = 0, mantissa_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++mantissa_digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "e5" fail.
    // A sign is not accepted here, so the caller strips it first.
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

void to_json(util::OrderedJson& out, const Settings& settings) {
    out = util::OrderedJson::object();
    out["api_key"] = settings.api_key;
    out["model"] = settings.model;
    out["base_url"] = settings.base_url;
    out["max_tokens"] = settings.max_tokens;
    // JSON has no infinity or NaN, so a non-finite temperature is written as null.
    if (std::isfinite(settings.temperature))
        out["temperature"] = util::f32_shortest(settings.temperature);
    else
        out["temperature"] = nullptr;
    out["provider"] = settings.provider;
    out["provider_keys"] = util::OrderedJson::object();
    for (const auto& [id, key] : settings.provider_keys) out["provider_keys"][id] = key;
    // Unlike the members above, these two are left out entirely when absent, not written as null.
    if (settings.openai_organization) out["openai_organization"] = *settings.openai_organization;
    if (settings.openai_project) out["openai_project"] = *settings.openai_project;
}

util::OrderedJson to_json(const Settings& settings) {
    util::OrderedJson out;
    to_json(out, settings);
    return out;
}

// The first match wins, so the order of the tests is part of the result. "anthropic/claude-x"
// gives "anthropic" because the claude test comes before the prefixes, and "meta-llama/x:free"
// gives "openrouter" because the prefixes come before the colon test. A name that matches nothing
// falls back to "anthropic".
std::string resolve_provider(const Settings& settings) {
    if (!settings.provider.empty()) return settings.provider;
    const std::string model = util::to_lower_unicode(settings.model);
    if (model.starts_with("tarvelon")) return "tarvelon";
    if (contains(model, "claude")) return "anthropic";
    // The slash test covers all three alternatives: "gpt-4" gives "openai", while "openai/gpt-4"
    // passes on to the prefix list and gives "openrouter".
    if ((contains(model, "gpt") || model.starts_with("o1") || model.starts_with("o3")) && !contains(model, "/"))
        return "openai";
    if (contains(model, "gemini")) return "google";
    if (contains(model, "minimax")) return "minimax";
    for (auto prefix : OPENROUTER_PREFIXES)
        if (model.starts_with(prefix)) return "openrouter";
    if (contains(model, ":")) return "ollama";
    return "anthropic";
}

bool is_local_provider(const Settings& settings) {
    const std::string provider = resolve_provider(settings);
    for (auto local : LOCAL_PROVIDERS)
        if (provider == local) return true;
    return false;
}

// Tells whether settings may go without a key: true for local providers and for the two named
// below.
bool provider_key_optional(const Settings& settings) {
    if (is_local_provider(settings)) return true;
    const std::string provider = resolve_provider(settings);
    return provider == "tarvelon" || provider == "custom";
}

void apply_load_fixups(Settings& settings) {
    // Must come first: the key lookup below searches under this name, and an empty one would miss
    // the inferred provider's key.
    if (settings.provider.empty()) settings.provider = resolve_provider(settings);

    // Only fills a gap; a key already present is kept even if provider_keys holds a different one.
    if (settings.api_key.empty() && !settings.provider_keys.empty()) {
        if (auto it = settings.provider_keys.find(settings.provider); it != settings.provider_keys.end())
            settings.api_key = it->second;
    }

    // Exactly 4096 is replaced on every load, so that value cannot persist through this step; any
    // other count stays.
    if (settings.max_tokens == 4096) settings.max_tokens = DEFAULT_MAX_TOKENS;

    // The tolerance catches values that are near 0.7 but not bit-equal, roughly 0.69 to 0.71. NaN
    // fails the comparison and is left alone.
    if (std::fabs(settings.temperature - 0.7f) < 0.01f) settings.temperature = DEFAULT_TEMPERATURE;

    // Runs after the key fill, so a key just taken from provider_keys is also moved aside here.
    // The match is on the whole string: a base URL with an added path or slash is not changed.
    if (settings.base_url == ANTHROPIC_API_ORIGIN) {
        settings.base_url = std::string(util::BUILTIN_HOSTED_BASE_URL);
        settings.model = std::string(DEFAULT_MODEL);
        settings.provider = std::string(DEFAULT_PROVIDER);
        // The key belonged to Anthropic: never hand it to the hosted service. Keep it
        // under its own provider so the next save does not lose it.
        if (!settings.api_key.empty()) {
            auto& anthropic_key = settings.provider_keys["anthropic"];
            // A key already filed under this provider wins over the active one.
            if (anthropic_key.empty()) anthropic_key = settings.api_key;
        }
        auto hosted = settings.provider_keys.find(std::string(DEFAULT_PROVIDER));
        settings.api_key = hosted != settings.provider_keys.end() ? hosted->second : std::string();
    }
}

std::string max_tokens_to_text(std::uint32_t value) { return std::to_string(value); }

std::string temperature_to_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest digits come from the scientific form; they are then laid out in
    // plain notation (1e20 -> "100000000000000000000", 1e-7 -> "0.0000001").
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same float, such
    // as "1.25e+01" for 12.5.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "0.3";
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits.push_back(c);
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars does not accept a leading plus, and the exponent would stay 0 if it were left in.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // For 12.5 the digits are "125" and the exponent 1, so point is 2 and the last branch gives
    // "12.5". For 0.025 the digits are "25" and point is -1, giving "0." plus one zero plus "25".
    // For 100 the digit "1" with point 3 is padded to "100".
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Accepts one optional plus and then digits only, so blanks, a minus and a lone "+" are refused.
// Zero is accepted; 4294967296 no longer fits 32 bits and gives nullopt.
std::optional<std::uint32_t> max_tokens_from_text(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> temperature_from_text(std::string_view text) {
    bool negative = false;
    // Only one sign is removed. In "+-1" the second reaches is_decimal_number and is refused.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity"))
        return sign * std::numeric_limits<float>::infinity();
    if (ascii_iequals(text, "nan")) return std::copysign(std::numeric_limits<float>::quiet_NaN(), sign);
    // Checked before from_chars, which would also take forms such as "nan(1)" and would stop
    // quietly at trailing text.
    if (!is_decimal_number(text)) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as the usual float readers do.
        double wide = 0;
        // The float reader reports the same error at both ends of the range, so a double tells
        // them apart: 1e-50 fits one and narrows to zero.
        auto wide_result = std::from_chars(text.data(), text.data() + text.size(), wide);
        if (wide_result.ec == std::errc()) {
            value = static_cast<float>(wide);
        } else {
            // Outside even the double range, the exponent's sign decides: "1e-400" gives zero and
            // "1e400" infinity.
            auto exponent = text.find_first_of("eE");
            bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
            value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
        }
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    // The sign is applied last, so it also holds for the range cases: "-1e400" gives negative
    // infinity and "-0" keeps its negative zero.
    return sign * value;
}

}  // namespace nokrem::store
