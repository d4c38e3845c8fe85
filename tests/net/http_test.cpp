#include "net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "support/allocation_meter/allocation_meter.h"
#include "support/fake_mcp.h"
#include "support/fake_provider.h"
#include "support/growing_limit.h"
#include "support/temp_env.h"

namespace nokrem::net {
namespace {

using test::FakeProvider;
using test::LimitTry;
using test::ScriptedReply;

Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

Request post(std::string url, std::string body) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
}

template <typename F>
Request with(Request request, F&& change) {
    change(request);
    return request;
}

// A call under a whole-exchange limit to a reply that sends its head and one piece,
// then stalls; nullopt when the limit fired before the head was in, which shows
// nothing about a stalled body.
std::optional<std::expected<Response, HttpError>> stalled_body_under(std::chrono::milliseconds limit) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::stall_after({"data: 1\n\n"}));
    bool head_seen = false;
    auto response = send_streaming(with(get(fake.base_url() + "/s"), [&](Request& r) { r.timeout = limit; }),
                                   [](std::string_view) { return true; }, [&](const Response&) { head_seen = true; });
    if (!head_seen) return std::nullopt;
    return response;
}

TEST(HttpSend, SendsHeadersInOrderWithEmptyValuesAndTheBodyUnchanged) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::json(200, "{}"));
    Request request;
    request.method = "POST";
    request.url = fake.base_url() + "/v1/messages?x=1";
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", ""}, {"anthropic-version", "2023-06-01"}};
    request.body = R"({"b":1,"a":"\u00e9"})";
    auto response = send(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}");
    auto recorded = fake.last_request();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/v1/messages?x=1");
    EXPECT_EQ(recorded.body, *request.body);
    EXPECT_EQ(recorded.caller_headers(), (test::HeaderList{{"Content-Type", "application/json"}, {"x-api-key", ""},
                                                            {"anthropic-version", "2023-06-01"}}));
    EXPECT_NE(recorded.raw_head.find("\r\nx-api-key:\r\n"), std::string::npos) << recorded.raw_head;
    EXPECT_EQ(recorded.header("Expect"), std::nullopt);
}

TEST(HttpSend, AddsNoContentTypeOfItsOwn) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::json(200, "{}"));
    fake.enqueue(ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(send(get(fake.base_url() + "/v1/models")));
    ASSERT_TRUE(send(post(fake.base_url() + "/form", "a=1")));
    auto requests = fake.requests();
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[1].body, "a=1");
}

TEST(HttpSend, ReturnsRefusedRepliesWithTheirStatusAndBody) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::json(401, R"({"error":"bad key"})"));
    auto response = send(post(fake.base_url() + "/x", "{}"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->body, R"({"error":"bad key"})");
    EXPECT_EQ(response->header("content-type"), "application/json");
}

TEST(HttpSend, RefusesHeaderValuesThatCouldSmuggleHeadersBeforeSendingAnything) {
    FakeProvider fake;
    for (const std::string& value : std::vector<std::string>{"key\r\nX-Evil: 1", "key\n", std::string("a\0b", 3), "a\x7f"}) {
        SCOPED_TRACE(value);
        auto response = send(with(get(fake.base_url() + "/x"), [&](Request& r) { r.headers = {{"x-api-key", value}}; }));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::Builder);
        EXPECT_EQ(response.error().description(), "builder error for url (" + fake.base_url() + "/x)");
    }
    EXPECT_TRUE(send(with(get(fake.base_url() + "/x"), [](Request& r) { r.headers = {{"x-tab", "a\tb"}}; })));  // tab is allowed
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST(HttpSend, RefusesUrlsThatAreNotAbsoluteHttp) {
    for (std::string url : {"", "/v1/messages", "localhost:8000/v1", "ftp://example.com/x", "http//x"}) {
        SCOPED_TRACE(url);
        auto response = send(get(url));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::Builder);
        EXPECT_FALSE(response.error().message.empty());
    }
    EXPECT_EQ(send(get("")).error().description(), "builder error");
}

