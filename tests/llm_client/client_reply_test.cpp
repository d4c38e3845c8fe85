/*
 * Runs a real LlmClient against a fake HTTP provider on the local machine and compares texts and
 * errors word for word. A test first queues a scripted reply with enqueue, then makes the call
 * that consumes it, so the order of the queue must follow the order of the calls. Streaming calls
 * go through stream(), which returns both the final result and the growing copies of the text sent
 * on the channel. Whole replies go through chat, and one test uses send_whole so that it can set
 * its own time limits. Expected errors contain the fake's own address, since its port differs from
 * run to run.
 */
#include "llm_client/client.h"

#include <gtest/gtest.h>

#include "net/stream_reader.h"
#include "support/fake_provider.h"

namespace nokrem::llm_client {
namespace {

using test::FakeProvider;
using test::ScriptedReply;
namespace wire = test::wire;

struct Streamed {
    // What chat_stream returned: the full text or the error that ended the call.
    std::expected<std::string, LlmError> result;
    // The copies taken from the channel, in order. On a failed call it still holds what was sent
    // before the failure, such as "Hel" before a cut connection.
    std::vector<std::string> sent;
};

// Makes one streaming call and gathers both of its outputs. Nothing reads the channel until
// chat_stream has returned, so its capacity of 10000 must stay above the number of copies a test
// body can cause.
Streamed stream(const LlmClient& client, const std::string& model = "m") {
    util::Channel<std::string> channel(10000);
    auto result = client.chat_stream({{"user", "Hi"}}, model, 100, std::nullopt, channel);
    // Closed before draining, so that recv can report the end once the queued copies are out; on
    // an open channel the loop below would have no end to find.
    channel.close();
    std::vector<std::string> sent;
    while (auto text = channel.recv()) sent.push_back(*text);
    return {std::move(result), std::move(sent)};
}

// The provider is named outright here, so the wire format follows from that name and not from a
// model. The client keeps the fake's address, so the fake must still be running when the call is
// made.
LlmClient client_for(std::string provider, const FakeProvider& fake) {
    return LlmClient::create("k", fake.base_url(), std::move(provider), std::nullopt);
}

// Names no provider and gives the model "gpt-5" instead; a client made this way posts to
// /v1/responses, which the test of replies without events checks through the URL in the error.
LlmClient responses_client(const FakeProvider& fake) { return LlmClient::create("k", fake.base_url(), std::nullopt, "gpt-5"); }

using Sent = std::vector<std::string>;

TEST(LlmClientStream, SendsTheWholeTextSoFarAfterEveryPieceInEachFormat) {
    FakeProvider fake;
    const wire::Turn turn{{"Hel", "lo ", "wörld"}, {}};
    struct Case {
        LlmClient client;
        std::string body;
    };
    // Groq is given the same body as OpenAI because both speak chat completions. Google appears
    // twice because its stream may come as "data: " events or as the lines of one JSON array.
    const std::vector<Case> cases{
        {client_for("openai", fake), wire::openai_chat_sse(turn)},
        {client_for("groq", fake), wire::openai_chat_sse(turn)},
        {client_for("anthropic", fake), wire::anthropic_sse(turn)},
        {client_for("google", fake), wire::gemini_sse(turn)},
        {client_for("google", fake), wire::gemini_json_array(turn)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::sse_pieces(cases[i].body, 7));  // pieces cut mid-line and mid-character
        auto streamed = stream(cases[i].client);
        ASSERT_TRUE(streamed.result) << streamed.result.error().to_string();
        // The two-byte "ö" shows whether a character split between network pieces is put together
        // again: decoding each piece on its own would damage it.
        EXPECT_EQ(*streamed.result, "Hello wörld");
        EXPECT_EQ(streamed.sent, (Sent{"Hel", "Hello ", "Hello wörld"}));
    }
    // Responses: the deltas, then the completed reply, which changes nothing here.
    fake.enqueue(ScriptedReply::sse_pieces(wire::responses_sse(turn), 5));
    // The completed reply repeats "Hello wörld", the text already gathered, so no fourth copy may
    // follow the three from the deltas.
    auto responses = stream(responses_client(fake), "gpt-5");
    ASSERT_TRUE(responses.result);
    EXPECT_EQ(responses.sent, (Sent{"Hel", "Hello ", "Hello wörld"}));
}

TEST(LlmClientStream, HandlesTheLineEdgeCasesOfChatCompletions) {
    FakeProvider fake;
    // The content is pasted in as raw JSON, so callers bring their own quotes; that is what lets a
    // case pass null as well as a string.
    auto delta = [](const char* content) {
        return wire::sse_event(std::string(R"({"choices":[{"delta":{"content":)") + content + "}}]}");
    };
    struct Case {
        std::string body;
        Sent sent;
        std::string result;
    };
    // In order: [DONE] adds no text; an empty string still sends a copy while null sends none;
    // text after [DONE] is still read; an unfinished last line is dropped; CRLF ends a line too;
    // "data:" without its space, comments, event names and non-JSON data are skipped, and the call
    // still succeeds with empty text; and only the first choice counts, so "b" is ignored.
    const std::vector<Case> cases{
        {delta("\"Hel\"") + delta("\"lo\"") + "data: [DONE]\n\n", {"Hel", "Hello"}, "Hello"},
        {delta("\"\"") + delta("null"), {""}, ""},
        {"data: [DONE]\n\n" + delta("\"after\""), {"after"}, "after"},
        {delta("\"a\"") + "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}", {"a"}, "a"},  // no final line feed
        {"data: {\"choices\":[{\"delta\":{\"content\":\"crlf\"}}]}\r\n\r\n", {"crlf"}, "crlf"},
        {"data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n: comment\nevent: x\ndata: not json\n\n", {}, ""},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\n", {"a"}, "a"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::sse({cases[i].body}));
        auto streamed = stream(client_for("openai", fake));
        ASSERT_TRUE(streamed.result) << streamed.result.error().to_string();
        EXPECT_EQ(streamed.sent, cases[i].sent);
        EXPECT_EQ(*streamed.result, cases[i].result);
    }
}

TEST(LlmClientStream, ReplacesTheTextWithTheCompletedResponseOnlyWhenItDiffers) {
    FakeProvider fake;
    // Takes raw output items, so a case can also complete with an item that is no message.
    auto completed = [](std::string_view output) {
        return wire::sse_event(R"({"type":"response.completed","response":{"output":[)" + std::string(output) + "]}}");
    };
    auto deltas = wire::sse_event(R"({"type":"response.output_text.delta","delta":"A"})") +
                  wire::sse_event(R"({"type":"response.output_text.delta","delta":"B"})");
    // The text goes into the JSON unescaped, so it must not contain quotes or backslashes.
    auto message = [](std::string_view text) {
        return R"({"type":"message","content":[{"type":"output_text","text":")" + std::string(text) + "\"}]}";
    };
    struct Case {
        std::string tail;
        // The last entry is also the expected result, as the final check of the loop relies on.
        Sent sent;
    };
    // After the deltas the text is "AB". Completing with "AB" sends nothing new, and "ABC"
    // replaces the text and sends one more copy. A completion with no message or with an empty one
    // must not wipe out what was streamed.
    for (const auto& c : std::initializer_list<Case>{{completed(message("AB")), {"A", "AB"}},
                                                     {completed(message("ABC")), {"A", "AB", "ABC"}},
                                                     {completed(R"({"type":"reasoning"})"), {"A", "AB"}},
                                                     {completed(message("")), {"A", "AB"}}}) {
        SCOPED_TRACE(c.tail);
        fake.enqueue(ScriptedReply::sse({deltas + c.tail}));
        auto streamed = stream(responses_client(fake), "gpt-5");
        ASSERT_TRUE(streamed.result);
        EXPECT_EQ(streamed.sent, c.sent);
        EXPECT_EQ(*streamed.result, c.sent.back());
    }
}

TEST(LlmClientStream, ReadsGeminiArrayLinesAndEveryTextPart) {
    FakeProvider fake;
    // The function call and the empty part between "a" and "b" must send no copy; otherwise "a"
    // would appear twice in the list. Chat completions differ here, where an empty string does
    // send one.
    const std::string two_parts = R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{}},{"text":""},{"text":"b"}]}}]})";
    // Mixes both Google forms in one body. The array lines carry an opening bracket, a trailing
    // comma, a closing bracket after the object and outer spaces, all of which must come off
    // before the JSON is parsed. A lone bracket and an empty "data: " line must pass without an
    // error.
    const std::string body = "[" + two_parts + ",\n" + R"(  {"candidates":[{"content":{"parts":[{"text":"c"}]}}]}]  )" + "\n]\n\n" +
                             "data: \n" + "   data: " + R"({"candidates":[{"content":{"parts":[{"text":"d"}]}}]})" + "\r\n";
    fake.enqueue(ScriptedReply::sse({body}));
    auto streamed = stream(client_for("google", fake));
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.sent, (Sent{"a", "ab", "abc", "abcd"}));  // lines are trimmed before the "data: " test
}

