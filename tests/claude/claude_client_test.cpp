/*
 * Runs ClaudeClient against a local FakeProvider that plays back scripted replies and records what
 * was sent, fixing the exact request, the text updates and the error messages. A reply has to be
 * enqueued before the call that will receive it. The streaming tests go through one helper that
 * returns both the call's result and the updates it put on the channel, because a failed call may
 * already have delivered text. Whole replies are tested through send_message, which is stricter
 * about malformed content than the stream.
 */
#include "claude/claude_client.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"
#include "support/locale_scope.h"

namespace nokrem::claude {
namespace {

using test::FakeProvider;
using test::HeaderList;
using test::ScriptedReply;
namespace wire = test::wire;
using Sent = std::vector<std::string>;

// Both halves matter at once: when a stream breaks after "Hel", result holds the error while sent
// still holds "Hel".
struct Streamed {
    std::expected<std::string, ClaudeError> result;
    Sent sent;
};

// Runs the call to its end and reads the channel only afterwards, on the same thread. The capacity
// therefore has to cover every update of a reply, as nothing drains it meanwhile. The channel is
// closed before the loop because an empty recv() is what ends the loop; updates sent before the
// close are still delivered.
Streamed stream(const ClaudeClient& client) {
    util::Channel<std::string> channel(10000);
    auto result = client.send_message_stream({{"user", "Hi"}}, "claude-x", 100, std::nullopt, channel);
    channel.close();
    Sent sent;
    while (auto text = channel.recv()) sent.push_back(*text);
    return {std::move(result), std::move(sent)};
}

// The text is pasted into the JSON without escaping, so it must not contain quotes, backslashes or
// control characters.
std::string delta(std::string_view text) {
    return wire::sse_event("content_block_delta",
                           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + std::string(text) + "\"}}");
}

TEST(ClaudeClient, UsesTheBaseAsGivenAndTheAnthropicOriginWithoutOne) {
    EXPECT_EQ(ClaudeClient::create("k", std::nullopt).endpoint_url(), "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(ClaudeClient::create("k", "http://h/").endpoint_url(), "http://h//v1/messages");
    EXPECT_EQ(ClaudeClient::create("k", "").endpoint_url(), "/v1/messages");
}

// Compares the dumped text, so the order of the fields is part of the contract, with temperature
// last and left out entirely when it is absent.
TEST(ClaudeClient, WritesItsBodyAsARecordWithoutAnAbsentTemperature) {
    const std::vector<ChatMessage> messages{{"user", "Hi"}, {"assistant", "Yo"}};
    EXPECT_EQ(util::dump(claude_request_body(messages, "claude-x", 1024, std::nullopt, true)),
              R"({"model":"claude-x","max_tokens":1024,"messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Yo"}],"stream":true})");
    // 0.7f widened to double is about 0.69999999, so the number has to be written in its short
    // float form to come out as 0.7.
    EXPECT_EQ(util::dump(claude_request_body(messages, "claude-x", 10, 0.7f, false)),
              R"({"model":"claude-x","max_tokens":10,"messages":[{"role":"user","content":"Hi"},{"role":"assistant","content":"Yo"}],"stream":false,"temperature":0.7})");
}

TEST(ClaudeClient, WritesTheTemperatureAlikeInEveryLocale) {
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        // Number formatting that followed a locale with a decimal comma would write 1,5 here and
        // break the JSON.
        test::LocaleScope scope(locale);
        EXPECT_EQ(util::dump(claude_request_body({{"user", "Hi"}}, "claude-x", 10, 1.5f, true)),
                  R"({"model":"claude-x","max_tokens":10,"messages":[{"role":"user","content":"Hi"}],"stream":true,"temperature":1.5})");
    }
}

TEST(ClaudeClient, SendsTheKeyHeaderEvenWhenEmptyAndTheBaseWithoutTrimming) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::sse({delta("x")}));
    // The added slash meets the leading slash of the path, which gives the target "//v1/messages"
    // checked below.
    auto streamed = stream(ClaudeClient::create("", fake.base_url() + "/"));
    ASSERT_TRUE(streamed.result) << streamed.result.error().to_string();
    auto request = fake.last_request();
    EXPECT_EQ(request.target, "//v1/messages");
    EXPECT_EQ(request.caller_headers(),
              (HeaderList{{"Content-Type", "application/json"}, {"x-api-key", ""}, {"anthropic-version", "2023-06-01"}}));
    // Ties the bytes on the wire to the body tested above; the model, the limit of 100 and the
    // missing temperature repeat what stream() passes.
    EXPECT_EQ(request.body, util::dump(claude_request_body({{"user", "Hi"}}, "claude-x", 100, std::nullopt, true)));
}