TEST(HttpSend, ReportsARefusedConnectionWithLibcurlsTextAndTheUrl) {
    int port = 0;
    {
        FakeProvider closed;  // a port that was just free and is closed again
        port = closed.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
    auto response = send(post(url, "{}"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::Request);
    EXPECT_EQ(response.error().description(), "error sending request for url (" + url + ")");
    EXPECT_NE(response.error().message.find("127.0.0.1"), std::string::npos) << response.error().message;
    EXPECT_FALSE(response.error().timed_out);
}

TEST(HttpStreaming, HandsOnTheHeadBeforeTheBodyAndEveryPieceInOrder) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}));
    std::string events;
    std::string received;
    auto response = send_streaming(
        get(fake.base_url() + "/s"),
        [&](std::string_view chunk) {
            events += "c";
            received += chunk;
            return true;
        },
        [&](const Response& head) {
            events += "h";
            EXPECT_EQ(head.status, 200);
            EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
        });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(received, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(events.front(), 'h');
    EXPECT_EQ(events.find('h', 1), std::string::npos);
}

TEST(HttpStreaming, StopsReadingWhenTheSinkSaysSoAndStillSucceeds) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::stall_after({"first"}));
    int pieces = 0;
    auto response = send_streaming(get(fake.base_url() + "/s"), [&](std::string_view) {
        ++pieces;
        return false;
    });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(pieces, 1);
    fake.release_stalls();
}

TEST(HttpStreaming, ACutConnectionMidBodyIsABodyError) {
    FakeProvider fake;
    fake.enqueue(ScriptedReply::cut_after({"data: 1\n\n"}));
    std::string received;
    auto response = send_streaming(get(fake.base_url() + "/s"), [&](std::string_view chunk) {
        received += chunk;
        return true;
    });
    ASSERT_FALSE(response);
    EXPECT_EQ(received, "data: 1\n\n");
    EXPECT_EQ(response.error().kind, HttpErrorKind::Body);
    EXPECT_EQ(response.error().description(), "request or response body error for url (" + fake.base_url() + "/s)");
    EXPECT_FALSE(response.error().message.empty());
}

TEST(HttpTimeouts, AHeadLimitEndsAWaitForAReplyThatNeverComes) {
    // A limit that fires while connecting is libcurl's, with its own text; only one
    // that fires after the request went out shows the wait for the head.
    test::with_growing_limit("the request reached the server", [](std::chrono::milliseconds limit) {
        FakeProvider fake;
        fake.enqueue(ScriptedReply::stall_head());
        auto response = send(with(get(fake.base_url() + "/v1/models"), [&](Request& r) { r.headers_timeout = limit; }));
        if (!fake.wait_for_requests(1)) return LimitTry::too_soon;
        EXPECT_FALSE(response);
        if (response) return LimitTry::checked;
        EXPECT_TRUE(response.error().timed_out);
        EXPECT_EQ(response.error().kind, HttpErrorKind::Request);
        EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
        EXPECT_TRUE(response.error().message.starts_with("Operation timed out after ")) << response.error().message;
        return LimitTry::checked;
    });
}

TEST(HttpTimeouts, AHeadLimitDoesNotCutASlowBody) {
    test::with_growing_limit("the reply's head came", [](std::chrono::milliseconds limit) {
        FakeProvider fake;
        fake.enqueue(ScriptedReply::stall_after({"slow "}));
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> head_at;
        bool returned = false;
        // The body goes on only once the head limit has surely run out (it was set
        // before the head came) and as long again: a limit still applied to the body
        // has fired by then.
        std::thread releaser([&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return head_at || returned; });
            if (!returned && !changed.wait_until(lock, *head_at + 2 * limit, [&] { return returned; }))
                fake.release_stalls();
        });
        std::string received;
        auto response = send_streaming(
            with(get(fake.base_url() + "/s"), [&](Request& r) { r.headers_timeout = limit; }),
            [&](std::string_view chunk) {
                received += chunk;
                return true;
            },
            [&](const Response&) {
                std::lock_guard lock(mutex);
                head_at = std::chrono::steady_clock::now();
                changed.notify_all();
            });
        {
            std::lock_guard lock(mutex);
            returned = true;
            changed.notify_all();
        }
        releaser.join();
        // A head that came after the limit fired leaves no body to hold.
        if (!head_at) return LimitTry::too_soon;
        EXPECT_TRUE(response) << response.error().message;
        EXPECT_EQ(received, "slow ");
        return LimitTry::checked;
    });
}

