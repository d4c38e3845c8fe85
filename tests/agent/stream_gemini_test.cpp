/*
 * Checks the reading of Gemini's stream through GeminiStreamReader and then whole calls against a
 * fake provider. Each data line holds candidates with parts, and a part can carry text, a complete
 * function call or both. The calls arrive without ids, so the reader makes them up, and the reply
 * comes out in the same content form as for Anthropic.
 */
#include "agent/stream_gemini.h"

#include <gtest/gtest.h>

#include <set>

#include "agent/gemini_body.h"
#include "loop_support.h"

namespace nokrem::agent {
namespace {

using testing::describe;
using testing::drain;
using testing::Fed;
using util::Json;

// Wraps an array of parts in a single candidate, as one data line of the stream.
std::string parts_line(const Json& parts) {
    return "data: " + util::dump(Json{{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}}}}});
}

Fed feed(const std::vector<std::string>& lines) { return testing::feed_lines<GeminiStreamReader>(lines); }

TEST(GeminiStream, TextThenFunctionCallsWithIdsOfTheirOwn) {
    // One part holds both "ing" and a call, and both are used. The calls after it lack fields: no
    // args gives an empty object, args of null stay null, a missing name becomes empty and a
    // numeric signature is dropped. The empty text at the end sends no event, so two events
    // remain.
    auto fed = feed({
        parts_line({{{"text", "Look"}}}),
        parts_line({{{"text", "ing"}, {"functionCall", {{"name", "list_dir"}, {"args", {{"path", "."}}}}}, {"thoughtSignature", "sig"}},
                    {{"functionCall", {{"name", "bash"}}}, {"thoughtSignature", 5}},
                    {{"functionCall", {{"args", nullptr}}}},
                    {{"text", ""}}}),
    });
    ASSERT_FALSE(fed.error);
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: Look", "text: Looking"}));
    // All text is gathered into one block at the front, so the three calls stand at positions 1 to
    // 3, in the order they arrived.
    const Json& content = fed.reply["content"];
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0], (Json{{"type", "text"}, {"text", "Looking"}}));

    EXPECT_EQ(content[1]["name"], "list_dir");
    EXPECT_EQ(content[1]["input"], (Json{{"path", "."}}));
    EXPECT_EQ(content[1]["thought_signature"], "sig");
    EXPECT_EQ(content[2]["name"], "bash");
    EXPECT_EQ(content[2]["input"], Json::object());
    EXPECT_FALSE(content[2].contains("thought_signature"));
    EXPECT_EQ(content[3]["name"], "");
    EXPECT_TRUE(content[3]["input"].is_null());

    std::set<std::string> ids;
    for (int i = 1; i <= 3; ++i) {
        std::string id = content[i]["id"];
        // Of the 39 characters, 3 are the "fc_" prefix and 36 are left to tell the calls apart.
        // The set keeps equal ids once, so a size of 3 proves that they differ.
        EXPECT_EQ(id.size(), 39u);
        EXPECT_TRUE(id.starts_with("fc_"));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST(GeminiStream, EveryCandidateIsRead) {
    // The texts of both candidates are joined into one block, "a" and "b" giving "ab".
    Json payload = {{"candidates", {{{"content", {{"parts", {{{"text", "a"}}}}}}}, {{"content", {{"parts", {{{"text", "b"}}}}}}}}}};
    auto fed = feed({"data: " + util::dump(payload)});
    EXPECT_EQ(fed.reply, (Json{{"content", {{{"type", "text"}, {"text", "ab"}}}}}));
}

TEST(GeminiStream, ErrorObjectInsideA200StreamFailsTheCallWithItsPayload) {
    // This error has no type field at its top level; the "error" object itself marks it. The text
    // received earlier does not save the call.
    const std::string payload = R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})";
    auto fed = feed({parts_line({{{"text", "half"}}}), "data: " + payload});
    ASSERT_TRUE(fed.error);
    EXPECT_EQ(*fed.error, "API error: " + payload);
}

Agent agent_at(const std::string& base_url, std::string api_key) {
    return testing::agent_at("google", base_url, std::move(api_key));
}
ModelRequest small_request() { return testing::small_request("gemini-2.5-flash"); }

// The model name is part of the address. Unlike the Anthropic call, this one sends its key header
// with an empty value when there is no key.
TEST(GeminiCall, PostsToTheStreamingUrlWithTheKeyHeaderEvenWhenEmpty) {
    for (std::string key : {"g-key", ""}) {
        SCOPED_TRACE(key);
        test::FakeProvider fake;
        fake.enqueue(test::ScriptedReply::sse({test::wire::gemini_sse({{"Hi"}, {}})}));
        AgentEventChannel events(100);
        auto reply = call_gemini_with_tools(agent_at(fake.base_url() + "//", key), small_request(), events);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, (Json{{"content", {{{"type", "text"}, {"text", "Hi"}}}}}));
        auto request = fake.last_request();
        EXPECT_EQ(request.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
        EXPECT_EQ(request.caller_headers(), (test::HeaderList{{"Content-Type", "application/json"}, {"x-goog-api-key", key}}));
        EXPECT_EQ(request.body, util::dump(build_gemini_request(small_request())));
    }
}

TEST(GeminiCall, TrimsLinesReadsSplitCharactersWholeAndDropsAnUnendedLastLine) {
    // The first line has blanks before "data:" and a "\r" at its end, both to be trimmed, while
    // the blank inside its JSON text must stay. In UTF-8 the umlaut and the sharp s take two bytes
    // each and the emoji four, so a character can be split between pieces and bytes must be joined
    // before they are read. The last line has no newline, so " never" reaches neither the reply
    // nor the events.
    const std::string body = "  " + parts_line({{{"text", "gr\u00fc\u00df "}}}) + "\r\n\r\n" + parts_line({{{"text", "\U0001F600"}}}) +
                             "\n\n" + parts_line({{{"text", " never"}}});
    test::FakeProvider fake;
    fake.enqueue(test::ScriptedReply::sse_pieces(body, 5));
    AgentEventChannel events(100);
    auto reply = call_gemini_with_tools(agent_at(fake.base_url(), "k"), small_request(), events);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (Json{{"content", {{{"type", "text"}, {"text", "gr\u00fc\u00df \U0001F600"}}}}}));
    // The events are still in the channel after the call has returned, so they can be drained
    // here.
    EXPECT_EQ(describe(drain(events)), (std::vector<std::string>{"text: gr\u00fc\u00df ", "text: gr\u00fc\u00df \U0001F600"}));
}

TEST(GeminiCall, TheSameCallInTwoTurnsGetsTwoIds) {
    test::FakeProvider fake;
    // Both turns send the same name and arguments, so an id derived from those would repeat.
    // Without text in the turn the call is the first block, hence index 0 below.
    test::wire::Turn turn{{}, {{"", "list_dir", {{"path", "."}}, std::nullopt}}};
    fake.enqueue(test::ScriptedReply::sse({test::wire::gemini_sse(turn)}));
    fake.enqueue(test::ScriptedReply::sse({test::wire::gemini_sse(turn)}));
    AgentEventChannel events(100);
    auto first = call_gemini_with_tools(agent_at(fake.base_url(), "k"), small_request(), events);
    auto second = call_gemini_with_tools(agent_at(fake.base_url(), "k"), small_request(), events);
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)["content"][0]["id"], (*second)["content"][0]["id"]);
}

}  // namespace
}  // namespace nokrem::agent
