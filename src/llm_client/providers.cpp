/*
 * Holds the constant table of LLM services and picks a row from it. An exact provider id is looked
 * up directly, while a model id first goes through an ordered list of name tests that ends in such
 * a lookup. Either way the caller gets its own copy of the row's values, so changing the result
 * never alters the table.
 */
#include "llm_client/providers.h"

#include <array>

#include "util/hosted_service.h"
#include "util/text.h"

namespace nokrem::llm_client {
namespace {

struct Row {
    std::string_view id;
    std::string_view name;
    std::string_view base_url;
    AuthStyle auth;
    ApiFormat api_format;
};

// The size must match the number of rows: a larger one would add blank rows, and a blank id would
// then match an empty provider id before CUSTOM is reached.
constexpr std::array<Row, 16> TABLE{{
    {"tarvelon", "Tarvelon AI", util::BUILTIN_HOSTED_BASE_URL, AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"openrouter", "OpenRouter", OPENROUTER_BASE_URL, AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"anthropic", "Anthropic", ANTHROPIC_BASE_URL, AuthStyle::XApiKey, ApiFormat::Anthropic},
    {"openai", "OpenAI", OPENAI_BASE_URL, AuthStyle::Bearer, ApiFormat::OpenAI},
    {"google", "Google", GOOGLE_BASE_URL, AuthStyle::GoogleApiKey, ApiFormat::Google},
    {"groq", "Groq", "https://api.groq.com/openai/v1", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"together", "Together AI", "https://api.together.xyz/v1", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"deepseek", "DeepSeek", "https://api.deepseek.com", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"siliconflow", "SiliconFlow", "https://api.siliconflow.cn/v1", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
    {"minimax", "Minimax", "https://api.minimax.chat", AuthStyle::Bearer, ApiFormat::Minimax},
    {"ollama", "Ollama", "http://localhost:11434", AuthStyle::None, ApiFormat::OpenAICompatible},
    {"vllm", "vLLM", "http://localhost:8000", AuthStyle::None, ApiFormat::OpenAICompatible},
    {"sglang", "SGLang", "http://localhost:30000", AuthStyle::None, ApiFormat::OpenAICompatible},
    {"tgi", "TGI", "http://localhost:8080", AuthStyle::None, ApiFormat::OpenAICompatible},
    {"localai", "LocalAI", "http://localhost:8080", AuthStyle::None, ApiFormat::OpenAICompatible},
    {"lm-studio", "LM Studio", "http://localhost:1234", AuthStyle::None, ApiFormat::OpenAICompatible},
}};

// Kept outside TABLE so that no id lookup finds it; its blank id is replaced by the one the caller
// asked for.
constexpr Row CUSTOM{"", "Custom", "http://localhost:8000", AuthStyle::Bearer, ApiFormat::OpenAICompatible};

ProviderConfig make(const Row& row, std::string_view id) {
    return ProviderConfig{std::string(id), std::string(row.name), std::string(row.base_url), row.auth, row.api_format};
}

// The reference stays valid because both TABLE and CUSTOM have static storage.
const Row& row_of(std::string_view id) {
    for (const auto& row : TABLE)
        if (row.id == id) return row;
    return CUSTOM;
}

}  // namespace

std::string_view api_format_name(ApiFormat format) {
    switch (format) {
        case ApiFormat::Anthropic: return "Anthropic";
        case ApiFormat::OpenAI: return "OpenAI";
        case ApiFormat::OpenAICompatible: return "OpenAICompatible";
        case ApiFormat::OpenAIResponses: return "OpenAIResponses";
        case ApiFormat::Google: return "Google";
        case ApiFormat::Minimax: return "Minimax";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new format is not handled.
    return "";
}

ProviderConfig ProviderConfig::for_provider(std::string_view provider_id) { return make(row_of(provider_id), provider_id); }

// The first matching test wins, so the order of the tests is part of the rule.
ProviderConfig ProviderConfig::for_model(std::string_view model_id) {
    const std::string model = util::to_lower_unicode(model_id);
    auto has = [&](std::string_view piece) { return model.find(piece) != std::string::npos; };
    auto starts = [&](std::string_view prefix) { return model.starts_with(prefix); };
    if (starts("tarvelon")) return for_provider("tarvelon");
    // Must precede the tests below: "deepseek/deepseek-r1:free" would otherwise go to ollama for
    // its colon, and "openai/gpt-4o" to openai for its "gpt".
    if (starts("anthropic/") || starts("openai/") || starts("meta-llama/") || starts("deepseek/")) return for_provider("openrouter");
    // A colon marks a tagged local model, such as "llama3:8b".
    if (has(":")) return for_provider("ollama");
    if (has("claude")) return for_provider("anthropic");
    // Tested before plain "gpt", which would also match but leave the row's OpenAI format in
    // place.
    if (has("gpt-5")) {
        ProviderConfig config = for_provider("openai");
        config.api_format = ApiFormat::OpenAIResponses;
        return config;
    }
    if (has("gpt")) return for_provider("openai");
    if (has("gemini")) return for_provider("google");
    if (has("minimax")) return for_provider("minimax");
    return for_provider("tarvelon");
}

}  // namespace nokrem::llm_client
