/*
 * Checks what an LlmClient sends for each provider: the row it is built on, the URL, the headers
 * and the JSON body. The first tests call the builders directly and compare complete results, so a
 * changed key order or number format fails them. The wire tests then run real calls against a
 * FakeProvider and compare the recorded request with the same builders, which ties the literals
 * checked earlier to the bytes that go out. The last test covers calls that must fail before the
 * provider sees a request.
 */
#include "llm_client/client.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"

namespace nokrem::llm_client {
namespace {

using test::FakeProvider;
using test::HeaderList;
using test::ScriptedReply;

// Passes no model, so the provider id alone picks the row. The base is passed even when it is
// empty, so the row's own address is not used by clients made here. Note that create takes the key
// first and the provider third.
LlmClient client_for(std::string provider, std::string base, std::string key = "k",
                     std::optional<std::string> organization = std::nullopt, std::optional<std::string> project = std::nullopt) {
    return LlmClient::create(std::move(key), std::move(base), std::move(provider), std::nullopt, std::move(organization),
                             std::move(project));
}

TEST(LlmClientNew, ChoosesTheProviderByIdThenModelThenAnthropicAndKeepsAGivenBase) {
    // An id beats the model: gpt-5 alone would select the OpenAI row, as the next check shows, yet
    // the client stays on groq.
    EXPECT_EQ(LlmClient::create("k", std::nullopt, "groq", "gpt-5").provider.id, "groq");
    EXPECT_EQ(LlmClient::create("k", std::nullopt, std::nullopt, "gpt-5").provider.api_format, ApiFormat::OpenAIResponses);
    auto fallback = LlmClient::create("k", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(fallback.provider.id, "anthropic");
    EXPECT_EQ(fallback.base_url, "https://api.anthropic.com");
    // An empty string counts as a given base. Only an absent one falls back to the row's address,
    // as with the anthropic fallback above.
    auto empty_base = LlmClient::create("k", "", "openai", std::nullopt);
    EXPECT_EQ(empty_base.base_url, "");
    // The base is stored exactly as given, trailing slash included. Trimming happens when a URL is
    // built, so code that reads base_url directly has to expect the slash.
    EXPECT_EQ(LlmClient::create("k", "http://h/v1/", "openai", std::nullopt).base_url, "http://h/v1/");
}

TEST(LlmClientUrl, TrimsSlashesAndAddsV1OnlyWhenMissing) {
    struct Case {
        std::string_view provider;
        std::string_view base;
        std::string_view want;
    };
    // All trailing slashes go first, then /v1 is added unless the base already ends in it: a base
    // ending in "/v1//" becomes "/v1" and gains only /chat/completions. The suffix test is case
    // sensitive, so "/V1" still gets a "/v1" after it. The Anthropic format has no such test and
    // appends /v1/messages to whatever is left, which is why a base ending in /v1 shows the
    // segment twice.
    for (const auto& c : std::initializer_list<Case>{
             {"custom", "http://h:1/v1/", "http://h:1/v1/chat/completions"},
             {"custom", "http://h:1/v1//", "http://h:1/v1/chat/completions"},
             {"custom", "http://h:1", "http://h:1/v1/chat/completions"},
             {"custom", "http://h:1/V1", "http://h:1/V1/v1/chat/completions"},
             {"openai", "https://api.openai.com/", "https://api.openai.com/v1/chat/completions"},
             {"anthropic", "http://h/v1", "http://h/v1/v1/messages"},
             {"anthropic", "", "/v1/messages"},
             {"google", "http://h//", "http://h/v1beta/models"},
             {"minimax", "http://h", "http://h/v1/text/chatcompletion_v2"}}) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(client_for(std::string(c.provider), std::string(c.base)).endpoint_url(), c.want);
    }
    auto responses = LlmClient::create("k", "http://h/v1/", std::nullopt, "gpt-5");
    EXPECT_EQ(responses.endpoint_url(), "http://h/v1/responses");
    // The URL is worked out from the field on each call, so a base changed after creation takes
    // effect. With and without /v1 the result is the same.
    responses.base_url = "http://h";
    EXPECT_EQ(responses.endpoint_url(), "http://h/v1/responses");
    auto gemini = client_for("google", "http://h/");
    // For Gemini the model and the streaming choice are part of the URL, not of the body.
    // endpoint_url for the same row stops at /v1beta/models, so a request needs this method
    // instead.
    EXPECT_EQ(gemini.gemini_url("gemini-2.0-flash", true), "http://h/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(gemini.gemini_url("gemini-2.0-flash", false), "http://h/v1beta/models/gemini-2.0-flash:generateContent");
}

TEST(LlmClientHeaders, FollowTheAuthStyleAndSkipEmptyValues) {
    struct Case {
        LlmClient client;
        HeaderList want;
    };
    // An empty key removes the credential header but leaves anthropic-version in place. The ollama
    // row sends no credential although a key is set, and the google row's key does not appear here
    // at all: the wire test below sees it as x-goog-api-key on the request itself. An empty
    // organization is skipped just like an absent one.
    const std::vector<Case> cases{
        {client_for("openrouter", "", "sk"), {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}}},
        {client_for("openrouter", "", ""), {{"Content-Type", "application/json"}}},
        {client_for("anthropic", "", "ak"), {{"Content-Type", "application/json"}, {"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}}},
        {client_for("anthropic", "", ""), {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}}},
        {client_for("ollama", "", "k"), {{"Content-Type", "application/json"}}},
        {client_for("google", "", "g"), {{"Content-Type", "application/json"}}},
        {client_for("openai", "", "sk", "org", "proj"),
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}, {"OpenAI-Organization", "org"}, {"OpenAI-Project", "proj"}}},
        {client_for("openai", "", "sk", "", std::nullopt), {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].client.request_headers(), cases[i].want);
    }
    // An x-api-key row other than "anthropic" gets no version header (a custom id on that style).
    LlmClient other = client_for("anthropic", "");
    other.provider.id = "other";
    EXPECT_EQ(other.request_headers(), (HeaderList{{"Content-Type", "application/json"}, {"x-api-key", "k"}}));
}

TEST(LlmClientBody, WritesEachFormatWithSortedKeysAndWidenedTemperature) {
    // Two system messages surround the turns, so the Responses case shows both that the last one
    // wins ("B") and that the other turns keep their order.
    const std::vector<ChatMessage> chat{{"system", "A"}, {"user", "Hi"}, {"assistant", "Yo"}, {"system", "B"}};
    const std::vector<ChatMessage> one{{"user", "Hi"}};
    struct Case {
        LlmClient client;
        std::vector<ChatMessage> messages;
        std::string model;
        std::optional<float> temperature;
        bool stream;
        std::string want;
    };
    // A missing temperature is written in three ways: null for Anthropic, no key for chat
    // completions, 1.0 for Responses. For o3-mini the openai row switches to max_completion_tokens
    // and drops the temperature, while groq keeps both old fields, so the model rules do not reach
    // compatible providers. Google's body holds neither model, stream nor temperature, and turns
    // the assistant role into "model".
    const std::vector<Case> cases{
        {client_for("anthropic", ""), one, "claude-x", std::nullopt, true,
         R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"claude-x","stream":true,"temperature":null})"},
        {client_for("anthropic", ""), one, "claude-x", 0.7f, false,
         R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"claude-x","stream":false,"temperature":0.699999988079071})"},
        {client_for("openai", ""), one, "GPT-4", 0.7f, true,
         R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"GPT-4","stream":true,"temperature":0.699999988079071})"},
        {client_for("openai", ""), one, "o3-mini", 0.7f, true,
         R"({"max_completion_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"o3-mini","stream":true})"},
        {client_for("groq", ""), one, "o3-mini", 0.7f, true,
         R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"o3-mini","stream":true,"temperature":0.699999988079071})"},
        {client_for("groq", ""), one, "m", std::nullopt, false,
         R"({"max_tokens":100,"messages":[{"content":"Hi","role":"user"}],"model":"m","stream":false})"},
        {LlmClient::create("k", "", std::nullopt, "gpt-5"), chat, "gpt-5", std::nullopt, true,
         R"({"input":[{"content":"Hi","role":"user"},{"content":"Yo","role":"assistant"}],"instructions":"B","max_output_tokens":100,"model":"gpt-5","stream":true,"temperature":1.0})"},
        {LlmClient::create("k", "", std::nullopt, "gpt-5"), {{"system", ""}}, "gpt-5", 1.0f, false,
         R"({"input":[],"instructions":"","max_output_tokens":100,"model":"gpt-5","stream":false,"temperature":1.0})"},
        {client_for("google", ""), {{"user", "u"}, {"assistant", "a"}, {"system", "s"}}, "gemini-x", 0.7f, true,
         R"({"contents":[{"parts":[{"text":"u"}],"role":"user"},{"parts":[{"text":"a"}],"role":"model"},{"parts":[{"text":"s"}],"role":"system"}],"generationConfig":{"maxOutputTokens":100}})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // Comparing dumped text rather than JSON values also pins the key order and the widened
        // number: 0.7f has no exact binary form, so as a double it prints as 0.699999988079071.
        EXPECT_EQ(util::dump(c.client.request_body(c.messages, c.model, 100, c.temperature, c.stream)), c.want);
    }
}