// A portal's sign-in page, a whole JSON reply where a stream was asked for, or an
// empty body: a 200 without a single event is no answer in any format, and the error
// says what came instead.
TEST(LlmClientStream, AReplyWithoutAnyEventFailsNamingWhatCameInEachFormat) {
    FakeProvider fake;
    const wire::Turn turn{{"Hello"}, {}};
    struct Format {
        LlmClient client;
        // Goes into the expected error after the base URL, so for Google it includes the model "m"
        // that stream() uses by default and the query string.
        std::string path;
        // A valid non-streaming reply in the same format. It does contain "Hello", but not as a
        // stream event.
        std::string whole;
    };
    const std::vector<Format> formats{
        {client_for("openai", fake), "/v1/chat/completions", wire::openai_chat_json(turn)},
        {client_for("anthropic", fake), "/v1/messages", wire::anthropic_json(turn)},
        {responses_client(fake), "/v1/responses", wire::responses_json(turn)},
        {client_for("google", fake), "/v1beta/models/m:streamGenerateContent?alt=sse", wire::gemini_json(turn)},
    };
    // The line breaks are deliberate: the error has to stay on one line, so they show up as spaces
    // in the expected text.
    const std::string page =
        "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\n<body>Sign in to use this network.</body></html>\n";
    for (const auto& format : formats) {
        struct Reply {
            ScriptedReply reply;
            std::string seen;
        };
        // The body is quoted up to 80 characters and then ends in an ellipsis; the page's excerpt
        // stops at "use t" for that reason. The JSON case takes its first 80 bytes unchanged, so
        // those replies must be longer than that and start without line breaks or double spaces.
        const std::vector<Reply> replies{
            {ScriptedReply::html(200, page),
             R"(Content-Type "text/html; charset=utf-8", body "<!DOCTYPE html> <html><head><title>Sign in</title></head> <body>Sign in to use t…")"},
            {ScriptedReply::sse({format.whole}), R"(Content-Type "text/event-stream", body ")" + format.whole.substr(0, 80) + "…\""},
            {ScriptedReply::sse({}), R"(Content-Type "text/event-stream", empty body)"},
        };
        for (const auto& [reply, seen] : replies) {
            SCOPED_TRACE(format.path + ": " + seen);
            fake.enqueue(reply);
            auto streamed = stream(format.client);
            ASSERT_FALSE(streamed.result);
            EXPECT_EQ(streamed.result.error().to_string(), "HTTP error: error decoding response body for url (" + fake.base_url() +
                                                               format.path + "): the reply held no events (" + seen + ")");
            // The text inside the whole JSON reply must not leak out as a copy, even though a
            // reader could find it there.
            EXPECT_TRUE(streamed.sent.empty());
        }
    }
}

