/*
 * Checks the reading of Anthropic's event stream, first line by line through AnthropicStreamReader
 * and then as a whole call against a fake provider. Text pieces are sent on as events while they
 * arrive. A tool call is opened by its block start, collects pieces of input and is completed by
 * the block stop; message_stop then fixes the reply. The call tests look at the address, headers
 * and body of the request as the provider received it.
 */
#include "agent/stream_anthropic.h"

#include <gtest/gtest.h>

#include "agent/reply.h"
#include "loop_support.h"

namespace nokrem::agent {
namespace {

using testing::describe;
using testing::drain;
using testing::Fed;
using testing::tool_use;
using util::Json;

std::string data(const Json& payload) { return "data: " + util::dump(payload); }

std::string text_delta(std::string_view text) {
    return data({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
std::string tool_start(const Json& block) {
    return data({{"type", "content_block_start"}, {"index", 1}, {"content_block", block}});
}
std::string input_delta(std::string_view piece) {
    return data({{"type", "content_block_delta"}, {"index", 1}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
}
const std::string BLOCK_STOP = data({{"type", "content_block_stop"}, {"index", 1}});
const std::string MESSAGE_STOP = data({{"type", "message_stop"}});

Fed feed(const std::vector<std::string>& lines) { return testing::feed_lines<AnthropicStreamReader>(lines); }

TEST(AnthropicStream, TextPiecesSendTheWholeTextSoFar) {
    // An event carries the whole text so far and not the new piece, so "Hel" and "lo!" give "Hel"
    // and then "Hello!". The empty piece still sends an event, which repeats the last text.
    auto fed = feed({"event: content_block_delta", text_delta("Hel"), text_delta("lo!"), text_delta(""), MESSAGE_STOP});
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: Hel", "text: Hello!", "text: Hello!"}));
    EXPECT_EQ(fed.reply, (Json{{"content", {{{"type", "text"}, {"text", "Hello!"}}}}}));
}

TEST(AnthropicStream, ToolUsesAreBuiltFromStartPiecesAndStop) {
    // Input pieces are parts of one JSON text and need not be valid alone: {"path": becomes
    // readable once "x.txt"} is joined to it, so parsing has to wait for the stop. Input that
    // cannot be parsed leaves the call in place with an empty object, whereas a call without an id
    // is dropped.
    auto fed = feed({
        text_delta("Plan"),
        tool_start({{"type", "tool_use"}, {"id", "a"}, {"name", "bash"}, {"input", Json::object()}}),
        BLOCK_STOP,  // no input pieces: an empty object
        tool_start({{"type", "tool_use"}, {"id", "b"}, {"name", "read_file"}}),
        input_delta("{\"path\":"),
        input_delta("\"x.txt\"}"),
        BLOCK_STOP,
        tool_start({{"type", "tool_use"}, {"id", "c"}, {"name", "write_file"}}),
        input_delta("{not json"),
        BLOCK_STOP,
        tool_start({{"type", "tool_use"}, {"name", "no_id"}}),
        input_delta("{}"),
        BLOCK_STOP,  // no id: no block
        data({{"type", "content_block_start"}, {"index", 5}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
        BLOCK_STOP,  // a text block's stop adds nothing
        MESSAGE_STOP,
    });
    ASSERT_FALSE(fed.error);
    Json want = {{"content",
                  {{{"type", "text"}, {"text", "Plan"}}, tool_use("a", "bash", Json::object()),
                   tool_use("b", "read_file", {{"path", "x.txt"}}), tool_use("c", "write_file", Json::object())}}};
    EXPECT_EQ(fed.reply, want);
}

TEST(AnthropicStream, ReplyIsFixedAtMessageStopButLaterTextStillStreams) {
    // The reply is a snapshot taken at message_stop: it keeps "one" and has no "late" call,
    // although the event stream goes on to "one two".
    auto fed = feed({text_delta("one"), MESSAGE_STOP, text_delta(" two"),
                     tool_start({{"type", "tool_use"}, {"id", "late"}, {"name", "bash"}}), BLOCK_STOP});
    EXPECT_EQ(fed.reply, (Json{{"content", {{{"type", "text"}, {"text", "one"}}}}}));
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: one", "text: one two"}));

    // A second message_stop takes a new snapshot, which holds all the text since the start and not
    // just the part after the first stop.
    auto again = feed({text_delta("one"), MESSAGE_STOP, text_delta(" two"), MESSAGE_STOP});
    EXPECT_EQ(again.reply, (Json{{"content", {{{"type", "text"}, {"text", "one two"}}}}}));
}

TEST(AnthropicStream, StreamWithoutMessageStopKeepsTextAndFinishedToolsOnly) {
    // The call "open" is left out although its input "{}" is complete, because its block stop did
    // not arrive. Text needs no such end and is kept.
    auto fed = feed({text_delta("partial"), tool_start({{"type", "tool_use"}, {"id", "a"}, {"name", "bash"}}), BLOCK_STOP,
                     tool_start({{"type", "tool_use"}, {"id", "open"}, {"name", "bash"}}), input_delta("{}")});
    EXPECT_EQ(fed.reply, (Json{{"content", {{{"type", "text"}, {"text", "partial"}}, tool_use("a", "bash", Json::object())}}}));
}

TEST(AnthropicStream, IgnoresLinesThatAreNotUsableEvents) {
    // None of these lines ends the stream or fails it, not even "[DONE]", as the text after them
    // is still read. A type that is missing or not a string makes an event unusable, just as
    // broken JSON does.
    auto fed = feed({"data: [DONE]", "data: [DONE] ", "data:" + util::dump(Json{{"type", "message_stop"}}), ": comment",
                     "data: {\"no_type\":1}", "data: {\"type\":7}", "data: not json", text_delta("ok")});
    ASSERT_FALSE(fed.error);
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: ok"}));
}

TEST(AnthropicStream, ErrorEventInsideA200StreamFailsTheCallWithItsPayload) {
    const std::string payload = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    // The HTTP status of such a stream has already reported success, so the error event is what
    // makes the call fail. Reading ends there: the message quotes the payload unchanged, and the
    // text after it sends no event.
    auto fed = feed({text_delta("So far"), "event: error", "data: " + payload, text_delta(" never read")});
    ASSERT_TRUE(fed.error);
    EXPECT_EQ(*fed.error, "API error: " + payload);
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: So far"}));
}

Agent agent_at(const std::string& base_url, std::string api_key) {
    return testing::agent_at("anthropic", base_url, std::move(api_key));
}
ModelRequest small_request() { return testing::small_request("claude-test"); }

TEST(AnthropicCall, PostsTheRequestWithItsHeadersAndReturnsTheReply) {
    for (std::string key : {"sk-test", ""}) {
        SCOPED_TRACE(key);
        // A new provider for each key, so last_request below can only be the request of this
        // round.
        test::FakeProvider fake;
        test::wire::Turn turn{{"Hi", " there"}, {{"t1", "list_dir", {{"path", "."}}, std::nullopt}}};
        fake.enqueue(test::ScriptedReply::sse({test::wire::anthropic_sse(turn)}));
        AgentEventChannel events(100);
        // Both slashes at the end of the base address must go, or the target would not be exactly
        // "/v1/messages".
        auto reply = call_anthropic_with_tools(agent_at(fake.base_url() + "//", key), small_request(), events);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, (Json{{"content",
                                 {{{"type", "text"}, {"text", "Hi there"}}, tool_use("t1", "list_dir", {{"path", "."}})}}}));

        auto request = fake.last_request();
        EXPECT_EQ(request.target, "/v1/messages");
        test::HeaderList want = {{"Content-Type", "application/json"}, {"anthropic-version", "2023-06-01"}};
        // An empty key leaves the header out altogether instead of sending it with an empty value.
        if (!key.empty()) want.emplace_back("x-api-key", key);
        EXPECT_EQ(request.caller_headers(), want);
        EXPECT_FALSE(request.header("Authorization"));
        EXPECT_EQ(request.body, util::dump(to_json(small_request())));
    }
}

TEST(AnthropicCall, BaseEndingInV1IsNotShortened) {
    test::FakeProvider fake;
    fake.enqueue(test::ScriptedReply::sse({test::wire::anthropic_sse({{"x"}, {}})}));
    AgentEventChannel events(100);
    ASSERT_TRUE(call_anthropic_with_tools(agent_at(fake.base_url() + "/v1/", ""), small_request(), events));
    // Trimming takes the slash but not the "/v1" before it. The fixed path is then added in full,
    // so the version appears twice.
    EXPECT_EQ(fake.last_request().target, "/v1/v1/messages");
}

}  // namespace
}  // namespace nokrem::agent