TEST(HttpTimeouts, ATotalLimitEndsAStalledBodyWithLibcurlsText) {
    test::with_growing_limit("the reply's head came", [](std::chrono::milliseconds limit) {
        auto response = stalled_body_under(limit);
        if (!response) return LimitTry::too_soon;
        EXPECT_FALSE(*response);
        if (*response) return LimitTry::checked;
        EXPECT_TRUE(response->error().timed_out);
        EXPECT_EQ(response->error().kind, HttpErrorKind::Body);
        EXPECT_TRUE(response->error().message.starts_with("Operation timed out after ")) << response->error().message;
        return LimitTry::checked;
    });
}

TEST(HttpRedirects, KeepsKeysOnTheSameHostAndDropsThemForAnother) {
    FakeProvider target;
    FakeProvider origin;
    target.route("/same", ScriptedReply::json(200, "same"));
    target.route("/other", ScriptedReply::json(200, "other"));
    // Same host and port: everything follows.
    ScriptedReply to_same = ScriptedReply::text(307, "");
    to_same.headers.emplace_back("Location", "/same");
    target.route("/start", to_same);
    auto same = send(with(get(target.base_url() + "/start"), [](Request& r) {
        r.headers = {{"x-api-key", "k"}, {"Authorization", "Bearer k"}};
        r.strip_on_cross_host_redirect = {"X-Api-Key"};
    }));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->body, "same");
    EXPECT_EQ(same->effective_url, target.base_url() + "/same");
    EXPECT_EQ(target.last_request().header("x-api-key"), "k");
    EXPECT_EQ(target.last_request().header("Authorization"), "Bearer k");

    // Another port is another origin: the listed headers and Authorization stay behind.
    ScriptedReply away = ScriptedReply::text(302, "");
    away.headers.emplace_back("Location", target.base_url() + "/other");
    origin.enqueue(away);
    auto other = send(with(get(origin.base_url() + "/start"), [](Request& r) {
        r.headers = {{"x-api-key", "k"}, {"Authorization", "Bearer k"}, {"x-keep", "1"}};
        r.strip_on_cross_host_redirect = {"X-Api-Key"};
    }));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "other");
    auto last = target.last_request();
    EXPECT_EQ(last.path, "/other");
    EXPECT_EQ(last.header("x-api-key"), std::nullopt);
    EXPECT_EQ(last.header("Authorization"), std::nullopt);
    EXPECT_EQ(last.header("x-keep"), "1");
}

TEST(HttpRedirects, A303TurnsAPostIntoAGetWithoutBodyAndLoopsEndAsRedirectErrors) {
    FakeProvider fake;
    ScriptedReply see_other = ScriptedReply::text(303, "");
    see_other.headers.emplace_back("Location", "/result");
    fake.route("/post", see_other);
    fake.route("/result", ScriptedReply::json(200, "ok"));
    auto response = send(with(post(fake.base_url() + "/post", "{}"), [](Request& r) { r.headers = {{"Content-Type", "application/json"}}; }));
    ASSERT_TRUE(response);
    auto last = fake.last_request();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.body, "");
    EXPECT_EQ(last.header("Content-Type"), std::nullopt);

    ScriptedReply loop = ScriptedReply::text(302, "");
    loop.headers.emplace_back("Location", "/loop");
    fake.route("/loop", loop);
    auto looping = send(get(fake.base_url() + "/loop"));
    ASSERT_FALSE(looping);
    EXPECT_EQ(looping.error().kind, HttpErrorKind::Redirect);
    EXPECT_TRUE(looping.error().description().starts_with("error following redirect for url (")) << looping.error().description();

    ScriptedReply unfollowed = ScriptedReply::text(302, "moved");
    unfollowed.headers.emplace_back("Location", "/result");
    fake.route("/moved", unfollowed);
    auto kept = send(with(get(fake.base_url() + "/moved"), [](Request& r) { r.follow_redirects = false; }));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->body, "moved");
}

