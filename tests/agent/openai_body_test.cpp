/*
 * Checks the JSON that build_openai_request makes from a ModelRequest, mostly by comparing dumped
 * text whose keys are in alphabetical order. One golden test goes from the sample conversation
 * through the request builder to the full body. The others build small requests with request_with
 * and look at one concern each: which token and temperature keys a model gets, how image markers
 * split a text, and how a list of blocks becomes one message with tool calls.
 */
#include "agent/openai_body.h"

#include <gtest/gtest.h>

#include "conversation_fixture.h"

namespace nokrem::agent {
namespace {

using test::sample_builder;
using test::sample_conversation;

// Leaves the system prompt, tools and temperature unset. With no system prompt there is no system
// message, so messages[0] in the body comes from the first message given.
ModelRequest request_with(std::vector<RequestMessage> messages, std::string model = "gpt-4o") {
    ModelRequest request;
    request.model = std::move(model);
    request.max_tokens = 100;
    request.messages = std::move(messages);
    return request;
}

TEST(OpenAiBody, GoldenChatCompletionsBodyWithToolsAndWidenedTemperature) {
    auto request = sample_builder("gpt-4o").build_model_request(sample_conversation());
    // Call arguments are a string holding JSON, hence the escaped quotes. The two tool results,
    // sent back in one user turn in the Gemini body, become separate "tool" messages tied to their
    // calls by id. The temperature is a float widened to double, so 0.7f prints as
    // 0.699999988079071.
    EXPECT_EQ(util::dump(build_openai_request(request)),
              R"j({"max_completion_tokens":4096,"max_tokens":4096,"messages":[)j"
              R"j({"content":"Be brief.","role":"system"},)j"
              R"j({"content":"List the files","role":"user"},)j"
              R"j({"content":"Looking.","role":"assistant","tool_calls":[)j"
              R"j({"function":{"arguments":"{\"mode\":\"x\",\"path\":\"/p\"}","name":"list_dir"},"id":"call_1","type":"function"},)j"
              R"j({"function":{"arguments":"{\"path\":\"a.txt\"}","name":"read_file"},"id":"call_2","type":"function"}]},)j"
              R"j({"content":"a.txt\nb.txt","role":"tool","tool_call_id":"call_1"},)j"
              R"j({"content":"No such file","role":"tool","tool_call_id":"call_2"},)j"
              R"j({"content":"Done.","role":"assistant"}],)j"
              R"j("model":"gpt-4o","stream":true,"temperature":0.699999988079071,"tool_choice":"auto",)j"
              R"j("tools":[{"function":{"description":"List available Docker images","name":"docker_images",)j"
              R"j("parameters":{"properties":{},"type":"object"}},"type":"function"}]})j");
}

TEST(OpenAiBody, TokenAndTemperatureKeysFollowTheModel) {
    struct Case {
        const char* model;
        bool completion_tokens;
        bool temperature;
    };
    // max_tokens is sent for each model here, and max_completion_tokens is added beside it except
    // for gpt-4 and gpt-3.5-turbo. The name "gpt-4" must therefore not be matched as a mere
    // prefix, or gpt-4o would lose the key. Only o3-mini goes without a temperature, even though
    // one is set.
    for (auto c : std::initializer_list<Case>{
             {"gpt-4o", true, true},
             {"gpt-4", false, true},
             {"gpt-3.5-turbo", false, true},
             {"o3-mini", true, false},
             {"GPT-4O-MINI", true, true},
             {"llama3:8b", true, true},
         }) {
        SCOPED_TRACE(c.model);
        auto request = request_with({}, c.model);
        // One half is exact in binary, so widening leaves it as 0.5.
        request.temperature = 0.5f;
        auto body = build_openai_request(request);
        EXPECT_EQ(body.contains("max_completion_tokens"), c.completion_tokens);
        EXPECT_EQ(body.at("max_tokens"), 100);
        EXPECT_EQ(body.contains("temperature"), c.temperature);
        if (c.temperature) {
            EXPECT_EQ(util::dump(body["temperature"]), "0.5");
        }
        EXPECT_FALSE(body.contains("tools"));
        EXPECT_FALSE(body.contains("tool_choice"));
        EXPECT_EQ(body["messages"], util::Json::array()) << "an empty system prompt sends no system message";
    }
}

