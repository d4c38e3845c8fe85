/*
 * Drives the MCP client over HTTP against a fake server and checks both the bytes it sends and how
 * it reads the replies. A test fills in the script's handlers, hands the script to the fake,
 * points a client at the fake's address, then looks at the client's results and at the requests
 * the fake recorded. Fake and client are built anew for each test, and for each case of a table,
 * so request ids start again at 1 and no session carries over. Locals that a handler captures by
 * reference are declared before the fake, so they outlive it.
 */
#include "mcp/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "mcp/scripted_server.h"
#include "net/stream_reader.h"
#include "support/growing_limit.h"
#include "support/temp_env.h"

namespace nokrem::mcp {
namespace {

using namespace std::chrono_literals;
using test::FakeMcp;
using test::FakeMcpReply;
using test::McpScript;
using test::requests_of;
using test::scripted;

// Our own headers, in the order they went out (the HTTP client adds Host and
// Content-Length around them).
std::vector<std::string> own_headers(const test::FakeMcpRequest& request) {
    std::vector<std::string> out;
    for (const auto& name : request.header_names()) {
        // Exact comparison with lower-case spellings, so this relies on header_names() giving
        // lower-case names. The order of the input is kept, which lets the callers check the order
        // of the headers as well as their presence.
        if (name == "content-type" || name == "accept" || name == "mcp-session-id" || name == "authorization") {
            out.push_back(name);
        }
    }
    return out;
}

TEST(McpEndpoint, AppendsMcpUnlessTheAddressAlreadyEndsWithIt) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    for (auto [in, want] : std::initializer_list<Case>{{"https://h/api/mcp", "https://h/api/mcp"},
                                                       {"https://h/api/", "https://h/api/mcp"},
                                                       {"https://h/api", "https://h/api/mcp"},
                                                       {"https://h/api/mcp/", "https://h/api/mcp/mcp"},
                                                       {"https://h/api/MCP", "https://h/api/MCP/mcp"},
                                                       {"https://h/x?a=/mcp", "https://h/x?a=/mcp"},
                                                       {"", "/mcp"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(mcp_endpoint(in), want);
    }
}

// Pins the wire format as literal text, so a change of member order, spacing, client name or
// version in the client has to be made here too. Ids are spent on requests only: initialize takes
// 1, the notification none, the tool list 2 and the two calls 3 and 4.
TEST(McpHttpClient, SendsTheExactBodiesIdsAndHeadersOfASession) {
    test::TempEnv env;
    FakeMcp fake(scripted({}));
    McpHttpClient client(fake.base_url(), std::string("tok-1"));

    // Asserted rather than expected, because the requests examined further down exist only if
    // these steps went through.
    ASSERT_TRUE(client.initialize());
    EXPECT_EQ(client.session_id(), "session-1");
    ASSERT_TRUE(client.list_tools("s"));
    // Members of the arguments go out sorted, at every depth.
    auto arguments = util::Json::parse(R"({"zeta":{"y":2,"b":1},"alpha":[3,{"q":1,"p":2}]})");
    // Sorting touches object members only. The array under "alpha" keeps 3 in front of its object,
    // while that object's "q" and "p" change places.
    ASSERT_TRUE(client.call_tool("echo", arguments));
    // Absent arguments go out as an empty object, not as null and not as a missing member.
    ASSERT_TRUE(client.call_tool("echo", std::nullopt));

    const auto requests = fake.requests();
    // Four client calls make five requests, since initialize() also sends the notification. The
    // assertion guards the indexing below.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].body,
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"tarvelon-nokrem","title":"Tarvelon AI Nokrem Desktop","version":"0.1.0"},"protocolVersion":"2024-11-05"}})");
    EXPECT_EQ(requests[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(requests[2].body, R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    EXPECT_EQ(requests[3].body,
              R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"alpha":[3,{"p":2,"q":1}],"zeta":{"b":1,"y":2}},"name":"echo"}})");
    EXPECT_EQ(requests[4].body, R"({"id":4,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"echo"}})");

    // The first request cannot carry a session header, because the id arrives in the reply to it.
    EXPECT_EQ(own_headers(requests[0]), (std::vector<std::string>{"content-type", "accept", "authorization"}));
    // Starts at 1 to leave out initialize. The notification at index 1 must already carry the
    // session id, so the client has to store it before sending that.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& request = requests[i];
        EXPECT_EQ(own_headers(request),
                  (std::vector<std::string>{"content-type", "accept", "mcp-session-id", "authorization"}));
        EXPECT_EQ(request.header("Mcp-Session-Id"), "session-1");
    }
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/mcp");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Also on the notification: SDK servers refuse a client that accepts JSON only.
        EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
    }
}