// Credentials go only to the host and port the caller addressed: a hop that changes
// the port alone, or the host alone (127.0.0.2 on the same port), leaves every key
// header behind unasked, while the other headers go on. (Another scheme is compared
// the same way; a plain loopback peer cannot read what went to it over TLS, so the
// secret-body test below shows that comparison with an https hop.)
TEST(HttpRedirects, EveryCredentialHeaderStaysBehindOnAnotherHostOrPortUnasked) {
    std::string other_port_url;
    std::string other_host_url;
    test::FakeMcp origin([&](const test::FakeMcpRequest& request) {
        const std::string& to = request.target == "/to-host" ? other_host_url : other_port_url;
        return test::FakeMcpReply{307, {{"Location", to + "/other"}}, ""};
    });
    auto landed = [](const test::FakeMcpRequest&) { return test::FakeMcpReply::json("other"); };
    test::FakeMcp other_port(landed);
    test::FakeMcp other_host(landed, "127.0.0.2", origin.port());
    other_port_url = other_port.base_url();
    other_host_url = other_host.base_url();

    struct Case {
        const char* path;
        const test::FakeMcp* target;
    };
    for (const auto& [path, target] : {Case{"/to-port", &other_port}, Case{"/to-host", &other_host}}) {
        for (std::string name : {"Authorization", "Proxy-Authorization", "Cookie", "x-api-key", "X-Goog-Api-Key"}) {
            SCOPED_TRACE(std::string(path) + " " + name);
            auto response = send(with(get(origin.base_url() + path), [&](Request& r) {
                r.headers = {{name, "secret"}, {"x-keep", "1"}};
            }));
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, "other");
            const test::FakeMcpRequest landed_request = target->requests().back();
            EXPECT_EQ(landed_request.header(name), std::nullopt);
            EXPECT_EQ(landed_request.header("x-keep"), "1");
            EXPECT_EQ(origin.requests().back().header(name), "secret");
        }
    }
    EXPECT_EQ(other_port.requests().size(), 5u);
    EXPECT_EQ(other_host.requests().size(), 5u);
}

// A body holding a secret goes only where the caller sent it: whatever the status
// says about the body, a hop to another origin fails before anything is sent there.
TEST(HttpRedirects, ABodyHoldingASecretNeverFollowsToAnotherHost) {
    FakeProvider target;
    FakeProvider origin;
    target.route("/other", ScriptedReply::json(200, "other"));
    origin.route("/same", ScriptedReply::json(200, "same"));
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        ScriptedReply away = ScriptedReply::text(status, "");
        away.headers.emplace_back("Location", target.base_url() + "/other");
        origin.route("/away", away);
        auto refused = send(with(post(origin.base_url() + "/away", "client_secret=s3"), [](Request& r) { r.body_holds_secret = true; }));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, HttpErrorKind::Redirect);
        EXPECT_EQ(refused.error().message, "redirect to another host refused: the request body holds a secret (" +
                                               target.base_url() + "/other)");
        EXPECT_EQ(refused.error().summary(), "error following redirect: redirect to another host refused");

        ScriptedReply near = ScriptedReply::text(status, "");
        near.headers.emplace_back("Location", "/same");
        origin.route("/near", near);
        auto followed = send(with(post(origin.base_url() + "/near", "client_secret=s3"), [](Request& r) { r.body_holds_secret = true; }));
        ASSERT_TRUE(followed) << followed.error().message;
        EXPECT_EQ(followed->body, "same");
    }
    EXPECT_EQ(target.request_count(), 0u);
    // Unmarked, the same request goes on as before.
    ScriptedReply away = ScriptedReply::text(307, "");
    away.headers.emplace_back("Location", target.base_url() + "/other");
    origin.route("/away", away);
    auto followed = send(post(origin.base_url() + "/away", "plain"));
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(target.last_request().body, "plain");
}

