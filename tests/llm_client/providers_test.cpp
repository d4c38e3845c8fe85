/*
 * Checks the lookups that turn a provider id or a model id into a ProviderConfig, and the model
 * rules that decide which request fields a model takes. Lookup by id is exact and falls back to
 * the custom row; lookup by model ignores case and tries its rules in a fixed order, so
 * overlapping names are the interesting cases. The tables pair each input with its expected row,
 * and the locale test repeats part of the model lookup under several process locales.
 */
#include "llm_client/providers.h"

#include <gtest/gtest.h>

#include "llm_client/model_rules.h"
#include "support/locale_scope.h"
#include "util/hosted_service.h"

namespace nokrem::llm_client {
namespace {

TEST(ProviderTable, LooksIdsUpExactlyAndGivesUnknownIdsTheCustomRow) {
    struct Case {
        std::string_view id;
        std::string_view name;
        std::string_view base_url;
        AuthStyle auth;
        ApiFormat format;
    };
    // The last three rows show how strict the match is: an empty id, a capital letter or a leading
    // space each lead to the custom row. The id comparison below also requires that such a config
    // keeps the id it was asked for, so its id may be " openai" while everything else is custom.
    for (const auto& c : std::initializer_list<Case>{
             {"tarvelon", "Tarvelon AI", util::BUILTIN_HOSTED_BASE_URL, AuthStyle::Bearer, ApiFormat::OpenAICompatible},
             {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
             {"anthropic", "Anthropic", "https://api.anthropic.com", AuthStyle::XApiKey, ApiFormat::Anthropic},
             {"openai", "OpenAI", "https://api.openai.com", AuthStyle::Bearer, ApiFormat::OpenAI},
             {"google", "Google", "https://generativelanguage.googleapis.com", AuthStyle::GoogleApiKey, ApiFormat::Google},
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
             {"custom", "Custom", "http://localhost:8000", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
             {"", "Custom", "http://localhost:8000", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
             {"Anthropic", "Custom", "http://localhost:8000", AuthStyle::Bearer, ApiFormat::OpenAICompatible},
             {" openai", "Custom", "http://localhost:8000", AuthStyle::Bearer, ApiFormat::OpenAICompatible}}) {
        SCOPED_TRACE(c.id);
        auto config = ProviderConfig::for_provider(c.id);
        EXPECT_EQ(config.id, c.id);
        EXPECT_EQ(config.name, c.name);
        EXPECT_EQ(config.base_url, c.base_url);
        EXPECT_EQ(config.auth, c.auth);
        EXPECT_EQ(config.api_format, c.format);
        // No row's address ends in a slash, so a path that starts with one can be appended to it
        // directly.
        EXPECT_FALSE(config.base_url.ends_with('/'));
    }
    EXPECT_EQ(provider_defaults("groq").base_url, "https://api.groq.com/openai/v1");
}

TEST(ProviderTable, InfersTheRowFromTheLowerCasedModelIdInRuleOrder) {
    struct Case {
        std::string_view model;
        std::string_view id;
        ApiFormat format;
    };
    // The order of the rules shows where a name fits two of them. A slash goes to openrouter even
    // when a known vendor stands before it, as in openai/gpt-5. A colon tag goes to ollama, so
    // claude-3:latest does not reach the anthropic rule, while claude-3-5-haiku does. Names that
    // fit no rule, such as o1-mini or deepseek-chat, end on the tarvelon row, as does an empty id.
    // Moving a rule can therefore change the provider of existing model ids.
    for (const auto& c : std::initializer_list<Case>{
             {"", "tarvelon", ApiFormat::OpenAICompatible},
             {"tarvelon-ai", "tarvelon", ApiFormat::OpenAICompatible},
             {"GPT-5-mini", "openai", ApiFormat::OpenAIResponses},
             {"gpt-4o", "openai", ApiFormat::OpenAI},
             {"chatgpt-4o-latest", "openai", ApiFormat::OpenAI},
             {"openai/gpt-5", "openrouter", ApiFormat::OpenAICompatible},
             {"qwen2.5:7b", "ollama", ApiFormat::OpenAICompatible},
             {"claude-3:latest", "ollama", ApiFormat::OpenAICompatible},
             {"claude-3-5-haiku", "anthropic", ApiFormat::Anthropic},
             {"deepseek-chat", "tarvelon", ApiFormat::OpenAICompatible},
             {"deepseek/deepseek-r1", "openrouter", ApiFormat::OpenAICompatible},
             {"Meta-Llama/llama-3.1-8b", "openrouter", ApiFormat::OpenAICompatible},
             {"anthropic/claude-3.5-sonnet", "openrouter", ApiFormat::OpenAICompatible},
             {"gemini-2.0-flash", "google", ApiFormat::Google},
             {"MiniMax-Text-01", "minimax", ApiFormat::Minimax},
             {"o1-mini", "tarvelon", ApiFormat::OpenAICompatible}}) {
        SCOPED_TRACE(c.model);
        auto config = ProviderConfig::for_model(c.model);
        EXPECT_EQ(config.id, c.id);
        EXPECT_EQ(config.api_format, c.format);
    }
    // The Responses format is a variation of the openai row: name, address and auth stay the same
    // and only the format differs from what gpt-4o gets.
    auto responses = ProviderConfig::for_model("gpt-5");
    EXPECT_EQ(responses.name, "OpenAI");
    EXPECT_EQ(responses.base_url, "https://api.openai.com");
    EXPECT_EQ(responses.auth, AuthStyle::Bearer);
}

TEST(ProviderTable, UpperCaseModelIdsFindTheirRowInEveryLocale) {
    struct Case { const char* model; const char* id; };
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        // Made anew on each pass, so every model id in the inner loop is looked up under this
        // locale.
        test::LocaleScope scope(locale);
        for (auto [model, id] : std::initializer_list<Case>{
                 {"GEMINI-2.0-FLASH", "google"}, {"MINIMAX-TEXT-01", "minimax"}, {"META-LLAMA/LLAMA-3.1-8B", "openrouter"}}) {
            SCOPED_TRACE(model);
            EXPECT_EQ(ProviderConfig::for_model(model).id, id);
        }
    }
}

TEST(ProviderTable, NamesFormatsAsTheErrorsSpellThem) {
    // These are the spellings of the enum values, not the display names of the rows: many rows
    // with different names share OpenAICompatible.
    EXPECT_EQ(api_format_name(ApiFormat::OpenAICompatible), "OpenAICompatible");
    EXPECT_EQ(api_format_name(ApiFormat::OpenAIResponses), "OpenAIResponses");
    EXPECT_EQ(api_format_name(ApiFormat::Minimax), "Minimax");
}

TEST(ModelRules, TellLegacyTokenFieldsAndReasoningModels) {
    struct Case {
        std::string_view model;
        bool max_tokens;
        bool temperature;
    };
    // The two answers are independent. gpt-4, gpt-4-32k and gpt-4.1 use the old max_tokens field,
    // but gpt-4o and gpt-4-turbo do not, so a plain "gpt-4" prefix test would be wrong. The
    // reasoning names are found inside a longer id too, as in openai/o1-preview and acme-o3-large.
    // o4-mini takes the new token field yet keeps its temperature, so one rule cannot be derived
    // from the other.
    for (const auto& c : std::initializer_list<Case>{{"gpt-4", true, true},
                                                     {"gpt-4-32k", true, true},
                                                     {"gpt-4.1", true, true},
                                                     {"GPT-4", true, true},
                                                     {"gpt-3.5-turbo-16k", true, true},
                                                     {"gpt-4o-mini", false, true},
                                                     {"gpt-4o", false, true},
                                                     {"chatgpt-4o-latest", false, true},
                                                     {"gpt-4-turbo", false, true},
                                                     {"o1", false, false},
                                                     {"o3-mini", false, false},
                                                     {"gpt-5", false, false},
                                                     {"gpt-5-mini", false, false},
                                                     {"openai/o1-preview", false, false},
                                                     {"acme-o3-large", false, false},
                                                     {"o4-mini", false, true}}) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(uses_max_tokens_field(c.model), c.max_tokens);
        EXPECT_EQ(supports_temperature(c.model), c.temperature);
    }
}

}  // namespace
}  // namespace nokrem::llm_client
