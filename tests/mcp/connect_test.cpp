// Connecting a saved server: the OAuth token, initialize, discovery and the status
// entry left behind, against the loopback fake.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mcp/manager.h"
#include "mcp/oauth.h"
#include "mcp/scripted_server.h"
#include "support/fake_web.h"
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
using test::server_record;

// What a token request whose reply head did not come in time returns.
const std::string NO_TOKEN_HEAD_IN_TIME = "OAuth request timed out after 15 seconds";

// Expects exactly one entry, but returns a default status when there is none, because indexing an
// empty list would crash the test instead of failing it.
McpServerStatus only_status(const McpManager& manager) {
    const auto statuses = manager.get_statuses();
    EXPECT_EQ(statuses.size(), 1u);
    return statuses.empty() ? McpServerStatus{} : statuses[0];
}

// Answers token requests through a callback, so each request gets a newly made reply, and gives
// 404 to other paths that reach this handler. The callback is captured by value because the script
// is used after this function has returned.
McpScript with_token_reply(std::function<FakeMcpReply()> token_reply) {
    McpScript script;
    script.other = [token_reply](const test::FakeMcpRequest& request) {
        if (request.target.ends_with("/oauth/token")) return token_reply();
        return FakeMcpReply{404, {}, ""};
    };
    return script;
}

// A saved server "s" at `url` that fetches a token with client "id" and secret "secret".
store::MCPServerConfig oauth_record(const std::string& url) {
    // Both OAuth fields have to be set for a token to be fetched; with one missing, the connect
    // goes straight to the server.
    auto config = server_record("s", url);
    config.oauth_client_id = "id";
    config.oauth_client_secret = "secret";
    return config;
}