// The head is the whole answer: whatever the body does next must not matter.
TEST(HttpStopAfterHead, EndsAtTheHeadWhateverTheBodyDoesNext) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        long status;
    };
    ScriptedReply refused = ScriptedReply::json(404, "not here");
    const Case cases[] = {
        {"headers, then silence", ScriptedReply::stall_after({}), 200},
        {"headers and a piece, then silence", ScriptedReply::stall_after({"data: 1\n\n"}), 200},
        {"headers, then the connection closes", ScriptedReply::cut_after({}), 200},
        {"a whole body", ScriptedReply::json(200, R"({"data":[]})"), 200},
        {"a refusal", refused, 404},
    };
    for (const auto& [what, reply, status] : cases) {
        SCOPED_TRACE(what);
        FakeProvider fake;
        fake.enqueue(reply);
        int heads = 0;
        auto response = send_streaming(
            with(get(fake.base_url() + "/v1/models"), [](Request& r) {
                r.stop_after_head = true;
                r.timeout = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
            }),
            [](std::string_view) {
                ADD_FAILURE() << "the body was read";
                return true;
            },
            [&](const Response&) { ++heads; });
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status, status);
        EXPECT_TRUE(response->body.empty());
        EXPECT_EQ(heads, 1);
    }
}

TEST(HttpClient, ReusesItsConnectionForEveryWholeReplyAndGoesOnAfterAStop) {
    FakeProvider fake;
    fake.route("/json", ScriptedReply::json(200, "{}"));
    fake.route("/sse", ScriptedReply::sse({"data: 1\n\n", "data: 2\n\n"}));
    const Client client;
    auto lines = [](std::string_view) { return true; };
    ASSERT_TRUE(client.send(get(fake.base_url() + "/json")));
    ASSERT_TRUE(client.send_streaming(post(fake.base_url() + "/sse", "{}"), lines));
    ASSERT_TRUE(client.send(get(fake.base_url() + "/json")));
    EXPECT_EQ(fake.request_count(), 3u);
    EXPECT_EQ(fake.connection_count(), 1u);

    // A body left unread may close its connection (whether its rest had already come
    // is up to the network); the client then opens a new one and goes on.
    fake.enqueue(ScriptedReply::stall_after({"first"}));
    ASSERT_TRUE(client.send_streaming(get(fake.base_url() + "/stalls"), [](std::string_view) { return false; }));
    ASSERT_TRUE(client.send(with(get(fake.base_url() + "/json"), [](Request& r) { r.stop_after_head = true; })));
    auto after = client.send(get(fake.base_url() + "/json"));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->body, "{}");
    fake.release_stalls();

    // Without a client every call connects anew.
    const std::size_t before = fake.connection_count();
    ASSERT_TRUE(send(get(fake.base_url() + "/json")));
    ASSERT_TRUE(send(get(fake.base_url() + "/json")));
    EXPECT_EQ(fake.connection_count(), before + 2);
}

TEST(HttpClient, ServesManyThreadsAtOnceWithAFewConnections) {
    FakeProvider fake;
    fake.route("/json", ScriptedReply::json(200, "{}"));
    const Client client;
    constexpr int THREADS = 4;
    constexpr int CALLS = 10;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < CALLS; ++i)
                if (auto response = client.send(get(fake.base_url() + "/json")); response && response->body == "{}") ++succeeded;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), THREADS * CALLS);
    EXPECT_LE(fake.connection_count(), static_cast<std::size_t>(THREADS));
}

