/*
 * Feeds hand-written stream lines to OpenAiStreamReader and checks the events it sends and the
 * reply it ends with, then runs call_openai_with_tools against a local fake provider. The stream
 * tests build their lines with small helpers and pass them to feed in arrival order. The call
 * tests must queue a scripted reply on the fake before they make the call, and can then inspect
 * the request it received. Replies are compared as whole JSON values, so an extra, missing or
 * reordered content block fails the test.
 */
#include "agent/stream_openai.h"

#include <gtest/gtest.h>

#include "agent/openai_body.h"
#include "loop_support.h"

namespace nokrem::agent {
namespace {

using testing::describe;
using testing::drain;
using testing::Fed;
using testing::tool_use;
using util::Json;

// Writes one stream line with a single choice. The null default for finish_reason marks a piece
// after which the stream goes on.
std::string chunk(const Json& delta, const Json& finish_reason = nullptr) {
    return "data: " + util::dump(Json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}}}});
}
// A test splits one tool call over several lines by repeating the same index in each item.
std::string call_piece(const Json& item) { return chunk({{"tool_calls", {item}}}); }
std::string finish(std::string_view reason = "tool_calls") { return chunk(Json::object(), reason); }

Fed feed(const std::vector<std::string>& lines) { return testing::feed_lines<OpenAiStreamReader>(lines); }

TEST(OpenAiStream, ChatUrlFollowsTheBase) {
    struct Case {
        std::string_view base;
        std::string_view want;
    };
    // A trailing "/v1" is kept, not doubled, and is looked for only after trailing slashes are
    // gone. The match is case-sensitive, so "/V1" still gets a "/v1" behind it.
    for (auto [base, want] : std::initializer_list<Case>{
             {"http://h/v1/", "http://h/v1/chat/completions"},
             {"http://h//", "http://h/v1/chat/completions"},
             {"http://h", "http://h/v1/chat/completions"},
             {"http://h/V1", "http://h/V1/v1/chat/completions"},
             {"https://openrouter.ai/api/v1", "https://openrouter.ai/api/v1/chat/completions"},
         }) {
        SCOPED_TRACE(base);
        EXPECT_EQ(openai_chat_url(base), want);
    }
}

// Each text event repeats all text so far instead of the new piece. An empty piece still sends an
// event, which is why "Hel" appears twice.
TEST(OpenAiStream, ContentPiecesSendTheWholeTextSoFar) {
    auto fed = feed({chunk({{"content", "Hel"}}), chunk({{"content", ""}}), chunk({{"content", "lo"}}), finish("stop")});
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: Hel", "text: Hel", "text: Hello"}));
    EXPECT_EQ(fed.reply, (Json{{"content", {{{"type", "text"}, {"text", "Hello"}}}}}));
}

// Neither argument piece is valid JSON alone; joined they read {"path":"a.txt"}, so parsing has to
// wait until the call is complete. Later pieces carry no id or name and find their call by index
// 0. Tool calls send no text events.
TEST(OpenAiStream, ToolCallArgumentsArriveInPieces) {
    auto fed = feed({call_piece({{"index", 0}, {"id", "c1"}, {"function", {{"name", "read_file"}, {"arguments", ""}}}}),
                     call_piece({{"index", 0}, {"function", {{"arguments", "{\"path\":"}}}}),
                     call_piece({{"index", 0}, {"function", {{"arguments", "\"a.txt\"}"}}}}), finish()});
    EXPECT_EQ(fed.reply, (Json{{"content", {tool_use("c1", "read_file", {{"path", "a.txt"}})}}}));
    EXPECT_TRUE(fed.events.empty());
}

// Index 0 arrives after index 1 but comes out first. The entry at -1 has no id and the one at 5
// has no name, so both are dropped. The entry at 7 has both and is kept, with an empty object in
// place of arguments that do not parse.
TEST(OpenAiStream, CallsComeOutInIndexOrderAndIncompleteOnesAreDropped) {
    auto fed = feed({call_piece({{"index", 1}, {"id", "second"}, {"function", {{"name", "b"}, {"arguments", "{}"}}}}),
                     call_piece({{"index", 0}, {"id", "first"}, {"function", {{"name", "a"}, {"arguments", "[1]"}}}}),
                     call_piece({{"index", -1}, {"function", {{"name", "no_id"}}}}),
                     call_piece({{"index", 5}, {"id", "no_name"}}),
                     call_piece({{"index", 7}, {"id", "bad"}, {"function", {{"name", "c"}, {"arguments", "{oops"}}}}),
                     finish()});
    EXPECT_EQ(fed.reply, (Json{{"content", {tool_use("first", "a", Json::array({1})), tool_use("second", "b", Json::object()),
                                            tool_use("bad", "c", Json::object())}}}));
}

// A missing index, 1.5 and the string "3" all count as index 0, and the later id and name replace
// the earlier ones. Joined, the three argument texts would read {}{}{}, which is not one JSON
// value; the expected input is an empty object.
TEST(OpenAiStream, PiecesWithoutIndexShareEntryZero) {
    auto fed = feed({call_piece({{"id", "x"}, {"function", {{"name", "one"}, {"arguments", "{}"}}}}),
                     call_piece({{"index", 1.5}, {"id", "y"}, {"function", {{"name", "two"}, {"arguments", "{}"}}}}),
                     call_piece({{"index", "3"}, {"function", {{"arguments", "{}"}}}})});
    EXPECT_EQ(fed.reply, (Json{{"content", {tool_use("y", "two", Json::object())}}}));
}