TEST(ClaudeClient, StreamsTextDeltasAsTheWholeTextSoFar) {
    FakeProvider fake;
    struct Case {
        std::string body;
        Sent sent;
    };
    // Each update carries the full text, not the new part: "Hel" and "lo" arrive as "Hel",
    // "Hello". A [DONE] line does not end the reading, so "a", [DONE], "b" still gives "ab".
    // Skipped without an error are a data line with no space after the colon, a type in the wrong
    // case, a text that is a number, and a repeated "text" key. A last line without its newline is
    // dropped.
    const std::vector<Case> cases{
        {wire::anthropic_sse({{"Hel", "lo"}, {{"t1", "read_file", {{"path", "a"}}, {}}}}), {"Hel", "Hello"}},
        {delta("a") + "data: [DONE]\n\n" + delta("b"), {"a", "ab"}},
        {"data: [DONE]\r\n" + delta("a"), {"a"}},
        {"event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"crlf\"}}\r\n\r\n", {"crlf"}},
        {"data:{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"x\"}}\ndata: [DONE]\n", {}},
        {R"(data: {"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{}"}})" "\n", {}},
        {R"(data: {"type":"content_block_delta","delta":{"text":"dup","text":"dup"}})" "\n", {}},
        {R"(data: {"type":"content_block_delta","delta":{"text":5}})" "\n" + delta("ok"), {"ok"}},
        {R"(data: {"type":"Content_block_delta","delta":{"text":"no"}})" "\n", {}},
        {delta("a") + R"(data: {"type":"content_block_delta","delta":{"text":"last"}})", {"a"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Sending the body in pieces makes lines and JSON values arrive split, so the client has
        // to buffer up to a line end.
        fake.enqueue(ScriptedReply::sse_pieces(cases[i].body, 5));
        auto streamed = stream(ClaudeClient::create("k", fake.base_url()));
        ASSERT_TRUE(streamed.result) << streamed.result.error().to_string();
        EXPECT_EQ(streamed.sent, cases[i].sent);
        // The result equals the last update. With none it is an empty string and still a success,
        // as long as the reply held some event. The emptiness check also keeps back() off an empty
        // vector.
        EXPECT_EQ(*streamed.result, cases[i].sent.empty() ? "" : cases[i].sent.back());
    }
}

// A portal's sign-in page, the whole reply where a stream was asked for, or an empty
// body: a 200 without a single event is no answer, and the error says what came.
TEST(ClaudeClient, AReplyWithoutAnyEventFailsNamingWhatCame) {
    FakeProvider fake;
    const std::string whole = wire::anthropic_json({{"whole"}, {}});
    struct Case {
        ScriptedReply reply;
        std::string seen;
    };
    // The excerpt in the message is kept to one line: the page's line breaks become single spaces
    // and the trailing one goes. The JSON reply is cut after 80 bytes and marked with an ellipsis,
    // and an empty body is named in words.
    const std::vector<Case> cases{
        {ScriptedReply::html(200, "<html>\n<body>Sign in</body>\n</html>\n"),
         R"(Content-Type "text/html; charset=utf-8", body "<html> <body>Sign in</body> </html>")"},
        {ScriptedReply::sse_pieces(whole, 5), R"(Content-Type "text/event-stream", body ")" + whole.substr(0, 80) + "…\""},
        {ScriptedReply::sse({}), R"(Content-Type "text/event-stream", empty body)"},
    };
    for (const auto& [reply, seen] : cases) {
        SCOPED_TRACE(seen);
        fake.enqueue(reply);
        auto streamed = stream(ClaudeClient::create("k", fake.base_url()));
        ASSERT_FALSE(streamed.result);
        EXPECT_EQ(streamed.result.error().to_string(), "HTTP error: error decoding response body for url (" + fake.base_url() +
                                                           "/v1/messages): the reply held no events (" + seen + ")");
        EXPECT_TRUE(streamed.sent.empty());
    }
}

TEST(ClaudeClient, FailsOnAnEventNestedTooDeeplyInsteadOfSkippingIt) {
    FakeProvider fake;
    // 5000 nested arrays go far past the limit of 512. An event of the wrong shape is skipped, but
    // this one ends the call: "a" was already sent and "b" never is.
    const std::string deep = R"({"type":"content_block_delta","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    fake.enqueue(ScriptedReply::sse({delta("a") + wire::sse_event("content_block_delta", deep) + delta("b")}));
    auto streamed = stream(ClaudeClient::create("k", fake.base_url()));
    ASSERT_FALSE(streamed.result);
    EXPECT_EQ(streamed.result.error().to_string(), "Parse error: JSON nested deeper than 512 levels");
    EXPECT_EQ(streamed.sent, (Sent{"a"}));
}

TEST(ClaudeClient, JoinsACharacterSplitBetweenPieces) {
    FakeProvider fake;
    const std::string body = delta("h\xC3\xA9!");
    // The character is the two bytes C3 A9, and the cut falls between them. Decoding each piece on
    // its own would damage both halves, so the bytes must be joined first.
    const auto split = body.find('\xC3') + 1;
    fake.enqueue(ScriptedReply::sse({body.substr(0, split), body.substr(split)}));
    auto streamed = stream(ClaudeClient::create("k", fake.base_url()));
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(*streamed.result, "h\xC3\xA9!");
}

TEST(ClaudeClient, ReportsRefusalsBrokenStreamsAndErrorEventsWithExactTexts) {
    FakeProvider fake;
    const std::string refusal = wire::anthropic_error_json("authentication_error", "invalid x-api-key");
    fake.enqueue(ScriptedReply::json(401, refusal));
    auto refused = stream(ClaudeClient::create("bad", fake.base_url()));
    ASSERT_FALSE(refused.result);
    // The refusal's body follows the prefix unchanged; the client does not pick the message out of
    // the JSON.
    EXPECT_EQ(refused.result.error().to_string(), "API error: " + refusal);
    EXPECT_TRUE(refused.sent.empty());

    // An error status whose body breaks off remains an API error. The part that did arrive is
    // dropped, leaving nothing after the prefix.
    auto unreadable = ScriptedReply::cut_after({"{\"type\":"});
    unreadable.status = 500;
    fake.enqueue(unreadable);
    EXPECT_EQ(ClaudeClient::create("k", fake.base_url()).send_message({{"user", "Hi"}}, "m", 10, std::nullopt).error().to_string(),
              "API error: ");

    // The same break under a 200 is an HTTP error naming the URL, and the text received before it
    // has already been sent.
    fake.enqueue(ScriptedReply::cut_after({delta("Hel")}));
    auto cut = stream(ClaudeClient::create("k", fake.base_url()));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error().to_string(), "HTTP error: request or response body error for url (" + fake.base_url() + "/v1/messages)");
    EXPECT_EQ(cut.sent, Sent{"Hel"});

    // An overload reported inside the 200 stream ends the call instead of passing
    // the partial text as the answer.
    const std::string overloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    fake.enqueue(ScriptedReply::sse({delta("part") + wire::sse_event("error", overloaded) + delta(" more")}));
    auto failed = stream(ClaudeClient::create("k", fake.base_url()));
    ASSERT_FALSE(failed.result);
    EXPECT_EQ(failed.result.error().to_string(), "API error: " + overloaded);
    EXPECT_EQ(failed.sent, Sent{"part"});

    // With an empty base the URL has no host, so the request fails while it is being built and
    // nothing goes out.
    EXPECT_EQ(ClaudeClient::create("k", "").send_message({{"user", "Hi"}}, "m", 10, std::nullopt).error().to_string(),
              "HTTP error: builder error for url (/v1/messages)");
    EXPECT_EQ(ClaudeError::parse("x").to_string(), "Parse error: x");
}