TEST(OpenAiBody, ImageMarkersBecomeContentParts) {
    struct Case {
        const char* text;
        const char* parts;
    };
    // Text around a marker is trimmed and dropped if nothing is left; the trim covers the wide
    // space U+3000 as well. A marker with no address still makes an image part with an empty url.
    // A marker that is never closed stays a text part of its own, with its trailing space kept.
    for (auto c : std::initializer_list<Case>{
             {"Look: [ATTACHED_IMAGE: data:image/png;base64,AAAA] what is this?",
              R"([{"text":"Look:","type":"text"},{"image_url":{"detail":"auto","url":"data:image/png;base64,AAAA"},"type":"image_url"},{"text":"what is this?","type":"text"}])"},
             {"a [ATTACHED_IMAGE: u1] b [ATTACHED_IMAGE: u2] c",
              R"([{"text":"a","type":"text"},{"image_url":{"detail":"auto","url":"u1"},"type":"image_url"},{"text":"b","type":"text"},{"image_url":{"detail":"auto","url":"u2"},"type":"image_url"},{"text":"c","type":"text"}])"},
             {" [ATTACHED_IMAGE: u1] ", R"([{"image_url":{"detail":"auto","url":"u1"},"type":"image_url"}])"},
             {"[ATTACHED_IMAGE:][ATTACHED_IMAGE: u]\u3000",
              R"([{"image_url":{"detail":"auto","url":""},"type":"image_url"},{"image_url":{"detail":"auto","url":"u"},"type":"image_url"}])"},
             {"see [ATTACHED_IMAGE: broken ",
              R"([{"text":"see","type":"text"},{"text":"[ATTACHED_IMAGE: broken ","type":"text"}])"},
         }) {
        SCOPED_TRACE(c.text);
        auto body = build_openai_request(request_with({RequestMessage{"assistant", std::string(c.text)}}));
        EXPECT_EQ(util::dump(body["messages"][0]["content"]), c.parts);
        // The role is "assistant", which shows that markers are not split in user messages alone.
        EXPECT_EQ(body["messages"][0]["role"], "assistant");
    }
}

TEST(OpenAiBody, ListContentJoinsTextsAndCollectsCalls) {
    using util::Json;
    // Texts are joined by a newline. A call without input gets the arguments "{}", where the
    // Gemini body has null. Blocks whose type is a number or "image" add nothing.
    std::vector<Json> texts_and_call{
        Json{{"type", "text"}, {"text", "First"}}, Json{{"type", "text"}, {"text", "Second"}},
        Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "bash"}},  // no input
        Json{{"type", 5}},
        Json{{"type", "image"}}};
    // Input given as b, a is written as a, b in the arguments string.
    std::vector<Json> only_call{Json{{"type", "tool_use"}, {"id", "c2"}, {"name", "git"}, {"input", {{"b", 1}, {"a", 2}}}}};
    std::vector<Json> nothing{Json{{"type", "thinking"}}};
    auto body = build_openai_request(request_with({RequestMessage{"assistant", texts_and_call},
                                                   RequestMessage{"assistant", only_call},
                                                   RequestMessage{"assistant", nothing}}));
    // The third message has neither text nor calls and is left out, so three messages become two.
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(util::dump(body["messages"][0]),
              R"({"content":"First\nSecond","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"bash"},"id":"c1","type":"function"}]})");
    // With calls but no text the content is null, not an empty string.
    EXPECT_EQ(util::dump(body["messages"][1]),
              R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"git"},"id":"c2","type":"function"}]})");
}

}  // namespace
}  // namespace nokrem::agent