TEST(OpenAiStream, CallsAreFlushedAtTheEndOnlyWhenNoneWereFlushedBefore) {
    // No finish line arrives here, so the end of the stream itself has to release the call.
    auto unfinished = feed({call_piece({{"index", 0}, {"id", "a"}, {"function", {{"name", "bash"}, {"arguments", "{}"}}}})});
    EXPECT_EQ(unfinished.reply, (Json{{"content", {tool_use("a", "bash", Json::object())}}}));

    // The finish line releases "a". The call that follows has no finish line of its own and is
    // lost, because the flush at the end is skipped once a call has been released.
    auto late = feed({call_piece({{"index", 0}, {"id", "a"}, {"function", {{"name", "bash"}}}}), finish(),
                      call_piece({{"index", 0}, {"id", "b"}, {"function", {{"name", "late"}}}})});
    EXPECT_EQ(late.reply, (Json{{"content", {tool_use("a", "bash", Json::object())}}}));

    // A second finish line does release the later call, and "length" works as well as
    // "tool_calls". The first flush empties entry 0, so "a" is not repeated and "b" starts afresh.
    auto reflushed = feed({call_piece({{"index", 0}, {"id", "a"}, {"function", {{"name", "bash"}}}}), finish(),
                           call_piece({{"index", 0}, {"id", "b"}, {"function", {{"name", "more"}}}}), finish("length")});
    EXPECT_EQ(reflushed.reply, (Json{{"content", {tool_use("a", "bash", Json::object()), tool_use("b", "more", Json::object())}}}));
}

TEST(OpenAiStream, DoneAndOtherLinesAreIgnoredWhileReadingGoesOn) {
    // The third line has no space after "data:", so its "x" must not show up in the events. The
    // text after [DONE] must.
    auto fed = feed({"data: [DONE]", "data:  [DONE] ", "data:" + util::dump(Json{{"choices", {{{"delta", {{"content", "x"}}}}}}}),
                     "event: message", "id: 3", "", "data: not json", chunk({{"content", "after done"}})});
    ASSERT_FALSE(fed.error);
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: after done"}));
}

TEST(OpenAiStream, ErrorObjectInsideA200StreamFailsTheCallWithItsPayload) {
    // The keys are not in alphabetical order, so a payload written out again with sorted keys
    // would not match.
    const std::string payload = R"({"error":{"message":"upstream overloaded","type":"server_error","code":502}})";
    auto fed = feed({chunk({{"content", "Partial"}}), "data: " + payload, chunk({{"content", " lost"}})});
    ASSERT_TRUE(fed.error);
    EXPECT_EQ(*fed.error, "API error: " + payload);
    // Text sent before the error stays sent, while the piece after it produces no event.
    EXPECT_EQ(fed.events, (std::vector<std::string>{"text: Partial"}));
}

Agent agent_at(const std::string& base_url, std::string api_key) {
    return testing::agent_at("openai", base_url, std::move(api_key));
}
ModelRequest small_request() { return testing::small_request("gpt-4o"); }

// With an empty key the Authorization header must be absent altogether, not sent as a bare "Bearer
// ". The slash added to the base URL checks that the target does not get a double slash.
TEST(OpenAiCall, PostsTheChatBodyWithBearerKeyOnlyWhenThereIsOne) {
    for (std::string key : {"sk-test", ""}) {
        SCOPED_TRACE(key);
        test::FakeProvider fake;
        fake.enqueue(test::ScriptedReply::sse({test::wire::openai_chat_sse({{"Hi"}, {}})}));
        AgentEventChannel events(100);
        auto reply = call_openai_with_tools(agent_at(fake.base_url() + "/", key), small_request(), events);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, (Json{{"content", {{{"type", "text"}, {"text", "Hi"}}}}}));
        auto request = fake.last_request();
        EXPECT_EQ(request.target, "/v1/chat/completions");
        test::HeaderList want = {{"Content-Type", "application/json"}};
        if (!key.empty()) want.emplace_back("Authorization", "Bearer " + key);
        EXPECT_EQ(request.caller_headers(), want);
        // Shows that the builder's output is sent unaltered; it does not check what that output
        // holds.
        EXPECT_EQ(request.body, util::dump(build_openai_request(small_request())));
    }
}

TEST(OpenAiCall, LinesSplitAcrossPiecesAndCrLfEndingsAreReadOnce) {
    std::string body = test::wire::openai_chat_sse({{"caf\u00e9 ", "\u2603"}, {{"id1", "bash", {{"command", "ls"}}, std::nullopt}}});
    std::string crlf;
    // Works byte by byte, which is fine for UTF-8: no byte of a multi-byte character equals '\n'.
    for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& variant : {body, crlf}) {
        test::FakeProvider fake;
        fake.enqueue(test::ScriptedReply::sse_pieces(variant, 7));
        AgentEventChannel events(100);
        auto reply = call_openai_with_tools(agent_at(fake.base_url(), "k"), small_request(), events);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, (Json{{"content", {{{"type", "text"}, {"text", "caf\u00e9 \u2603"}},
                                             tool_use("id1", "bash", {{"command", "ls"}})}}}));
        // The exact list would show a line read twice or a stray carriage return in the text.
        EXPECT_EQ(describe(drain(events)), (std::vector<std::string>{"text: caf\u00e9 ", "text: caf\u00e9 \u2603"}));
    }
}

TEST(OpenAiCall, RefusedRequestGivesTheBodyByteForByte) {
    test::FakeProvider fake;
    const std::string body = R"({"error":{"message":"bad","type":"invalid_request_error"}})";
    fake.enqueue(test::ScriptedReply::json(400, body));
    AgentEventChannel events(100);
    auto reply = call_openai_with_tools(agent_at(fake.base_url(), "k"), small_request(), events);
    ASSERT_FALSE(reply);
    // The error carries the whole response body, not just its message field.
    EXPECT_EQ(reply.error(), "API error: " + body);
}

}  // namespace
}  // namespace nokrem::agent