TEST(LlmClientStream, DropsANewTextCopyIntoAClosedChannelButReadsToTheEnd) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"a", "b", "c"}, {}})}));
    util::Channel<std::string> channel(1);
    // Closed before the call, so none of "a", "ab" and "abc" can be delivered. The failed sends
    // must not stop the reading, since the caller still gets the full text as the result.
    channel.close();
    auto result = client_for("openai", fake).chat_stream({{"user", "Hi"}}, "m", 10, std::nullopt, channel);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "abc");
}

TEST(LlmClientStream, EndsWithTheServicesErrorWhenOneArrivesInsideTheStream) {
    FakeProvider fake;
    const std::string anthropic_error = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    const std::string openai_error = R"({"error":{"message":"boom","type":"server_error"}})";
    const std::string responses_failed = R"({"type":"response.failed","response":{"status":"failed"}})";
    struct Case {
        LlmClient client;
        std::string body;
        std::string error;
    };
    // The error text is the event's JSON exactly as it arrived. In the OpenAI case the error sits
    // between two deltas, so neither the text before it nor the text after it may turn the call
    // into a success.
    const std::vector<Case> cases{
        {client_for("anthropic", fake), wire::anthropic_sse({{"part"}, {}}).substr(0, 0) + wire::sse_event("error", anthropic_error),
         anthropic_error},
        {client_for("openai", fake), wire::sse_event(R"({"choices":[{"delta":{"content":"part"}}]})") + wire::sse_event(openai_error) +
                                         wire::sse_event(R"({"choices":[{"delta":{"content":" more"}}]})"),
         openai_error},
        {client_for("google", fake), "data: " + wire::gemini_error_json(500, "INTERNAL", "boom") + "\r\n\r\n",
         wire::gemini_error_json(500, "INTERNAL", "boom")},
        {responses_client(fake), wire::sse_event(responses_failed), responses_failed},
        {responses_client(fake), wire::sse_event(R"({"type":"error","message":"bad"})"), R"({"type":"error","message":"bad"})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::sse({cases[i].body}));
        auto streamed = stream(cases[i].client, "gpt-5");
        // The copies are not compared here, because the OpenAI case has a delta ahead of its
        // error.
        ASSERT_FALSE(streamed.result);
        EXPECT_EQ(streamed.result.error().to_string(), "API error: " + cases[i].error);
    }
}

TEST(LlmClientStream, FailsOnALineNestedTooDeeplyInsteadOfSkippingIt) {
    FakeProvider fake;
    const wire::Turn turn{{"after"}, {}};
    // The brackets balance and the rest is well formed, so depth alone can make this line fail:
    // 5000 nested arrays against a limit of 512.
    const std::string deep = R"({"type":"content_block_delta","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    struct Case {
        LlmClient client;
        std::string body;
    };
    // A normal turn follows the deep line, so a client that skipped the line would return "after"
    // and be caught. In the array case substr(1) removes the second body's own opening bracket,
    // which keeps the whole a single array.
    const std::vector<Case> cases{
        {client_for("openai", fake), wire::sse_event(deep) + wire::openai_chat_sse(turn)},
        {client_for("anthropic", fake), wire::sse_event("content_block_delta", deep) + wire::anthropic_sse(turn)},
        {client_for("google", fake), wire::sse_event(deep) + wire::gemini_sse(turn)},
        {client_for("google", fake), "[" + deep + ",\n" + wire::gemini_json_array(turn).substr(1)},
        {responses_client(fake), wire::sse_event(deep) + wire::responses_sse(turn)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::sse({cases[i].body}));
        auto streamed = stream(cases[i].client, "gpt-5");
        ASSERT_FALSE(streamed.result) << *streamed.result;
        EXPECT_EQ(streamed.result.error().to_string(), "Parse error: JSON nested deeper than 512 levels");
        EXPECT_TRUE(streamed.sent.empty());
    }
}

TEST(LlmClientErrors, PrintRefusalsBrokenStreamsAndUnreachableServersExactly) {
    FakeProvider fake;
    const std::string body = wire::openai_error_json("invalid_request_error", "Incorrect API key provided", "invalid_api_key");
    fake.enqueue(ScriptedReply::json(401, body));
    auto refused = stream(client_for("openai", fake));
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error().to_string(), "API error: " + body);
    EXPECT_TRUE(refused.sent.empty());

    // With nothing in the refusal's body the message simply ends after the colon; the status code
    // is not printed in its place.
    fake.enqueue(ScriptedReply::json(500, ""));
    EXPECT_EQ(client_for("openai", fake).chat({{"user", "Hi"}}, "m", 10, std::nullopt).error().to_string(), "API error: ");

    // A refusal whose body breaks off midway: the status decides the kind of error, so this is
    // still an API error and not a broken transfer, and the partial body is left out.
    auto cut_refusal = ScriptedReply::cut_after({"partial"});
    cut_refusal.status = 503;
    fake.enqueue(cut_refusal);
    EXPECT_EQ(stream(client_for("openai", fake)).result.error().to_string(), "API error: ");

    fake.enqueue(ScriptedReply::cut_after({wire::sse_event(R"({"choices":[{"delta":{"content":"Hel"}}]})")}));
    auto cut = stream(client_for("openai", fake));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error().to_string(),
              "HTTP error: request or response body error for url (" + fake.base_url() + "/v1/chat/completions)");
    // Text that arrived before the break has already been sent and is not taken back, though the
    // call itself fails.
    EXPECT_EQ(cut.sent, Sent{"Hel"});

    // A line that never ends fails the call once it passes the limit, with the reason.
    fake.enqueue(ScriptedReply::endless_line({wire::sse_event(R"({"choices":[{"delta":{"content":"Hel"}}]})")},
                                             net::MAX_LINE_BYTES * 2));
    // The fake offers twice the line limit, so the limit is reached before the body runs out.
    // Unlike the cut connection above, this error carries a reason after the URL.
    auto endless = stream(client_for("openai", fake));
    ASSERT_FALSE(endless.result);
    EXPECT_EQ(endless.result.error().to_string(), "HTTP error: request or response body error for url (" + fake.base_url() +
                                                      "/v1/chat/completions): a line of the reply is longer than 16 MiB");
    EXPECT_EQ(endless.sent, Sent{"Hel"});

    // A success status with an unreadable body is a decoding error, not an API error.
    fake.enqueue(ScriptedReply::json(200, "not json"));
    EXPECT_EQ(client_for("google", fake).chat({{"user", "Hi"}}, "g", 10, std::nullopt).error().to_string(),
              "HTTP error: error decoding response body for url (" + fake.base_url() + "/v1beta/models/g:generateContent)");

    // Borrows a port from a fake that is destroyed at the end of the inner block, so by the time
    // of the call nothing should be listening there and the connection is refused.
    int port = 0;
    {
        FakeProvider gone;
        port = gone.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(LlmClient::create("k", base, "groq", std::nullopt).chat({{"user", "Hi"}}, "m", 10, std::nullopt).error().to_string(),
              "HTTP error: error sending request for url (" + base + "/v1/chat/completions)");
    // An empty base address leaves only the path "/v1/messages", which has no host, so the call
    // fails while the request is being built and not while it is being sent.
    EXPECT_EQ(LlmClient::create("k", "", "anthropic", std::nullopt).chat({{"user", "Hi"}}, "m", 10, std::nullopt).error().to_string(),
              "HTTP error: builder error for url (/v1/messages)");
    EXPECT_EQ(LlmError::parse("x").to_string(), "Parse error: x");
}

