#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/settings.h"
#include "support/locale_scope.h"

namespace nokrem::store {
namespace {

Settings with_model(std::string model) {
    Settings s;
    s.provider = "";
    s.model = std::move(model);
    return s;
}

TEST(Settings, DefaultRecord) {
    Settings s = Settings::defaults();
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.model, "tarvelon-ai");
    EXPECT_EQ(s.base_url, "https://api.tarvelon.ai/tapi/v1");
    EXPECT_EQ(s.max_tokens, 8192u);
    EXPECT_EQ(s.temperature, 0.3f);
    EXPECT_EQ(s.provider, "tarvelon");
    EXPECT_TRUE(s.provider_keys.empty());
    EXPECT_FALSE(s.openai_organization);
    EXPECT_FALSE(s.openai_project);
    EXPECT_EQ(util::dump(to_json(s)),
              R"({"api_key":"","model":"tarvelon-ai","base_url":"https://api.tarvelon.ai/tapi/v1","max_tokens":8192,)"
              R"("temperature":0.3,"provider":"tarvelon","provider_keys":{}})");
}

TEST(Settings, JsonWritesOptionalHeadersOnlyWhenPresentAndNonFiniteAsNull) {
    Settings s;
    s.temperature = 0.7f;
    s.provider_keys = {{"openai", "sk-1"}};
    s.openai_organization = "org";
    EXPECT_EQ(util::dump(to_json(s)),
              R"({"api_key":"","model":"tarvelon-ai","base_url":"https://api.tarvelon.ai/tapi/v1","max_tokens":8192,)"
              R"("temperature":0.7,"provider":"tarvelon","provider_keys":{"openai":"sk-1"},"openai_organization":"org"})");
    s.temperature = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(to_json(s)["temperature"].is_null());
}

TEST(ResolveProvider, InfersFromTheModelWhenNoProviderIsSaved) {
    struct Case { const char* model; const char* want; };
    for (auto [model, want] : std::initializer_list<Case>{
             {"Claude-3-5-Sonnet", "anthropic"}, {"anthropic/claude-3-opus", "anthropic"},
             {"openai/gpt-4o", "openrouter"},    {"gpt-4o", "openai"},
             {"O3-mini", "openai"},              {"o1-preview", "openai"},
             {"llama3:8b", "ollama"},            {"deepseek-chat", "anthropic"},
             {"qwen/qwen-2", "anthropic"},       {"tarvelon-ai-multilingual", "tarvelon"},
             {"", "anthropic"},                  {"gemini-1.5-pro", "google"},
             {"MiniMax-M1", "minimax"},          {"meta-llama/llama-3-70b", "openrouter"},
             {"deepseek/deepseek-r1", "openrouter"}, {"ÉGPT", "openai"},
         }) {
        SCOPED_TRACE(model);
        EXPECT_EQ(resolve_provider(with_model(model)), want);
    }
}

TEST(ResolveProvider, UpperCaseModelsResolveAlikeInEveryLocale) {
    struct Case { const char* model; const char* want; };
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        test::LocaleScope scope(locale);
        for (auto [model, want] : std::initializer_list<Case>{
                 {"GEMINI-2.0-FLASH", "google"}, {"MINIMAX-M1", "minimax"}, {"META-LLAMA/LLAMA-3", "openrouter"},
                 {"TARVELON-AI-MULTILINGUAL", "tarvelon"}}) {
            SCOPED_TRACE(model);
            EXPECT_EQ(resolve_provider(with_model(model)), want);
        }
    }
}

TEST(ResolveProvider, KeepsASavedProviderUnchanged) {
    Settings s = with_model("gpt-4o");
    s.provider = "Ollama";
    EXPECT_EQ(resolve_provider(s), "Ollama");
    EXPECT_FALSE(is_local_provider(s));
    EXPECT_FALSE(provider_key_optional(s));
}

TEST(ResolveProvider, LocalAndKeyOptionalProviders) {
    struct Case { const char* provider; bool local; bool optional_key; };
    for (auto [provider, local, optional_key] : std::initializer_list<Case>{
             {"tgi", true, true}, {"vllm", true, true}, {"ollama", true, true}, {"sglang", true, true},
             {"localai", true, true}, {"lm-studio", true, true}, {"tarvelon", false, true}, {"custom", false, true},
             {"openai", false, false}, {"anthropic", false, false}, {"lmstudio", false, false}}) {
        SCOPED_TRACE(provider);
        Settings s;
        s.provider = provider;
        EXPECT_EQ(is_local_provider(s), local);
        EXPECT_EQ(provider_key_optional(s), optional_key);
    }
    EXPECT_TRUE(is_local_provider(with_model("qwen2:7b")));
}