// Both values are optional, and a missing one must leave its header out altogether instead of
// sending it empty.
TEST(McpHttpClient, SendsNoAuthorizationOrSessionHeaderItDoesNotHave) {
    test::TempEnv env;
    McpScript script;
    // Takes the place of the default initialize reply, which would hand out a session id. An empty
    // result object is enough for success.
    script.initialize = [](const util::Json& m) {
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), "{}"));
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url() + "/", std::nullopt);

    ASSERT_TRUE(client.initialize());
    EXPECT_FALSE(client.session_id());
    ASSERT_TRUE(client.call_tool("t", util::Json::object()));
    // Covers the initialize request, the notification and the tool call, so a header that slips in
    // at a later step is caught too.
    for (const auto& request : fake.requests()) {
        EXPECT_FALSE(request.header("Authorization"));
        EXPECT_FALSE(request.header("Mcp-Session-Id"));
    }
}

TEST(McpHttpClient, TakesTheSessionIdUnderAnyCaseOfItsHeaderName) {
    test::TempEnv env;
    McpScript script;
    script.initialize = [](const util::Json& m) {
        // The tab is deliberate: it is not a visible character, yet it is accepted inside the
        // value and must come back to the server unchanged.
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), "{}"), {{"mcp-session-id", "lower\tcase"}});
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);

    ASSERT_TRUE(client.initialize());
    EXPECT_EQ(client.session_id(), "lower\tcase");
    ASSERT_TRUE(client.list_tools("s"));
    // Checks the value on the wire, not just the stored copy. The use of at(0) makes a missing
    // request throw instead of reading past the end.
    EXPECT_EQ(requests_of(fake, "tools/list").at(0).header("Mcp-Session-Id"), "lower\tcase");
}

TEST(McpHttpClient, RefusesASessionIdWithBytesOutsideVisibleAscii) {
    test::TempEnv env;
    McpScript script;
    script.initialize = [](const util::Json& m) {
        // The two escaped bytes are the UTF-8 form of an accented e, both above 0x7f. The JSON
        // body is a valid success, so the header alone makes initialize fail.
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), "{}"), {{"Mcp-Session-Id", "caf\xc3\xa9"}});
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);

    auto initialized = client.initialize();
    ASSERT_FALSE(initialized);
    EXPECT_EQ(initialized.error(), "failed to convert header to a str");
    EXPECT_FALSE(client.session_id());
    // The header is checked before the handshake goes on, so the server is not told that the
    // client is ready.
    EXPECT_TRUE(requests_of(fake, "notifications/initialized").empty());
}