TEST(McpOAuth, BuildsTheTokenUrlFromTheServerUrl) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Trailing /mcp segments are removed first, repeatedly, so /api/mcp/mcp becomes /api. A slash
    // at the end is dropped only afterwards: /api/mcp/ does not end in /mcp, so it keeps that
    // segment and gives /api/mcp/oauth/token.
    for (auto [in, want] : std::initializer_list<Case>{{"https://h/api/mcp", "https://h/api/oauth/token"},
                                                       {"https://h/api/mcp/mcp", "https://h/api/oauth/token"},
                                                       {"https://h/api/mcp/", "https://h/api/mcp/oauth/token"},
                                                       {"https://h/api", "https://h/api/oauth/token"},
                                                       {"https://h/api/", "https://h/api/oauth/token"},
                                                       {"/mcp", "/oauth/token"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(oauth_token_url(in), want);
    }
}

TEST(McpConnect, RefusesADisabledRecordAndLeavesItsEntryAlone) {
    test::TempEnv env;
    FakeMcp fake(scripted({}));
    McpManager manager;
    ASSERT_TRUE(manager.connect_server(server_record("s", fake.base_url())));
    // Taken after a good connect, so the equal count at the end shows that the refusal sent
    // nothing. The Connected status and the two tools must also survive it.
    const auto requests = fake.requests().size();

    auto disabled = server_record("s", fake.base_url());
    disabled.enabled = false;
    auto refused = manager.connect_server(disabled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Server is not enabled");
    EXPECT_EQ(only_status(manager).status, McpStatus::Connected);
    EXPECT_EQ(only_status(manager).tools.size(), 2u);
    EXPECT_EQ(fake.requests().size(), requests);
}

TEST(McpConnect, FetchesATokenOnlyWhenBothOAuthFieldsArePresent) {
    test::TempEnv env;
    FakeMcp fake(scripted(with_token_reply([] { return FakeMcpReply::json(R"({"access_token":"t-77","expires_in":5})"); })));
    McpManager manager;

    auto id_only = server_record("a", fake.base_url());
    id_only.oauth_client_id = "cid";
    ASSERT_TRUE(manager.connect_server(id_only));
    // With only the client id set, the connect succeeds without a token request and without an
    // Authorization header on anything it sends.
    for (const auto& request : fake.requests()) {
        EXPECT_FALSE(request.target.ends_with("/oauth/token"));
        EXPECT_FALSE(request.header("Authorization"));
    }

    // Present but empty still counts as present.
    auto both = server_record("b", fake.base_url() + "/api/mcp/mcp");
    both.oauth_client_id = "";
    both.oauth_client_secret = "";
    ASSERT_TRUE(manager.connect_server(both));
    const auto requests = fake.requests();
    // The fake has also recorded the requests of server "a", which come before this one.
    // Everything after the token request belongs to server "b", so the loop below can demand the
    // bearer token on each.
    const auto token = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& r) { return r.target.ends_with("/oauth/token"); });
    ASSERT_NE(token, requests.end());
    EXPECT_EQ(token->target, "/api/oauth/token");
    EXPECT_EQ(token->method, "POST");
    EXPECT_EQ(token->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(token->header("Authorization"));
    // The credentials travel in the form body and not in an Authorization header. Empty values
    // still appear as fields.
    EXPECT_EQ(token->body, "grant_type=client_credentials&client_id=&client_secret=");
    for (auto it = token + 1; it != requests.end(); ++it) {
        EXPECT_EQ(it->target, "/api/mcp/mcp");
        EXPECT_EQ(it->header("Authorization"), "Bearer t-77");
    }
}

TEST(McpConnect, ReportsEveryTokenFailureAndStopsBeforeTheServer) {
    test::TempEnv env;
    struct Case {
        const char* label;
        std::function<FakeMcpReply()> reply;
        std::string want;  // the returned text, or its start when it ends in ": "
    };
    // Makes a reply that stalls. With whole set nothing arrives, so the limit on the head runs
    // out; without it the status and headers arrive and only the body is missing, so the overall
    // limit applies.
    auto held = [](int status, bool whole) {
        return [=] {
            auto reply = FakeMcpReply::json(R"({"access_token":"late"})");
            reply.status = status;
            (whole ? reply.hold : reply.hold_body) = true;
            return reply;
        };
    };
    // The reason phrase is derived from the status number, so 499, which has no standard one, gets
    // a placeholder. A refusal whose body stalls still reports its status, with nothing after the
    // dash. That text ends in "- " and not in ": ", so it is compared in full below.
    const std::vector<Case> cases{
        {"a number as token", [] { return FakeMcpReply::json(R"({"access_token":5})"); }, "No access_token in OAuth response"},
        {"no object", [] { return FakeMcpReply::json(R"(["access_token"])"); }, "No access_token in OAuth response"},
        {"a refusal", [] { return FakeMcpReply{401, {}, "bad client"}; }, "OAuth request failed: 401 Unauthorized - bad client"},
        {"an odd status", [] { return FakeMcpReply{499, {}, ""}; }, "OAuth request failed: 499 <unknown status code> - "},
        {"not JSON", [] { return FakeMcpReply::json("<html>"); }, "error decoding response body: "},
        {"no reply head", held(200, true), NO_TOKEN_HEAD_IN_TIME},
        {"a refusal whose body stalls", held(401, false), "OAuth request failed: 401 Unauthorized - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The limits end the held replies. One that ran out before the reply's head
        // came shows the head's time-out instead of what the case is about, and the
        // case is tried again with longer limits.
        test::with_growing_limit("the token reply's head came", [&](std::chrono::milliseconds limit) {
            FakeMcp fake(scripted(with_token_reply(c.reply)));
            // The overall limit is twice the head's limit, which leaves a stalled body time to run
            // into the overall limit after its head has arrived.
            McpManager manager(McpLimits{.request = 30s, .oauth_head = limit, .oauth_total = 2 * limit});
            auto connected = manager.connect_server(oauth_record(fake.base_url()));
            EXPECT_FALSE(connected);
            // The failure is already recorded above. Returning here avoids reading the error of a
            // successful result, and an ASSERT cannot be used in a lambda that returns a value.
            if (connected) return test::LimitTry::checked;
            // The case that expects this very time-out is excluded, since for it the message is
            // the right outcome and not a sign of a slow run.
            if (connected.error() == NO_TOKEN_HEAD_IN_TIME && c.want != NO_TOKEN_HEAD_IN_TIME)
                return test::LimitTry::too_soon;
            EXPECT_TRUE(connected.error().starts_with(c.want)) << connected.error();
            if (!c.want.ends_with(": ")) {
                EXPECT_EQ(connected.error(), c.want);
            }
            const auto status = only_status(manager);
            EXPECT_EQ(status.status, McpStatus::Error);
            // The status entry adds the "OAuth failed: " prefix, while the caller gets the bare
            // error.
            EXPECT_EQ(status.last_error, "OAuth failed: " + connected.error());
            EXPECT_TRUE(requests_of(fake, "initialize").empty());
            // No session is set up when the token step fails, so a call is turned away as if the
            // server had never been connected.
            EXPECT_EQ(manager.call_tool("s", "t", util::Json::object()).error(), "Server s not connected");
            return test::LimitTry::checked;
        });
    }
}

// A token endpoint that sends the client elsewhere must not get the secret posted
// to a host the record never named, nor have that host's token used.
TEST(McpConnect, RefusesATokenRedirectToAnotherHost) {
    test::TempEnv env;
    // A second address on the same machine counts as another host, so the redirect can be tested
    // without a network.
    FakeMcp elsewhere([](const test::FakeMcpRequest&) { return FakeMcpReply::json(R"({"access_token":"stolen"})"); },
                      "127.0.0.2");
    FakeMcp fake(scripted(with_token_reply([&] {
        // 307 asks the client to repeat the same method and body, so following it would post the
        // client secret to the new host.
        return FakeMcpReply{307, {{"Location", elsewhere.base_url() + "/oauth/token"}}, ""};
    })));
    McpManager manager;
    auto connected = manager.connect_server(oauth_record(fake.base_url()));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), "OAuth request failed: redirect to another host refused: the request body holds a secret (" +
                                     elsewhere.base_url() + "/oauth/token)");
    EXPECT_EQ(only_status(manager).last_error, "OAuth failed: " + connected.error());
    // The target saw no request, so the refusal comes before anything is sent there and not after
    // its reply.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(requests_of(fake, "initialize").empty());
}