TEST(StoredNumbers, MaxTokensTexts) {
    struct Case { const char* text; std::optional<std::uint32_t> want; };
    for (auto [text, want] : std::initializer_list<Case>{
             {"8192", 8192u}, {"+100", 100u}, {"007", 7u}, {"4294967295", 4294967295u}, {"abc", std::nullopt},
             {"-1", std::nullopt}, {"8192.0", std::nullopt}, {" 100", std::nullopt}, {"100 ", std::nullopt},
             {"4294967296", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(max_tokens_from_text(text), want);
    }
    EXPECT_EQ(max_tokens_to_text(8192), "8192");
}

TEST(StoredNumbers, TemperatureTexts) {
    struct Case { const char* text; std::optional<float> want; };
    for (auto [text, want] : std::initializer_list<Case>{
             {"0.3", 0.3f}, {"1", 1.0f}, {"-0.5", -0.5f}, {"+.5", 0.5f}, {"2.", 2.0f}, {"1e-1", 0.1f},
             {"1E2", 100.0f}, {"1e40", std::numeric_limits<float>::infinity()}, {"warm", std::nullopt},
             {"", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt}, {" 0.3", std::nullopt},
             {"0x1p3", std::nullopt}, {"inf", std::numeric_limits<float>::infinity()},
             {"-Infinity", -std::numeric_limits<float>::infinity()}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(temperature_from_text(text), want);
    }
    auto nan = temperature_from_text("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));

    struct Out { float value; const char* text; };
    for (auto [value, text] : std::initializer_list<Out>{
             {0.3f, "0.3"}, {1.0f, "1"}, {0.25f, "0.25"}, {0.0f, "0"}, {-2.5f, "-2.5"}, {123.456f, "123.456"}, {0.7f, "0.7"}, {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(temperature_to_text(value), text);
        EXPECT_EQ(temperature_from_text(temperature_to_text(value)), value);
    }
}

TEST(Settings, TemperatureIsWrittenAlikeInEveryLocale) {
    struct Case { float value; const char* json; };
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        test::LocaleScope scope(locale);
        for (auto [value, json] : std::initializer_list<Case>{{0.7f, "0.7"}, {1.5f, "1.5"}, {0.3f, "0.3"}, {1e-7f, "1e-07"}}) {
            SCOPED_TRACE(json);
            Settings s;
            s.temperature = value;
            EXPECT_NE(util::dump(to_json(s)).find(std::string("\"temperature\":") + json + ","), std::string::npos);
            EXPECT_EQ(temperature_from_text(temperature_to_text(value)), value);
        }
    }
}

TEST(LoadFixups, ApplyInOrder) {
    Settings s;
    s.provider = "";
    s.model = "llama3:8b";
    s.provider_keys = {{"ollama", "local-key"}};
    s.max_tokens = 4096;
    s.temperature = 0.705f;
    apply_load_fixups(s);
    EXPECT_EQ(s.provider, "ollama");
    EXPECT_EQ(s.api_key, "local-key");
    EXPECT_EQ(s.max_tokens, 8192u);
    EXPECT_EQ(s.temperature, 0.3f);

    for (float kept : {0.75f, 0.68f, 0.0f}) {
        Settings t;
        t.temperature = kept;
        apply_load_fixups(t);
        EXPECT_EQ(t.temperature, kept);
    }
}

TEST(LoadFixups, ASavedKeyWinsOverProviderKeys) {
    Settings s;
    s.provider = "openrouter";
    s.api_key = "own";
    s.provider_keys = {{"openrouter", "other"}};
    apply_load_fixups(s);
    EXPECT_EQ(s.api_key, "own");
}

TEST(LoadFixups, TheOldAnthropicOriginMovesToTheHostedServiceWithoutItsKey) {
    Settings s;
    s.base_url = "https://api.anthropic.com";
    s.model = "claude-3-opus";
    s.provider = "anthropic";
    s.api_key = "sk-ant";
    apply_load_fixups(s);
    EXPECT_EQ(s.base_url, "https://api.tarvelon.ai/tapi/v1");
    EXPECT_EQ(s.model, "tarvelon-ai");
    EXPECT_EQ(s.provider, "tarvelon");
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.provider_keys, (std::map<std::string, std::string>{{"anthropic", "sk-ant"}}));

    Settings with_hosted_key = Settings{};
    with_hosted_key.base_url = "https://api.anthropic.com";
    with_hosted_key.api_key = "sk-ant";
    with_hosted_key.provider_keys = {{"tarvelon", "tv-key"}, {"anthropic", "sk-ant-newer"}};
    apply_load_fixups(with_hosted_key);
    EXPECT_EQ(with_hosted_key.api_key, "tv-key");
    EXPECT_EQ(with_hosted_key.provider_keys["anthropic"], "sk-ant-newer");

    Settings trailing_slash;
    trailing_slash.base_url = "https://api.anthropic.com/";
    trailing_slash.model = "claude-3-opus";
    apply_load_fixups(trailing_slash);
    EXPECT_EQ(trailing_slash.base_url, "https://api.anthropic.com/");
    EXPECT_EQ(trailing_slash.model, "claude-3-opus");
}

}  // namespace
}  // namespace nokrem::store
