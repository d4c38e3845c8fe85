/*
 * Runs model calls against a loopback fake provider and checks the reply, the error text, the
 * waits and the events that come out. call_model makes one try and returns the raw failure: "API
 * error: " for a refused status, "HTTP error: " when no head arrived, "Stream error: " once the
 * body had begun. call_model_with_retries builds the request from the conversation, makes up to
 * three tries with a wait between them, and returns the friendly wording, which it also sends as
 * an event. The tests pass a sleeper that only records, so no retry really waits.
 */
#include "agent/model_call.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/friendly_errors.h"
#include "agent/stop_flag.h"
#include "loop_support.h"
#include "net/stream_reader.h"
#include "support/growing_limit.h"
#include "support/temp_env.h"

namespace nokrem::agent {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::drain;
using testing::make_agent;
using testing::small_config;
using testing::turn_reply;
using testing::wire_formats;

const std::string SLOW = "The AI service took too long to respond. Try a shorter or simpler request, then retry.";
// Used both as an expected text and, in the growing-limit try, to tell that the limit fired too
// early.
const std::string NO_HEAD_IN_TIME = "HTTP error: error sending request: operation timed out";

// A loopback port whose number holds `digits`, free when asked (so nothing listens).
int closed_port_holding(std::string_view digits) {
    // Lower ports usually need privileges to bind. For "401" the first candidate is 1401.
    for (int port = 1024; port < 65536; ++port) {
        if (std::to_string(port).find(digits) == std::string::npos) continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A successful bind shows that no one holds the port. The socket never listens and is
        // closed at once, so a later connect is refused unless another process takes the port in
        // between.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    // Zero means that no port qualified; the caller has to check for it.
    return 0;
}

// STOP_REQUESTED is a global that outlives a test, so it is cleared on both sides: a test may
// leave it set, and one that starts with it set would lose its retries. The temporary environment
// is declared first, so it exists before a test makes an agent, which needs it for its run folder,
// and is destroyed last.
class ModelCall : public ::testing::Test {
protected:
    void SetUp() override { STOP_REQUESTED.store(false); }
    void TearDown() override { STOP_REQUESTED.store(false); }

    // Stands in for the real sleep and notes each wait. It captures the fixture, so it must not
    // outlive the test.
    RetrySleeper recorder() {
        return [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
    }

    test::TempEnv env;
    test::FakeProvider fake;
    // Grows over the whole test: loops that check it clear it before each case.
    std::vector<std::chrono::milliseconds> waits;
    std::vector<messages::AgentMessage> conversation{messages::AgentMessage::user_text("hello")};
};

TEST_F(ModelCall, FailuresOfEachFormatBecomeTheCallErrorTexts) {
    for (const auto& format : wire_formats()) {
        SCOPED_TRACE(format.name);
        // Stalls, once released, stay released: one fake per format.
        test::FakeProvider fake;
        Agent agent = make_agent(format, fake.base_url(), small_config());
        const ModelRequest request = agent.message_builder.build_model_request(conversation);
        AgentEventChannel events(100);

        const std::string body = R"({"error":{"type":"rate_limit_error","message":"slow down"}})";
        fake.enqueue(test::ScriptedReply::json(429, body));
        // The body comes back word for word; the friendly wording is not applied at this level.
        EXPECT_EQ(call_model(agent, request, events).error(), "API error: " + body);

        // The connection closes after 40 bytes of the stream. The head was already received, so
        // this counts as a stream failure, not an HTTP one.
        fake.enqueue(test::ScriptedReply::cut_after({format.body({{"Hel", "lo"}, {}}).substr(0, 40)}));
        auto cut = call_model(agent, request, events);
        ASSERT_FALSE(cut);
        EXPECT_TRUE(cut.error().starts_with("Stream error: ")) << cut.error();

        // The agent's whole-request limit, once the head is in and the body stalls.
        // A limit that fired before the head is the "HTTP error" below and shows
        // nothing about the body: that try is made again with a longer limit.
        test::with_growing_limit("the reply's head came", [&](std::chrono::milliseconds limit) {
            test::FakeProvider stalling;
            stalling.enqueue(test::ScriptedReply::stall_after({format.body({{"Hel"}, {}}).substr(0, 30)}));
            Agent limited = make_agent(format, stalling.base_url(), small_config());
            limited.http_timeout = limit;
            AgentEventChannel stalled_events(100);
            auto stalled = call_model(limited, request, stalled_events);
            EXPECT_FALSE(stalled);
            // An unexpected success is already recorded as a failure above. Returning here avoids
            // asking a good reply for its error.
            if (stalled) return test::LimitTry::checked;
            if (stalled.error() == NO_HEAD_IN_TIME) return test::LimitTry::too_soon;
            EXPECT_EQ(stalled.error(), "Stream error: request or response body error: operation timed out");
            EXPECT_EQ(friendly_error_message(stalled.error()), SLOW);
            return test::LimitTry::checked;
        });

        // A copy takes the short limit, so the agent used by the other checks keeps its own.
        Agent limited = agent;
        limited.http_timeout = 300ms;
        fake.enqueue(test::ScriptedReply::stall_head());
        auto no_head = call_model(limited, request, events);
        ASSERT_FALSE(no_head);
        EXPECT_EQ(no_head.error(), NO_HEAD_IN_TIME);
        // Comes last in the loop body, because this fake cannot stall again afterwards.
        fake.release_stalls();
    }
}

TEST_F(ModelCall, ALineThatNeverEndsFailsTheCallInEachFormat) {
    for (const auto& format : wire_formats()) {
        SCOPED_TRACE(format.name);
        Agent agent = make_agent(format, fake.base_url(), small_config());
        const ModelRequest request = agent.message_builder.build_model_request(conversation);
        AgentEventChannel events(100);
        // Twice the limit, so the reader gives up in the middle of the line and the call does not
        // depend on the line ever ending.
        fake.enqueue(test::ScriptedReply::endless_line({}, net::MAX_LINE_BYTES * 2));
        auto endless = call_model(agent, request, events);
        ASSERT_FALSE(endless);
        EXPECT_EQ(endless.error(), "Stream error: request or response body error: reply line too long");
    }
}

TEST_F(ModelCall, NoServerGivesAnHttpError) {
    std::string closed_url;
    {
        // The fake lives only inside this block. Its address is kept, and by the time of the call
        // nothing answers there.
        test::FakeProvider gone;
        closed_url = gone.base_url();
    }
    Agent agent = make_agent(wire_formats()[1], closed_url, small_config());
    AgentEventChannel events(100);
    auto reply = call_model(agent, agent.message_builder.build_model_request(conversation), events);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("HTTP error: ")) << reply.error();
}

// A port or a duration in a transport failure must not read as a refused request
// or a bad key: the failure is tried again and worded as what it is.
TEST_F(ModelCall, AConnectFailureOnAPortHolding401IsRetriedAndNotCalledABadKey) {
    const int port = closed_port_holding("401");
    ASSERT_NE(port, 0) << "no free port holding 401";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string refused = "HTTP error: error sending request: Couldn't connect to server";
    for (const auto& format : wire_formats()) {
        SCOPED_TRACE(format.name);
        Agent agent = make_agent(format, base, small_config());
        waits.clear();
        AgentEventChannel events(100);
        auto reply = call_model_with_retries(agent, conversation, events, recorder());
        ASSERT_FALSE(reply);
        // Two waits mean three tries: a refusal would have stopped after the first and left this
        // empty.
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
        EXPECT_EQ(reply.error(), friendly_error_message(refused));
        // The expected text names no port, so the digits 401 in the address cannot be taken for a
        // bad key.
        EXPECT_EQ(reply.error(), "API error: " + refused);
    }
}

TEST_F(ModelCall, TheCallsOfOneRunShareOneConnection) {
    for (const auto& format : wire_formats()) {
        SCOPED_TRACE(format.name);
        // Its own fake for each format, so that both counts start from zero.
        test::FakeProvider own;
        const Agent agent = make_agent(format, own.base_url(), small_config());
        const ModelRequest request = agent.message_builder.build_model_request(conversation);
        AgentEventChannel events(100);
        for (int turn = 0; turn < 3; ++turn) {
            own.enqueue(turn_reply(format, {{"Turn"}, {}}));
            auto reply = call_model(agent, request, events);
            ASSERT_TRUE(reply) << reply.error();
        }
        EXPECT_EQ(own.request_count(), 3u);
        // Three requests over one connection: it is kept with the agent between calls, not opened
        // for each call.
        EXPECT_EQ(own.connection_count(), 1u);
        // Another run connects on its own.
        own.enqueue(turn_reply(format, {{"Turn"}, {}}));
        // A newly made agent does not share the first one's connection, so the count goes from 1
        // to 2.
        ASSERT_TRUE(call_model(make_agent(format, own.base_url(), small_config()), request, events));
        EXPECT_EQ(own.connection_count(), 2u);
    }
}

TEST_F(ModelCall, TwoTimeOutsThenASuccessWaitTwoAndFourSeconds) {
    const auto& format = wire_formats()[0];
    Agent agent = make_agent(format, fake.base_url(), small_config());
    fake.enqueue(test::ScriptedReply::json(504, "upstream timeout"));
    fake.enqueue(test::ScriptedReply::json(504, "upstream timeout"));
    fake.enqueue(turn_reply(format, {{"Third time"}, {}}));
    AgentEventChannel events(100);
    auto reply = call_model_with_retries(agent, conversation, events, recorder());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["content"][0]["text"], "Third time");
    // One wait before the second try and one before the third, none before the first or after the
    // success.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    EXPECT_EQ(fake.request_count(), 3u);
    // Every attempt sends the same request.
    auto requests = fake.requests();
    EXPECT_EQ(requests[0].body, requests[2].body);
    // The two failed tries leave no event behind; a listener sees only the text of the one that
    // worked.
    EXPECT_EQ(describe(drain(events)), (std::vector<std::string>{"text: Third time"}));
}

TEST_F(ModelCall, RefusalsAndBadKeysAreNotTriedAgainButOtherCasesAre) {
    struct Case {
        std::string body;
        std::size_t attempts;
    };
    // The status is 500 in each case, so the number of tries depends on the body text alone.
    // Matching is by plain substring and case: 4000 contains 400 and stops at once, while
    // "Invalid_api_key" with a capital is tried three times.
    const Case cases[] = {
        {R"({"error":{"message":"status 400: bad request"}})", 1},
        {R"({"error":{"code":4000}})", 1},
        {R"({"error":{"code":"invalid_api_key"}})", 1},
        {R"({"error":"401"})", 1},
        {R"({"error":{"code":"Invalid_api_key"}})", 3},
        {R"({"error":"overloaded"})", 3},
    };
    const auto& format = wire_formats()[1];
    for (const auto& [body, attempts] : cases) {
        SCOPED_TRACE(body);
        test::FakeProvider own;
        Agent pointed = make_agent(format, own.base_url(), small_config());
        // Three replies are queued even where one try is expected, so a needless retry would be
        // answered and show up in the count.
        for (int i = 0; i < 3; ++i) own.enqueue(test::ScriptedReply::json(500, body));
        waits.clear();
        AgentEventChannel events(100);
        auto reply = call_model_with_retries(pointed, conversation, events, recorder());
        ASSERT_FALSE(reply);
        EXPECT_EQ(own.request_count(), attempts);
        EXPECT_EQ(waits.size(), attempts - 1);
        // The error event is sent once, after the last try, with the same text that is returned.
        EXPECT_EQ(describe(drain(events)), (std::vector<std::string>{"error: " + reply.error()}));
        EXPECT_EQ(reply.error(), friendly_error_message("API error: " + body));
    }
}

TEST_F(ModelCall, UnsupportedFormatsFailEachAttemptAndAreRetried) {
    for (auto [provider, name] : {std::pair{"openai", "OpenAIResponses"}, std::pair{"minimax", "Minimax"}}) {
        SCOPED_TRACE(name);
        Agent agent = make_agent(wire_formats()[1], fake.base_url(), small_config());
        // The agent is made with a supported format and switched afterwards, so only the call
        // itself meets the unsupported one.
        agent.provider.api_format =
            std::string_view(name) == "Minimax" ? llm_client::ApiFormat::Minimax : llm_client::ApiFormat::OpenAIResponses;
        waits.clear();
        AgentEventChannel events(100);
        auto reply = call_model_with_retries(agent, conversation, events, recorder());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), std::string("API error: Unsupported API format: ") + name);
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
        EXPECT_EQ(describe(drain(events)), (std::vector<std::string>{"error: " + reply.error()}));
    }
    // The format is rejected before anything is sent, yet each rejection still counts as a try and
    // is followed by the usual waits.
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ModelCall, StopDuringAFailingAttemptEndsTheRetriesAndLeavesTheFlagSet) {
    Agent agent = make_agent(wire_formats()[1], fake.base_url(), small_config());
    // Sets the flag when the request reaches the fake, so the stop falls inside the first try and
    // not before it.
    fake.set_request_observer([](const test::RecordedRequest&) { STOP_REQUESTED.store(true); });
    fake.enqueue(test::ScriptedReply::json(500, "upstream unavailable"));
    // If the stop were ignored, the second try would succeed with this reply and the test would
    // fail on it.
    fake.enqueue(turn_reply(wire_formats()[1], {{"never asked"}, {}}));
    AgentEventChannel events(100);
    auto reply = call_model_with_retries(agent, conversation, events, recorder());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "The AI service is temporarily unavailable. Please retry in a moment.");
    EXPECT_EQ(fake.request_count(), 1u);
    // The flag is looked at before the wait, so a stopped run does not first sit through two
    // seconds.
    EXPECT_TRUE(waits.empty());
    // The retry loop reads the flag without clearing it, so whoever runs the loop can still see
    // the stop.
    EXPECT_TRUE(STOP_REQUESTED.load());
}

TEST_F(ModelCall, FailureIsReturnedWhenTheReceiverHasGone) {
    Agent agent = make_agent(wire_formats()[1], fake.base_url(), small_config());
    fake.enqueue(test::ScriptedReply::json(401, R"({"error":{"code":"invalid_api_key"}})"));
    AgentEventChannel events(100);
    // Closed before the call, so the error event has no receiver. The failure must still come back
    // as the return value.
    events.close();
    auto reply = call_model_with_retries(agent, conversation, events, recorder());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Invalid or missing API key. Please check your key in Settings.");
}

// The argument is the number of the try about to start: the first has no wait, the second 2 s, the
// third 4 s.
TEST(RetryWait, DoublesFromTwoSeconds) {
    EXPECT_EQ(retry_wait(1), 0ms);
    EXPECT_EQ(retry_wait(2), 2000ms);
    EXPECT_EQ(retry_wait(3), 4000ms);
}

}  // namespace
}  // namespace nokrem::agent