// The summary is what rules looking for status codes read: no port, no duration.
TEST(HttpError, SummariesNameTheKindAndTheCauseWithoutNumbers) {
    int port = 0;
    {
        FakeProvider closed;
        port = closed.port();
    }
    auto refused = send(get("http://127.0.0.1:" + std::to_string(port) + "/v1/messages"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().summary(), "error sending request: Couldn't connect to server");

    FakeProvider fake;
    fake.enqueue(ScriptedReply::stall_head());
    auto no_head = send(with(get(fake.base_url() + "/s"), [](Request& r) { r.headers_timeout = std::chrono::milliseconds(100); }));
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error().summary(), "error sending request: operation timed out");

    test::with_growing_limit("the reply's head came", [](std::chrono::milliseconds limit) {
        auto stalled = stalled_body_under(limit);
        if (!stalled) return LimitTry::too_soon;
        EXPECT_FALSE(*stalled);
        if (!*stalled) {
            EXPECT_EQ(stalled->error().summary(), "request or response body error: operation timed out");
        }
        return LimitTry::checked;
    });

    EXPECT_EQ(send(get("ftp://127.0.0.1:4010/x")).error().summary(), "builder error: URL rejected");
}

TEST(HttpUnixSocket, TalksHttpOverAUnixSocket) {
    test::TempEnv env;
    const std::string path = (env.tmp() / "engine.sock").string();
    std::filesystem::create_directories(env.tmp());
    FakeProvider fake(path);
    fake.enqueue(ScriptedReply::json(200, R"({"ApiVersion":"1.43"})"));
    auto response = send(with(get("http://localhost/v1.43/version"), [&](Request& r) { r.unix_socket = path; }));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, R"({"ApiVersion":"1.43"})");
    EXPECT_EQ(fake.last_request().target, "/v1.43/version");
}

TEST(HttpEncoding, PercentAndFormEncodingKeepOnlyUnreservedCharacters) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    for (auto [in, want] : std::initializer_list<Case>{
             {"abcXYZ019-._~", "abcXYZ019-._~"}, {"a b", "a%20b"}, {"a+b&c=d/e?f", "a%2Bb%26c%3Dd%2Fe%3Ff"},
             {"é", "%C3%A9"}, {"", ""}, {"\n", "%0A"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(percent_encode(in), want);
    }
    EXPECT_EQ(form_encode({{"a", "1"}, {"b", "x y"}, {"q&", "é"}}), "a=1&b=x%20y&q%26=%C3%A9");
    EXPECT_EQ(form_encode({}), "");
    EXPECT_TRUE(has_line_break("a\rb"));
    EXPECT_TRUE(has_line_break("a\n"));
    EXPECT_FALSE(has_line_break("a\tb"));
}


// ---- Limits of a reply's size and of its silence ----

// A body that never ends: 64 KiB pieces until the client goes.
ScriptedReply endless_body() {
    ScriptedReply reply = ScriptedReply::sse({std::string(std::size_t{64} << 10, 'x')});
    reply.repeat_last = std::numeric_limits<std::size_t>::max();
    return reply;
}

// Fills one table case's request: the limit, and a bound that only ends a fault's hang.
Request limited(std::string url, std::size_t limit) {
    Request request = get(std::move(url));
    request.max_body_bytes = limit;
    request.timeout = std::chrono::seconds(60);
    return request;
}

// The limit holds whether the body is gathered or handed on, and whether it comes
// whole with its length or never ends; a body of exactly the limit is taken.
TEST(HttpBodyLimit, ABodyPastItsLimitFailsNamingTheLimit) {
    constexpr std::size_t LIMIT = 1024;
    struct Case {
        const char* what;
        ScriptedReply reply;
        bool fits;
    };
    const Case cases[] = {
        {"exactly the limit", ScriptedReply::text(200, std::string(LIMIT, 'a')), true},
        {"one byte past it", ScriptedReply::text(200, std::string(LIMIT + 1, 'a')), false},
        {"a refusal past it", ScriptedReply::text(500, std::string(LIMIT + 1, 'a')), false},
        {"a body that never ends", endless_body(), false},
    };
    FakeProvider fake;
    for (const auto& [what, reply, fits] : cases) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(what) + (streamed ? ", streamed" : ", gathered"));
            fake.enqueue(reply);
            const Request request = limited(fake.base_url() + "/page", LIMIT);
            std::size_t handed_on = 0;
            auto response = streamed ? send_streaming(request, [&](std::string_view piece) {
                handed_on += piece.size();
                return true;
            })
                                     : send(request);
            if (fits) {
                ASSERT_TRUE(response) << response.error().message;
                EXPECT_EQ(streamed ? handed_on : response->body.size(), LIMIT);
                continue;
            }
            ASSERT_FALSE(response);
            const HttpError& error = response.error();
            EXPECT_EQ(error.kind, HttpErrorKind::Body);
            EXPECT_FALSE(error.timed_out);
            EXPECT_EQ(error.message, "the reply is larger than 1 KiB");
            EXPECT_EQ(error.description(), "request or response body error for url (" + request.url +
                                               "): the reply is larger than 1 KiB");
            EXPECT_EQ(error.summary(), "request or response body error: reply too large");
            EXPECT_LE(handed_on, LIMIT);
        }
    }
}