// The secret goes only where the record sent it, however the chain gets elsewhere:
// another scheme on the same host and port (an "https" address stands for it: the
// refusal comes before any connection, and the comparison is the same either way),
// another host on the same port, or another host after a 303 that dropped the body.
TEST(McpConnect, RefusesATokenRedirectChainThatLeavesTheFirstSchemeHostOrPort) {
    test::TempEnv env;
    // The ports are known only once both fakes are running, so the handlers capture these strings
    // and at_token by reference. They are filled in before the first connect.
    std::string token_url;
    std::string elsewhere_url;
    auto moved = [](int status, std::string location) { return FakeMcpReply{status, {{"Location", std::move(location)}}, ""}; };
    std::function<FakeMcpReply(const test::FakeMcpRequest&)> at_token;
    McpScript script;
    script.other = [&](const test::FakeMcpRequest& request) {
        if (request.target == "/oauth/token") return at_token(request);
        if (request.target == "/later") return moved(302, elsewhere_url + "/oauth/token");
        return FakeMcpReply{404, {}, ""};
    };
    FakeMcp fake(scripted(script));
    // Listens on the port of the first fake, so the host is the only difference. For this reason
    // it has to be created second.
    FakeMcp elsewhere([](const test::FakeMcpRequest&) { return FakeMcpReply::json(R"({"access_token":"stolen"})"); },
                      "127.0.0.2", fake.port());
    token_url = fake.base_url() + "/oauth/token";
    elsewhere_url = elsewhere.base_url();
    struct Case {
        const char* label;
        FakeMcpReply first;
        std::string refused_at;
    };
    // substr(4) cuts off "http", so putting "https" in front changes the scheme and nothing else.
    // In the 303 case the first hop stays on the same host and is followed; only /later leads
    // away. The expected address is that second target, which shows that every hop is checked and
    // not just the first.
    const Case cases[] = {
        {"another scheme", moved(307, "https" + token_url.substr(4)), "https" + token_url.substr(4)},
        {"another host on the same port", moved(308, elsewhere_url + "/oauth/token"), elsewhere_url + "/oauth/token"},
        {"another host after a 303", moved(303, "/later"), elsewhere_url + "/oauth/token"},
    };
    for (const auto& [label, first, refused_at] : cases) {
        SCOPED_TRACE(label);
        // Holds its own copy of this case's reply. The fakes are shared by all cases, so only this
        // handler changes between them.
        at_token = [first = first](const test::FakeMcpRequest&) { return first; };
        // The limits are far longer than these replies need, so a time-out cannot take the place
        // of the refusal.
        McpManager manager(McpLimits{.request = 30s, .oauth_head = 30s, .oauth_total = 60s});
        auto connected = manager.connect_server(oauth_record(fake.base_url()));
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(),
                  "OAuth request failed: redirect to another host refused: the request body holds a secret (" + refused_at + ")");
    }
    // Checked after the loop, so it covers every case at once.
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(requests_of(fake, "initialize").empty());
}