TEST(LlmClientWhole, PicksTheReplyTextOutOfEachFormat) {
    FakeProvider fake;
    const wire::Turn turn{{"Hello"}, {}};
    struct Case {
        LlmClient client;
        std::string body;
        std::string want;
    };
    // A whole reply is read only at its first place for text. A tool call, a refusal or a function
    // call there gives an empty string even when text follows, unlike a Google stream, which
    // gathers all text parts. A missing text is a success and not an error, down to the bare "[]".
    const std::vector<Case> cases{
        {client_for("anthropic", fake), wire::anthropic_json(turn), "Hello"},
        {client_for("anthropic", fake), R"({"content":[{"type":"tool_use"},{"type":"text","text":"second"}]})", ""},
        {client_for("openai", fake), wire::openai_chat_json(turn), "Hello"},
        {client_for("deepseek", fake), wire::openai_chat_json({{}, {{"c1", "f", {}, {}}}}), ""},
        {responses_client(fake), wire::responses_json(turn), "Hello"},
        {responses_client(fake),
         R"({"output":[{"type":"message","content":[{"type":"refusal"}]},{"type":"message","content":[{"type":"output_text","text":"late"}]}]})",
         ""},
        {client_for("google", fake), wire::gemini_json(turn), "Hello"},
        {client_for("google", fake), R"({"candidates":[{"content":{"parts":[{"functionCall":{}},{"text":"b"}]}}]})", ""},
        {client_for("google", fake), "[]", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::json(200, cases[i].body));
        auto reply = cases[i].client.chat({{"user", "Hi"}}, "gpt-5", 10, std::nullopt);
        ASSERT_TRUE(reply) << reply.error().to_string();
        EXPECT_EQ(*reply, cases[i].want);
    }
    // The last case is a Google one, so this sees its request: the model is part of the path, and
    // the streaming method and query of the earlier test are absent.
    EXPECT_EQ(fake.last_request().target, "/v1beta/models/gpt-5:generateContent");
}