// Gathering up to the limit holds the body and at most one copy of it while its
// buffer grows, never a buffer of twice the limit beside the old one.
TEST(HttpBodyLimit, GatheringABodyToItsLimitHoldsAtMostTwiceTheLimit) {
    constexpr std::size_t LIMIT = std::size_t{8} << 20;
    FakeProvider fake;
    fake.enqueue(endless_body());
    std::optional<test::AllocationMeter> meter;
    meter.emplace();
    auto response = send(limited(fake.base_url() + "/page", LIMIT));
    const std::int64_t peak = meter->peak_bytes();
    meter.reset();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "the reply is larger than 8 MiB");
    EXPECT_LE(peak, static_cast<std::int64_t>(2 * LIMIT + (std::size_t{1} << 20)));
}

TEST(HttpBodyLimit, SizesAreSaidInTheLargestWholeUnit) {
    struct Case {
        std::size_t bytes;
        std::string_view want;
    };
    for (auto [bytes, want] : std::initializer_list<Case>{{16u << 20, "16 MiB"}, {1u << 20, "1 MiB"}, {64u << 10, "64 KiB"},
                                                          {1536u << 10, "1536 KiB"}, {1000, "1000 bytes"}, {0, "0 bytes"}}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(size_text(bytes), want);
    }
    EXPECT_EQ(reply_too_large_text(4u << 20), "the reply is larger than 4 MiB");
}

TEST(HttpBodyLimit, AppendingWithinALimitLeavesTheBodyAloneWhenItWouldPassIt) {
    std::string body;
    EXPECT_TRUE(append_within(body, "abc", 5));
    EXPECT_TRUE(append_within(body, "de", 5));
    EXPECT_FALSE(append_within(body, "f", 5));
    EXPECT_EQ(body, "abcde");
    EXPECT_LE(body.capacity(), std::size_t{15});  // the short-string buffer, nothing grown past the limit
    std::string unlimited;
    EXPECT_TRUE(append_within(unlimited, std::string(100, 'x'), 0));
    EXPECT_EQ(unlimited.size(), 100u);
}

// A reply that sends its head and part of its body and then nothing: the idle limit
// is the only limit set, so it alone ends the call.
TEST(HttpIdleLimit, ABodyThatFallsSilentFailsWhenTheIdleLimitRunsOut) {
    FakeProvider fake;
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "gathered");
        fake.enqueue(ScriptedReply::stall_after({R"([{"Id":"c0ffee",)"}));
        Request request = get(fake.base_url() + "/containers/json");
        request.idle_timeout = std::chrono::milliseconds(200);
        request.timeout = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
        std::string handed_on;
        auto response = streamed ? send_streaming(request, [&](std::string_view piece) {
            handed_on += piece;
            return true;
        })
                                 : send(request);
        ASSERT_FALSE(response);
        const HttpError& error = response.error();
        EXPECT_EQ(error.kind, HttpErrorKind::Body);
        EXPECT_TRUE(error.timed_out);
        EXPECT_EQ(error.message, "Operation timed out: no data received for 200 milliseconds");
        EXPECT_EQ(error.summary(), "request or response body error: operation timed out");
        EXPECT_EQ(handed_on, streamed ? R"([{"Id":"c0ffee",)" : "");
    }
    fake.release_stalls();
}