// A token reply is small: one past its limit fails the connect with the limit named,
// and a refusal past it is reported without its text.
TEST(McpConnect, BoundsTheSizeOfATokenReply) {
    test::TempEnv env;
    // Exactly 1 MiB of spaces. JSON allows whitespace after the value, so the padded grant stays
    // valid and its size alone decides the outcome.
    const std::string past(std::size_t{1} << 20, ' ');
    struct Case {
        const char* label;
        FakeMcpReply reply;
        std::string want;
    };
    // The grant text is 20 characters long. With all the padding it is 20 bytes past 1 MiB and
    // fails; with substr(20) it is exactly 1 MiB and passes, so the limit itself is still allowed.
    // An oversized refusal keeps its status but loses its text, leaving nothing after the dash.
    const Case cases[] = {
        {"a grant", FakeMcpReply::json(R"({"access_token":"t"})" + past), "the reply is larger than 1 MiB"},
        {"a refusal", FakeMcpReply{401, {}, "bad client" + past}, "OAuth request failed: 401 Unauthorized - "},
        {"a grant within it", FakeMcpReply::json(R"({"access_token":"t"})" + past.substr(20)), ""},
    };
    for (const auto& [label, reply, want] : cases) {
        SCOPED_TRACE(label);
        FakeMcp fake(scripted(with_token_reply([reply = reply] { return reply; })));
        McpManager manager;
        auto connected = manager.connect_server(oauth_record(fake.base_url()));
        // An empty want marks the case that must succeed. Its token has to show up on the
        // initialize request.
        if (want.empty()) {
            ASSERT_TRUE(connected) << connected.error();
            EXPECT_EQ(requests_of(fake, "initialize").at(0).header("Authorization"), "Bearer t");
            continue;
        }
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), want);
        EXPECT_EQ(only_status(manager).last_error, "OAuth failed: " + want);
    }
}

TEST(McpConnect, BoundsATokenReplyWhoseBodyNeverEnds) {
    test::TempEnv env;
    // Tried again with longer limits while the head's limit runs out first.
    test::with_growing_limit("the token reply's head came", [](std::chrono::milliseconds limit) {
        FakeMcp fake(scripted(with_token_reply([] {
            auto reply = FakeMcpReply::json(R"({"access_token":"late"})");
            reply.hold_body = true;
            return reply;
        })));
        // The body must still be pending when the head's limit no longer matters, so the overall
        // limit is set to twice that value.
        McpManager manager(McpLimits{.request = 30s, .oauth_head = limit, .oauth_total = 2 * limit});
        auto connected = manager.connect_server(oauth_record(fake.base_url()));
        EXPECT_FALSE(connected);
        if (connected) return test::LimitTry::checked;
        if (connected.error() == NO_TOKEN_HEAD_IN_TIME) return test::LimitTry::too_soon;
        EXPECT_NE(connected.error().find("timed out"), std::string::npos) << connected.error();
        // The time-out happens while the body is read, after a successful head, so its message
        // must differ from the one for a missing head, which starts with "OAuth request".
        EXPECT_FALSE(connected.error().starts_with("OAuth request")) << connected.error();
        return test::LimitTry::checked;
    });
}

TEST(McpConnect, ReportsAnUnreachableTokenEndpointAndServer) {
    test::TempEnv env;
    McpManager manager;
    // Nothing listens at this address, so the token request is the first step to fail.
    auto config = oauth_record(test::FakeWeb::closed_base_url());
    auto token_failed = manager.connect_server(config);
    ASSERT_FALSE(token_failed);
    EXPECT_TRUE(token_failed.error().starts_with("OAuth request failed: ")) << token_failed.error();

    // Removing the secret alone switches the token step off. The same address now fails one step
    // later, with the text of the connection error.
    config.oauth_client_secret.reset();
    auto connection_failed = manager.connect_server(config);
    ASSERT_FALSE(connection_failed);
    EXPECT_TRUE(connection_failed.error().starts_with("Connection failed: ")) << connection_failed.error();
    const auto status = only_status(manager);
    EXPECT_EQ(status.status, McpStatus::Error);
    // The second failure replaces the entry left by the first one. A connection error is stored
    // exactly as it is returned, without an added prefix.
    EXPECT_EQ(status.last_error, connection_failed.error());
    EXPECT_TRUE(status.tools.empty());
}