// A whole reply is held to one streamed line's limit: a peer that never ends its body
// fails the call instead of filling the program's memory.
TEST(LlmClientWhole, AReplyPastTheLimitFailsNamingIt) {
    FakeProvider fake;
    // 24 shifted left by 20 bits is 24 MiB, well past the 16 MiB limit, so the call must give up
    // before the fake has finished sending.
    fake.enqueue(ScriptedReply::endless_line({}, std::size_t{24} << 20));
    auto reply = client_for("openai", fake).chat({{"user", "Hi"}}, "gpt-5", 10, std::nullopt);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().to_string(), "HTTP error: request or response body error for url (" + fake.base_url() +
                                             "/v1/chat/completions): the reply is larger than 16 MiB");
}

// A whole reply's head, then nothing: the idle limit alone can end the call (the fake
// holds its silence until the test is over). The caller's own limit is kept, and a
// request without one gets the whole-reply limit.
TEST(LlmClientWhole, AReplyThatFallsSilentAfterItsHeadFailsWhenTheIdleLimitRunsOut) {
    FakeProvider fake;
    ScriptedReply silent = ScriptedReply::stall_after({});
    silent.headers = {{"Content-Type", "application/json"}};
    fake.enqueue(silent);
    // Built by hand so that the idle limit can be short enough for a test.
    net::Request request;
    request.method = "POST";
    request.url = fake.base_url() + "/v1/chat/completions";
    request.body = "{}";
    request.idle_timeout = std::chrono::milliseconds(200);
    request.timeout = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
    auto reply = send_whole(request);
    ASSERT_FALSE(reply);
    // The kind is Body because the head had already arrived when the silence began.
    EXPECT_EQ(reply.error().kind, net::HttpErrorKind::Body);
    EXPECT_TRUE(reply.error().timed_out);
    // Naming the 200 milliseconds proves that the idle limit ended the call and not the 60 second
    // limit on the whole request.
    EXPECT_EQ(reply.error().message, "Operation timed out: no data received for 200 milliseconds");
    // The printed form leaves out the timeout message, so a caller who needs to tell a timeout
    // from a cut connection must look at timed_out.
    EXPECT_EQ(LlmError::http(reply.error()).to_string(),
              "HTTP error: request or response body error for url (" + fake.base_url() + "/v1/chat/completions)");
    // Released only after the checks, so the fake cannot have ended the silence itself.
    fake.release_stalls();

    EXPECT_EQ(whole_reply_request(request).idle_timeout, std::chrono::milliseconds(200));
    // A default request has no limits of its own, so both the idle time and the body size must be
    // filled in.
    const net::Request unlimited = whole_reply_request(net::Request{});
    EXPECT_EQ(unlimited.idle_timeout, WHOLE_REPLY_IDLE_LIMIT);
    EXPECT_EQ(unlimited.max_body_bytes, WHOLE_REPLY_MAX_BYTES);
}

}  // namespace
}  // namespace nokrem::llm_client