// The body decides: it must parse as JSON, and a JSON-RPC error without a result is a refusal. A
// 500 with a result therefore succeeds, and the 400 case fails because of its error member.
TEST(McpHttpClient, ReadsInitializeRepliesByTheirBodyNotTheirStatus) {
    test::TempEnv env;
    struct Case {
        const char* label;
        FakeMcpReply reply;
        bool succeeds;
        std::string error_start;
    };
    auto error_page = FakeMcpReply{401, {{"Content-Type", "text/html"}}, "<html>no</html>"};
    auto json_500 = FakeMcpReply::json(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    json_500.status = 500;
    // The error lists "message" before "code", while the expected text has "code" first: the
    // client prints the parsed object with sorted members, not the server's original bytes.
    auto refused = FakeMcpReply::json(R"({"jsonrpc":"2.0","id":1,"error":{"message":"Unsupported protocol version","code":-32602}})");
    refused.status = 400;
    std::vector<Case> cases{
        {"status 500 with a JSON body", json_500, true, ""},
        {"an HTML error page", error_page, false, "error decoding response body: "},
        {"an empty body", FakeMcpReply::json(""), false, "error decoding response body: "},
        {"a JSON-RPC error and no result", refused, false,
         R"(initialize refused: {"code":-32602,"message":"Unsupported protocol version"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        McpScript script;
        script.initialize = [&](const util::Json&) { return c.reply; };
        FakeMcp fake(scripted(script));
        McpHttpClient client(fake.base_url(), std::nullopt);
        auto initialized = client.initialize();
        EXPECT_EQ(initialized.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_TRUE(initialized.error().starts_with(c.error_start)) << initialized.error();
            // A refused or unreadable initialize is not followed by the notification.
            EXPECT_TRUE(requests_of(fake, "notifications/initialized").empty());
        }
    }
}

// Here, unlike for initialize, the status decides and the body is not needed. The error text joins
// the code and its standard reason phrase, and 599, which has none, gets a placeholder.
TEST(McpHttpClient, AcceptsAnyTwoHundredForTheNotificationAndNamesOtherStatuses) {
    test::TempEnv env;
    struct Case {
        int status;
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{200, ""},
                                           {202, ""},
                                           {204, ""},
                                           {404, "Failed to send initialized notification: 404 Not Found"},
                                           {500, "Failed to send initialized notification: 500 Internal Server Error"},
                                           {599, "Failed to send initialized notification: 599 <unknown status code>"}}) {
        SCOPED_TRACE(c.status);
        McpScript script;
        script.notification = [&](const util::Json&) { return FakeMcpReply{c.status, {}, ""}; };
        FakeMcp fake(scripted(script));
        McpHttpClient client(fake.base_url(), std::nullopt);
        auto initialized = client.initialize();
        if (c.error.empty()) {
            // The streamed error() is evaluated only when the expectation fails, so it is not
            // called on a result that holds a value.
            EXPECT_TRUE(initialized) << initialized.error();
        } else {
            ASSERT_FALSE(initialized);
            EXPECT_EQ(initialized.error(), c.error);
            // The session id was stored from the initialize reply before the notification went
            // out, and a failed notification does not clear it.
            EXPECT_EQ(client.session_id(), "session-1");
        }
    }
}

// The SDK lets a server answer any POST with an event stream; for a notification
// there is nothing to wait for in it.
TEST(McpHttpClient, ConnectsWhenTheNotificationsReplyIsAStreamThatStaysOpen) {
    test::TempEnv env;
    McpScript script;
    script.notification = [](const util::Json&) {
        FakeMcpReply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        // Keeps the reply's body open. A client that read it to the end would sit here until its
        // own time limit ran out and then report a failure.
        reply.hold_body = true;
        reply.held_tail = "event: message\ndata: {}\n\n";
        return reply;
    };
    FakeMcp fake(scripted(script));
    // Far beyond what the test takes when the stream is left alone.
    McpHttpClient client(fake.base_url(), std::nullopt, 120s);
    auto initialized = client.initialize();
    ASSERT_TRUE(initialized) << initialized.error();
    // A further request shows that the client still works after leaving the open stream behind.
    // The two tools come from the script's default list.
    auto tools = client.list_tools("s");
    ASSERT_TRUE(tools) << tools.error();
    EXPECT_EQ(tools->size(), 2u);
}

// Events are matched by request id, so those before the right one are skipped, whether they hold
// no data, no id or another id. The content type is recognised in any case and with a charset
// parameter after it.
TEST(McpHttpClient, PicksTheResponseWithTheRequestsIdOutOfAnEventStream) {
    test::TempEnv env;
    McpScript script;
    script.initialize = [](const util::Json& m) {
        // The id has to come from the request, since the client accepts only an event that carries
        // it. Data lines of one event are joined by a newline, so the split after the comma below
        // gives `"id":1,` then a line break then `"result":{...}`, which is still valid JSON.
        const auto id = test::request_id(m);
        FakeMcpReply reply;
        reply.headers = {{"content-type", "Text/Event-Stream; charset=utf-8"}, {"Mcp-Session-Id", "s-9"}};
        // A priming event without data, a comment, a server notification, a response
        // to another id, then ours split over two data lines with CRLF endings.
        reply.body = "id: 0\ndata:\n\n: keep-alive\n\n"
                     "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n"
                     "data: {\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{\"wrong\":true}}\n\n"
                     "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                     ",\r\ndata: \"result\":{\"protocolVersion\":\"2024-11-05\"}}\r\n\r\n";
        return reply;
    };
    script.call = [](const util::Json& m) {
        // The last event is not closed by a blank line before the stream ends.
        FakeMcpReply reply;
        reply.headers = {{"Content-Type", "text/event-stream"}};
        // There is not even a newline at the end, so the end of the stream must close both the
        // last line and the last event.
        reply.body = "data: " + test::jsonrpc_result(test::request_id(m), R"({"content":[]})");
        return reply;
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);

    auto initialized = client.initialize();
    ASSERT_TRUE(initialized) << initialized.error();
    // Tells the matching event from the one with id 99, whose result holds "wrong" and no
    // protocolVersion.
    EXPECT_EQ((*initialized)["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ((*initialized)["id"], 1);
    EXPECT_EQ(client.session_id(), "s-9");
    auto called = client.call_tool("t", util::Json::object());
    ASSERT_TRUE(called) << called.error();
    EXPECT_EQ((*called)["result"], util::Json::parse(R"({"content":[]})"));
}

TEST(McpHttpClient, StopsReadingAnEventStreamOnceItsResponseArrived) {
    test::TempEnv env;
    McpScript script;
    script.call = [](const util::Json& m) {
        auto reply = FakeMcpReply::events({test::jsonrpc_result(test::request_id(m), R"({"content":[]})")});
        reply.held_tail = "event: message\ndata: {}\n\n";  // never sent while the client reads
        return reply;
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);
    // No initialize comes first: a tool call does not depend on a session, and as the first
    // request of this client it gets id 1.
    auto called = client.call_tool("t", util::Json::object());
    ASSERT_TRUE(called) << called.error();
    EXPECT_EQ((*called)["result"], util::Json::parse(R"({"content":[]})"));
}

TEST(McpHttpClient, FailsAnEventStreamThatEndsWithoutItsResponse) {
    test::TempEnv env;
    McpScript script;
    script.call = [](const util::Json&) {
        // Neither event answers the call, whose id is 1. The text that is not JSON is passed over
        // instead of failing at once, so the error names the end of the stream, not a parse
        // failure.
        return FakeMcpReply::events({R"({"jsonrpc":"2.0","id":12345,"result":{}})", "not json"});
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);

    auto called = client.call_tool("t", util::Json::object());
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error(), "error decoding response body: event stream ended without a response");
}

// A server whose event stream holds a line, or an event, past the line limit fails
// the call instead of being read without end; the response after it is not waited for.
TEST(McpHttpClient, FailsAnEventStreamWithALineOrEventPastTheLimit) {
    test::TempEnv env;
    // One byte more than a line may hold, even before a field name is put in front.
    const std::string past(net::MAX_LINE_BYTES + 1, 'x');
    struct Case {
        const char* name;
        std::string stream;
        // The words the error message uses for what was too long, which tells the line limit from
        // the event limit.
        std::string_view what;
    };
    // A comment line counts towards the limit like a data line. In the last case each line is
    // about 8 MiB and passes, but the two halves and the newline joining them make 16777217 bytes,
    // one over 16 MiB.
    const std::vector<Case> cases{
        {"a line", "event: message\ndata: " + past + "\n\n", "a line"},
        {"a line never ended", ": " + past, "a line"},
        {"an event of many lines",
         "data: " + std::string(net::MAX_LINE_BYTES / 2, 'x') + "\ndata: " + std::string(net::MAX_LINE_BYTES / 2, 'x') + "\n\n",
         "an event"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        McpScript script;
        script.call = [&](const util::Json& m) {
            // A valid answer follows the oversized part, so a client that merely skipped that part
            // would succeed and fail the test.
            const std::string answer = "event: message\ndata: " + test::jsonrpc_result(test::request_id(m), "{}") + "\n\n";
            return FakeMcpReply{200, {{"Content-Type", "text/event-stream"}}, c.stream + answer};
        };
        FakeMcp fake(scripted(script));
        // Sixteen MiB through a sanitized build on a busy machine can take longer than
        // the usual 30 s; only the size limit may end these calls.
        McpHttpClient client(fake.base_url(), std::nullopt, 300s);
        auto called = client.call_tool("t", util::Json::object());
        ASSERT_FALSE(called);
        EXPECT_EQ(called.error(),
                  "error decoding response body: " + std::string(c.what) + " of the event stream is longer than 16 MiB");
    }
}

// A list reply that parses as JSON gives a success, with an empty list when there is no usable
// array. The reply's id is not compared: the request has id 1, while the cases carry 2 or none.
TEST(McpHttpClient, DiscoversToolsFromWhateverShapeTheListHas) {
    test::TempEnv env;
    struct Case {
        const char* label;
        std::string reply;
        std::string want;  // the tools as JSON records
    };
    // No element of the array is dropped. In the last case the description 7 becomes an empty
    // string, the null schema stays null, the bare 3 becomes a record with empty texts and a `{}`
    // schema, and the schema `[1]` is kept as it is. A missing schema and a null one thus give
    // different records.
    const std::vector<Case> cases{
        {"a JSON-RPC error", R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"no"}})", "[]"},
        {"no result", R"({"jsonrpc":"2.0","id":2})", "[]"},
        {"tools not an array", R"({"result":{"tools":{}}})", "[]"},
        {"an empty list", R"({"result":{"tools":[]}})", "[]"},
        {"odd elements", R"({"result":{"tools":[{"description":7,"inputSchema":null},3,{"name":"n","inputSchema":[1]}]}})",
         R"([{"server_id":"srv","name":"","description":"","input_schema":null},)"
         R"({"server_id":"srv","name":"","description":"","input_schema":{}},)"
         R"({"server_id":"srv","name":"n","description":"","input_schema":[1]}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        McpScript script;
        script.list = [&](const util::Json&) { return FakeMcpReply::json(c.reply); };
        FakeMcp fake(scripted(script));
        McpHttpClient client(fake.base_url(), std::nullopt);
        // The argument labels the records as server_id; it is not part of the request, whose
        // params stay empty.
        auto tools = client.list_tools("srv");
        ASSERT_TRUE(tools) << tools.error();
        // Uses the ordered JSON type, so the comparison also fixes the order in which to_json()
        // writes the members.
        util::OrderedJson written = util::OrderedJson::array();
        for (const auto& tool : *tools) written.push_back(to_json(tool));
        EXPECT_EQ(util::dump(written), c.want);
    }
}

// A JSON-RPC error counts as a successful call here, unlike for initialize: the caller gets the
// whole reply and has to look for "error" in it. An error result is left for replies that could
// not be fetched or read.
TEST(McpHttpClient, HandsBackAToolCallReplyWholeWhateverItsStatus) {
    test::TempEnv env;
    McpScript script;
    script.call = [](const util::Json&) {
        auto reply = FakeMcpReply::json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"boom"}})");
        reply.status = 500;
        return reply;
    };
    FakeMcp fake(scripted(script));
    McpHttpClient client(fake.base_url(), std::nullopt);
    auto called = client.call_tool("t", util::Json::object());
    ASSERT_TRUE(called) << called.error();
    EXPECT_EQ(util::dump(*called), R"({"error":{"code":-32603,"message":"boom"},"id":1,"jsonrpc":"2.0"})");
}