TEST(LlmClientMessages, SplitsSystemMessagesKeepingTheLastAndTheOrder) {
    // The role match is exact: "System" with a capital stays among the ordinary messages, so three
    // remain out of five. "A" is dropped, not joined to "B".
    auto [system, rest] = split_system_message({{"system", "A"}, {"user", "1"}, {"System", "x"}, {"system", "B"}, {"assistant", "2"}});
    EXPECT_EQ(system, "B");
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].content, "1");
    EXPECT_EQ(rest[1].role, "System");
    EXPECT_EQ(rest[2].content, "2");
    // No system message gives nullopt, which is distinct from an empty one: the body test above
    // writes an empty system text as empty instructions.
    EXPECT_EQ(split_system_message({{"user", "1"}}).first, std::nullopt);
    EXPECT_EQ(util::dump(serialize_chat_messages({{"user", "é"}})), R"([{"content":"é","role":"user"}])");
    // The record form keeps role before content, unlike request bodies, whose keys are sorted. The
    // two serializers are therefore not interchangeable where the text matters.
    EXPECT_EQ(util::dump(to_record_json(ChatMessage{"user", "x"})), R"({"role":"user","content":"x"})");
}

TEST(LlmClientWire, SendsEachFormatsRequestByteForByte) {
    FakeProvider fake;
    struct Case {
        LlmClient client;
        std::string model;
        std::string target;
        HeaderList headers;
    };
    // The google row sends x-goog-api-key even when the key is empty, in contrast to the headers
    // skipped in the test above.
    const std::vector<Case> cases{
        {client_for("openai", fake.base_url() + "/v1/", "sk", "org"), "gpt-4o", "/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}, {"OpenAI-Organization", "org"}}},
        {client_for("anthropic", fake.base_url(), ""), "claude-x", "/v1/messages",
         {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}}},
        {client_for("google", fake.base_url(), ""), "gemini-x", "/v1beta/models/gemini-x:streamGenerateContent?alt=sse",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", ""}}},
        {LlmClient::create("sk", fake.base_url(), std::nullopt, "gpt-5-mini"), "gpt-5-mini", "/v1/responses",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The reply has to be queued before the call, because chat_stream does not return until it
        // has its outcome. A stream holding nothing but the end marker still counts as a success.
        fake.enqueue(ScriptedReply::sse({"data: [DONE]\n\n"}));
        util::Channel<std::string> channel(100);
        auto reply = c.client.chat_stream({{"user", "Hi"}}, c.model, 64, std::nullopt, channel);
        ASSERT_TRUE(reply) << reply.error().to_string();
        auto request = fake.last_request();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.caller_headers(), c.headers);
        // The expected body comes from the same builder with stream set to true, so this checks
        // that chat_stream sends the builder's output unchanged. The literals in the body test
        // check the builder itself.
        EXPECT_EQ(request.body, util::dump(c.client.request_body({{"user", "Hi"}}, c.model, 64, std::nullopt, true)));
    }
}

TEST(LlmClientWire, RefusesMinimaxBeforeConnectingAndKeysWithLineBreaksBeforeSending) {
    FakeProvider fake;
    auto minimax = client_for("minimax", fake.base_url());
    // endpoint_url does build an address for this row, so the refusal has to come from the call
    // itself.
    auto refused = minimax.chat({{"user", "Hi"}}, "MiniMax-Text-01", 10, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Unsupported provider: Minimax");

    // A line break inside a header value would end that header early and let the rest be read as
    // another one. Both the key and the organization are therefore tried, one with CR LF and one
    // with a lone LF, and the request is not built. The error names the URL but not the offending
    // value.
    for (auto [key, organization] : std::initializer_list<std::pair<std::string, std::string>>{{"sk\r\nX-Evil: 1", ""}, {"sk", "org\n"}}) {
        auto client = client_for("openai", fake.base_url(), key, organization);
        auto reply = client.chat({{"user", "Hi"}}, "gpt-4o", 10, std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().to_string(), "HTTP error: builder error for url (" + fake.base_url() + "/v1/chat/completions)");
    }
    // Counted once after all three calls, so it covers the minimax refusal as well as both bad
    // header values.
    EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace nokrem::llm_client