TEST(ClaudeClient, JoinsTheTextsOfAWholeReplyOrFailsToDecodeIt) {
    FakeProvider fake;
    const std::string url = fake.base_url() + "/v1/messages";
    struct Case {
        std::string body;
        std::optional<std::string> want;  // nullopt: a decoding error
    };
    // Text blocks are joined in order and other block types are passed over. A null text counts as
    // empty, but a number fails the whole reply, as do a missing, repeated or non-array "content"
    // and a block without a type. The stream, by contrast, skips a delta with a numeric or
    // repeated text.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"content":[{"type":"tool_use","id":"t"},{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "ab"},
             {R"({"content":[],"id":"m"})", ""},
             {R"({"content":[{"type":"text","text":null}]})", ""},
             {R"({"id":"m"})", std::nullopt},
             {R"({"content":{}})", std::nullopt},
             {R"({"content":[{"text":"no type"}]})", std::nullopt},
             {R"({"content":[{"type":"text","text":1}]})", std::nullopt},
             {R"({"content":[],"content":[]})", std::nullopt},
             {"not json", std::nullopt}}) {
        SCOPED_TRACE(c.body);
        fake.enqueue(ScriptedReply::json(200, c.body));
        auto reply = ClaudeClient::create("k", fake.base_url()).send_message({{"user", "Hi"}}, "m", 10, std::nullopt);
        // An empty want is a successful reply without text, which differs from nullopt, where
        // decoding must fail.
        if (c.want) {
            ASSERT_TRUE(reply) << reply.error().to_string();
            EXPECT_EQ(*reply, *c.want);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().to_string(), "HTTP error: error decoding response body for url (" + url + ")");
        }
    }
}

}  // namespace
}  // namespace nokrem::claude