TEST(McpHttpClient, TimesOutAStalledReplyAndNeverReusesItsId) {
    test::TempEnv env;
    // The limit must end the held call and let the next one through: a try in which
    // it ran out before the second call was answered shows neither, and is made
    // again with a longer limit.
    test::with_growing_limit("the call after the held one was answered", [](std::chrono::milliseconds limit) {
        McpScript script;
        // Atomic because the handler may run on another thread than the test. Declared before the
        // fake, so it is still alive while the fake shuts down.
        std::atomic<bool> first{true};
        script.call = [&](const util::Json& m) {
            auto reply = FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), "{}"));
            // exchange() returns the old value: true for the first call, which is held, and false
            // for later ones, which are answered.
            reply.hold = first.exchange(false);  // the first call to arrive is never answered
            return reply;
        };
        FakeMcp fake(scripted(script));
        McpHttpClient client(fake.base_url(), std::nullopt, limit);

        auto stalled = client.call_tool("t", util::Json::object());
        EXPECT_FALSE(stalled);
        // An unexpected success has already been recorded as a failure. It has no error to read,
        // and a longer limit would not help, so the try ends here.
        if (stalled) return test::LimitTry::checked;
        EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
        auto answered = client.call_tool("t", util::Json::object());
        // Only a time-out of the second call asks for another try. Any other error falls through
        // and fails the test.
        if (!answered && answered.error().find("timed out") != std::string::npos) return test::LimitTry::too_soon;
        EXPECT_TRUE(answered) << answered.error();
        // The second call was let through, so the first had reached the server.
        std::vector<util::Json> ids;
        for (const auto& call : requests_of(fake, "tools/call")) ids.push_back(util::parse(call.body)->at("id"));
        // Sorted because the point is which ids were used, not the order in which the fake
        // recorded the calls. Ids 1 and 2 show that the timed-out call used up its number, so a
        // late reply to it cannot be taken for the answer to the next.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<util::Json>{1, 2}));
        return test::LimitTry::checked;
    });
}

TEST(McpHttpClient, RefusesATokenThatWouldBreakTheHeaderWithoutSendingIt) {
    test::TempEnv env;
    FakeMcp fake(scripted({}));
    // The CR LF would end the Authorization header and turn the rest into a header of its own.
    // Constructing the client still works; the error comes from the first request.
    McpHttpClient client(fake.base_url(), std::string("tok\r\nX-Injected: 1"));
    auto initialized = client.initialize();
    ASSERT_FALSE(initialized);
    EXPECT_EQ(initialized.error(), "builder error: invalid Authorization header value");
    // Initialize would be the first thing sent, so an empty record shows that the value is refused
    // before anything reaches the server.
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace nokrem::mcp