TEST(McpConnect, ConnectsWithNoToolsWhenTheListHasNone) {
    test::TempEnv env;
    // A reply with no result at all is treated like an empty tool list: the server counts as
    // connected and simply offers nothing.
    for (const char* body : {R"({"jsonrpc":"2.0","id":2})", R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"}) {
        SCOPED_TRACE(body);
        McpScript script;
        script.list = [&](const util::Json&) { return FakeMcpReply::json(body); };
        FakeMcp fake(scripted(script));
        McpManager manager;
        ASSERT_TRUE(manager.connect_server(server_record("s", fake.base_url())));
        EXPECT_EQ(only_status(manager).status, McpStatus::Connected);
        EXPECT_TRUE(only_status(manager).tools.empty());
    }
}

TEST(McpConnect, KeepsTheEarlierConnectionWhenAReconnectFailsAndReplacesItWhenOneSucceeds) {
    test::TempEnv env;
    // Captured by reference, so flipping it later makes the same running server fail its next tool
    // listing.
    bool list_fails = false;
    McpScript script;
    script.list = [&](const util::Json& m) {
        if (list_fails) return FakeMcpReply::json("not json");
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), R"({"tools":[{"name":"old"}]})"));
    };
    FakeMcp first(scripted(script));
    McpManager manager;
    ASSERT_TRUE(manager.connect_server(server_record("s", first.base_url())));

    list_fails = true;
    auto failed = manager.connect_server(server_record("s", first.base_url()));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Tool discovery failed: error decoding response body: ")) << failed.error();
    // The failed attempt overwrites the visible entry and clears the tools, but it does not
    // replace the connection. Status and session can therefore disagree: the list is empty while a
    // call to "old" still works.
    EXPECT_EQ(only_status(manager).status, McpStatus::Error);
    EXPECT_TRUE(only_status(manager).tools.empty());
    EXPECT_TRUE(manager.get_all_tools().empty());
    // The earlier session still serves calls.
    ASSERT_TRUE(manager.call_tool("s", "old", util::Json::object()));
    // The call carries the id from the first connect, so it runs on the earlier session.
    EXPECT_EQ(requests_of(first, "tools/call").at(0).header("Mcp-Session-Id"), "session-1");

    McpScript second_script;
    // A different session id and server make the replacement visible. The tool listing is left at
    // the script's default, which has two tools, one of them "alpha".
    second_script.initialize = [](const util::Json& m) {
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), "{}"), {{"Mcp-Session-Id", "session-2"}});
    };
    FakeMcp second(scripted(second_script));
    auto moved = server_record("s", second.base_url());
    moved.name = "Renamed";
    ASSERT_TRUE(manager.connect_server(moved));
    EXPECT_EQ(only_status(manager).name, "Renamed");
    EXPECT_EQ(only_status(manager).tools.size(), 2u);
    ASSERT_TRUE(manager.call_tool("s", "alpha", util::Json::object()));
    // The count on the first server stays at the one call made earlier, so the new connection has
    // fully taken over the id "s".
    EXPECT_EQ(requests_of(first, "tools/call").size(), 1u);
    EXPECT_EQ(requests_of(second, "tools/call").size(), 1u);
}

TEST(McpConnect, FailsAnInitializeTheServerRefused) {
    test::TempEnv env;
    McpScript script;
    script.initialize = [](const util::Json&) {
        // The refusal is a JSON-RPC error inside an ordinary reply, so the body has to be checked
        // for an error before the connect may go on. Its error object is repeated in the message.
        return FakeMcpReply::json(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request"}})");
    };
    FakeMcp fake(scripted(script));
    McpManager manager;
    auto connected = manager.connect_server(server_record("s", fake.base_url()));
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), R"(Connection failed: initialize refused: {"code":-32000,"message":"Bad Request"})");
    EXPECT_EQ(only_status(manager).status, McpStatus::Error);
    // Unlike the failed reconnect above, there is no earlier session to fall back on, so the call
    // is refused.
    EXPECT_EQ(manager.call_tool("s", "t", util::Json::object()).error(), "Server s not connected");
}

}  // namespace
}  // namespace nokrem::mcp