// Waiting for the head is the head limit's business: a head that comes later than
// the idle limit still gets its body read. (The pause only makes sure that more than
// the idle limit passes before the head; how much more changes nothing.)
TEST(HttpIdleLimit, TheWaitForTheHeadIsNotCountedAsSilence) {
    test::FakeMcp fake([](const test::FakeMcpRequest&) {
        auto reply = test::FakeMcpReply::json(R"({"Id":"c0ffee"})");
        reply.hold = true;
        return reply;
    });
    std::optional<std::expected<Response, HttpError>> response;
    std::thread caller([&] {
        Request request = post(fake.base_url() + "/containers/create", "{}");
        request.idle_timeout = std::chrono::milliseconds(20);
        request.timeout = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
        response = send(request);
    });
    ASSERT_TRUE(fake.wait_for_requests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake.release_held();
    caller.join();
    ASSERT_TRUE(*response) << (*response).error().message;
    EXPECT_EQ((*response)->body, R"({"Id":"c0ffee"})");
}

// ---- A secret body and the redirects of its whole chain ----

// The chain may wander within the first URL's scheme, host and port; a hop anywhere
// else is refused before anything is sent there, also after a 303 that dropped the
// body. 127.0.0.2 on the same port stands for another host; an "https" address on the
// same host and port for another scheme (the comparison is the same in both
// directions, and the refusal comes before any connection, so no TLS server is needed).
TEST(HttpRedirects, ASecretBodyNeverLeavesTheFirstSchemeHostAndPortAtAnyHop) {
    std::string origin_url;
    std::string elsewhere_url;
    auto moved = [](int status, std::string location) {
        return test::FakeMcpReply{status, {{"Location", std::move(location)}}, ""};
    };
    test::FakeMcp origin([&](const test::FakeMcpRequest& request) {
        if (request.target == "/scheme") return moved(307, "https" + origin_url.substr(4) + "/token");
        if (request.target == "/host") return moved(307, elsewhere_url + "/token");
        if (request.target == "/see-other") return moved(303, "/then-away");
        if (request.target == "/then-away") return moved(302, elsewhere_url + "/token");
        if (request.target == "/see-other-near") return moved(303, "/then-near");
        if (request.target == "/then-near") return moved(307, "/token");
        return test::FakeMcpReply::json(R"({"access_token":"mine"})");
    });
    test::FakeMcp elsewhere([](const test::FakeMcpRequest&) { return test::FakeMcpReply::json(R"({"access_token":"stolen"})"); },
                            "127.0.0.2", origin.port());
    origin_url = origin.base_url();
    elsewhere_url = elsewhere.base_url();

    struct Case {
        const char* path;
        std::string refused_at;  // the hop refused, or empty when the chain is followed
        std::size_t origin_requests;
    };
    const Case cases[] = {
        {"/scheme", "https" + origin_url.substr(4) + "/token", 1},
        {"/host", elsewhere_url + "/token", 1},
        {"/see-other", elsewhere_url + "/token", 2},
        {"/see-other-near", "", 3},
    };
    std::size_t seen = 0;
    for (const auto& [path, refused_at, origin_requests] : cases) {
        SCOPED_TRACE(path);
        auto response = send(with(post(origin_url + path, "client_secret=s3"), [](Request& r) {
            r.body_holds_secret = true;
            r.timeout = std::chrono::seconds(60);  // only so that a fault fails instead of hanging
        }));
        seen += origin_requests;
        EXPECT_EQ(origin.requests().size(), seen);
        if (refused_at.empty()) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, R"({"access_token":"mine"})");
            continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::Redirect);
        EXPECT_EQ(response.error().message, "redirect to another host refused: the request body holds a secret (" + refused_at + ")");
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace nokrem::net
