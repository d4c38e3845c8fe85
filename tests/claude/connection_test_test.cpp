/*
 * Checks the connection test, which tries the saved settings and reports the outcome as a text for
 * success, a missing key, an unreachable local server, or an error behind the prefix "Error: ".
 * Hosted providers get one small chat request in their own format, while local servers are only
 * asked for their model lists. Most tests pass settings straight to test_connection_with and point
 * the base URL at a FakeProvider. The last one loads them from a store and relies on an
 * environment variable set before main().
 */
#include "claude/connection_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_provider.h"
#include "support/growing_limit.h"
#include "support/temp_env.h"

namespace nokrem::claude {
namespace {

using test::FakeProvider;
using test::HeaderList;
using test::ScriptedReply;
namespace wire = test::wire;

// The hosted endpoint is read once per process, so its stand-in is set up before any
// test runs.
FakeProvider& hosted_fake() {
    // Built on the first call, which comes from the initializer of hosted_override below, and kept
    // until the process exits, so the port written into the variable stays valid for every test.
    static FakeProvider fake;
    return fake;
}
// The bool exists only so that its initializer runs during static initialization. The final
// argument of setenv replaces a value already present in the environment.
const bool hosted_override = [] {
    ::setenv("NOKREM_HOSTED_BASE_URL", (hosted_fake().base_url() + "/tapi/v1").c_str(), 1);
    return true;
}();

// For probes whose server answers at once: the limit must not run out, and only
// bounds a broken run.
constexpr std::chrono::milliseconds UNHURRIED_PROBE{std::chrono::seconds(60)};

// A key left out is the empty string, which the probe treats as no key; a single blank is not.
store::Settings settings_for(std::string provider, std::string model, std::string base_url, std::string key = "") {
    store::Settings settings;
    settings.provider = std::move(provider);
    settings.model = std::move(model);
    settings.base_url = std::move(base_url);
    settings.api_key = std::move(key);
    return settings;
}

// The keys stand in alphabetical order, as in the rest of the OpenAI-style bodies below. The
// Anthropic body keeps its own order and spells the same message with the role first.
const std::string PROBE_CHAT_BODY = R"({"content":"Hi","role":"user"})";

TEST(ConnectionTest, AsksForAKeyOnlyWhereTheProviderNeedsOne) {
    FakeProvider fake;
    for (std::string provider : {"anthropic", "openai", "google", "openrouter", "groq"}) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(test_connection_with(settings_for(provider, "m", fake.base_url())), NO_API_KEY_CONFIGURED);
    }
    // The base URLs pointed at this fake, so a count of zero shows that the missing key was
    // noticed before any request left.
    EXPECT_EQ(fake.request_count(), 0u);

    // "tarvelon" and "custom" go ahead without a key and send no key header; a key of
    // blanks counts as present.
    for (std::string provider : {"tarvelon", "custom"}) {
        SCOPED_TRACE(provider);
        fake.enqueue(ScriptedReply::json(200, wire::openai_chat_json({{"hi"}, {}})));
        EXPECT_EQ(test_connection_with(settings_for(provider, "tarvelon-ai", fake.base_url())), CONNECTION_SUCCESS);
        auto request = fake.last_request();
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.caller_headers(), (HeaderList{{"Content-Type", "application/json"}}));
        EXPECT_EQ(request.body, R"({"max_tokens":10,"messages":[)" + PROBE_CHAT_BODY + R"(],"model":"tarvelon-ai","stream":false})");
    }
    fake.enqueue(ScriptedReply::json(200, wire::openai_chat_json({{"hi"}, {}})));
    EXPECT_EQ(test_connection_with(settings_for("groq", "m", fake.base_url(), " ")), CONNECTION_SUCCESS);
}

TEST(ConnectionTest, ProbesLocalServersModelListsWithoutSendingTheKey) {
    struct Case {
        std::string base_suffix;
        int models_status;
        int tags_status;
        std::vector<std::string> paths;
        std::string_view want;
    };
    // A success on /v1/models settles the matter and the second list is never asked for; a 404 and
    // a 500 both lead on to it. The address for that is the base without its "/v1", plus
    // "/api/tags": "/v1/" gives "/api/tags", while "/api/v1" gives "/api/api/tags". A trailing
    // slash or "/v1" in the base is not doubled.
    for (const auto& c : std::initializer_list<Case>{
             {"", 200, 200, {"/v1/models"}, CONNECTION_SUCCESS},
             {"/v1/", 404, 200, {"/v1/models", "/api/tags"}, CONNECTION_SUCCESS},
             {"/api/v1", 500, 200, {"/api/v1/models", "/api/api/tags"}, CONNECTION_SUCCESS},
             {"", 404, 404, {"/v1/models", "/api/tags"}, LOCAL_SERVICE_UNREACHABLE}}) {
        SCOPED_TRACE(c.base_suffix);
        // A new fake for each case keeps the recorded requests of one case out of the next.
        FakeProvider fake;
        fake.route(c.paths.front(), ScriptedReply::json(c.models_status, wire::models_json({"llama3"})));
        if (c.paths.size() > 1) fake.route(c.paths.back(), ScriptedReply::json(c.tags_status, wire::ollama_tags_json({"llama3"})));
        // A key is saved here on purpose: the empty header list checked below shows that it is not
        // sent to a local server.
        auto settings = settings_for("ollama", "llama3:8b", fake.base_url() + c.base_suffix, "secret");
        EXPECT_EQ(test_connection_with(settings, UNHURRIED_PROBE), c.want);
        auto requests = fake.requests();
        // Stops the test on a wrong count, because the loop uses the request index to read
        // c.paths.
        ASSERT_EQ(requests.size(), c.paths.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "GET");
            EXPECT_EQ(requests[i].path, c.paths[i]);
            EXPECT_TRUE(requests[i].caller_headers().empty());
        }
    }
}

TEST(ConnectionTest, CountsALocalServerThatNeverAnswersAsUnreachable) {
    // Both lists must be asked for; a limit that fired before a request left shows
    // nothing about that, and the try is made again with a longer limit.
    test::with_growing_limit("both model lists were asked for", [](std::chrono::milliseconds limit) {
        FakeProvider fake;
        // One stalled reply for each list: the first timeout must lead to the second request
        // rather than end the probe.
        fake.enqueue(ScriptedReply::stall_head());
        fake.enqueue(ScriptedReply::stall_head());
        EXPECT_EQ(test_connection_with(settings_for("vllm", "m", fake.base_url()), limit), LOCAL_SERVICE_UNREACHABLE);
        // If the limit ran out before both requests arrived, this try proves nothing about the
        // order of the lists and is repeated with more time. The unreachable result above has to
        // hold for any limit.
        if (!fake.wait_for_requests(2)) return test::LimitTry::too_soon;
        EXPECT_EQ(fake.request_count(), 2u);
        return test::LimitTry::checked;
    });

    constexpr std::chrono::milliseconds short_probe{150};
    int port = 0;
    {
        FakeProvider gone;
        // The port was in use a moment ago and is closed once this block destroys the fake, so the
        // probe below finds no listener there.
        port = gone.port();
    }
    EXPECT_EQ(test_connection_with(settings_for("lm-studio", "m", "http://127.0.0.1:" + std::to_string(port)), short_probe),
              LOCAL_SERVICE_UNREACHABLE);
    // An empty base URL also counts as unreachable and does not produce an "Error: " text.
    EXPECT_EQ(test_connection_with(settings_for("tgi", "m", ""), short_probe), LOCAL_SERVICE_UNREACHABLE);
}

// Only the status counts: nothing that follows the head may hold up or fail the test.
TEST(ConnectionTest, ALocalServerThatAnswersOnlyWithItsHeadPasses) {
    struct Case {
        const char* what;
        ScriptedReply reply;
    };
    for (const auto& [what, reply] : {Case{"headers, then silence", ScriptedReply::stall_after({})},
                                      Case{"headers, then the connection closes", ScriptedReply::cut_after({})}}) {
        SCOPED_TRACE(what);
        FakeProvider fake;
        fake.route("/v1/models", reply);
        // Neither reply ever delivers a body. A probe that waited for one would run into the limit
        // or the closed connection and fail.
        EXPECT_EQ(test_connection_with(settings_for("ollama", "m", fake.base_url()), UNHURRIED_PROBE), CONNECTION_SUCCESS);
        // The head alone was enough, so the second list was not tried.
        EXPECT_EQ(fake.request_count(), 1u);
    }
}

TEST(ConnectionTest, ALocalServerWhoseListIsSlowStillPasses) {
    FakeProvider fake;
    // The list breaks off inside its JSON, so a probe that parsed it could not succeed.
    fake.route("/v1/models", ScriptedReply::stall_after({"{\"data\":["}));
    EXPECT_EQ(test_connection_with(settings_for("ollama", "m", fake.base_url()), UNHURRIED_PROBE), CONNECTION_SUCCESS);
    // Released only after the check, so the success cannot come from a list that was completed in
    // the meantime.
    fake.release_stalls();
}

TEST(ConnectionTest, SendsEachProviderItsOwnFormat) {
    FakeProvider fake;
    struct Case {
        store::Settings settings;
        std::string reply;
        std::string target;
        HeaderList headers;
        std::string body;
    };
    auto openai = settings_for("openai", "gpt-5-mini", fake.base_url() + "/v1", "sk");
    openai.openai_organization = "org";
    // Set but empty: the expected headers hold the organization and no project, so an empty value
    // sends no header.
    openai.openai_project = "";
    // The provider picks the format, not the model: "gpt-5-mini" goes out with
    // max_completion_tokens for openai but with max_tokens for groq. A base with "/v1" and one
    // without it both lead to /v1/chat/completions. The Anthropic reply holds no text and still
    // passes, so the probe needs a reply it can decode, not an answer.
    const std::vector<Case> cases{
        {openai, wire::openai_chat_json({{"ok"}, {}}), "/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk"}, {"OpenAI-Organization", "org"}},
         R"({"max_completion_tokens":10,"messages":[)" + PROBE_CHAT_BODY + R"(],"model":"gpt-5-mini","stream":false})"},
        {settings_for("google", "gemini-2.0-flash", fake.base_url(), "g"), wire::gemini_json({{"ok"}, {}}),
         "/v1beta/models/gemini-2.0-flash:generateContent", {{"Content-Type", "application/json"}, {"x-goog-api-key", "g"}},
         R"({"contents":[{"parts":[{"text":"Hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":10}})"},
        {settings_for("anthropic", "claude-3-5-haiku", fake.base_url(), "ak"), wire::anthropic_json({{}, {}}), "/v1/messages",
         {{"Content-Type", "application/json"}, {"x-api-key", "ak"}, {"anthropic-version", "2023-06-01"}},
         R"({"model":"claude-3-5-haiku","max_tokens":10,"messages":[{"role":"user","content":"Hi"}],"stream":false})"},
        // A model id that names another service is still sent in the saved provider's format.
        {settings_for("openrouter", "google/gemini-2.5-pro", fake.base_url() + "/api/v1", "or"), wire::openai_chat_json({{"ok"}, {}}),
         "/api/v1/chat/completions", {{"Content-Type", "application/json"}, {"Authorization", "Bearer or"}},
         R"({"max_tokens":10,"messages":[)" + PROBE_CHAT_BODY + R"(],"model":"google/gemini-2.5-pro","stream":false})"},
        {settings_for("groq", "gpt-5-mini", fake.base_url(), "gk"), wire::openai_chat_json({{"ok"}, {}}), "/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer gk"}},
         R"({"max_tokens":10,"messages":[)" + PROBE_CHAT_BODY + R"(],"model":"gpt-5-mini","stream":false})"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        fake.enqueue(ScriptedReply::json(200, cases[i].reply));
        EXPECT_EQ(test_connection_with(cases[i].settings), CONNECTION_SUCCESS);
        auto request = fake.last_request();
        EXPECT_EQ(request.target, cases[i].target);
        // Compares the complete list in order, so an extra header fails as surely as a missing
        // one.
        EXPECT_EQ(request.caller_headers(), cases[i].headers);
        EXPECT_EQ(request.body, cases[i].body);
    }
}

TEST(ConnectionTest, PrefixesEveryClientErrorWithError) {
    FakeProvider fake;
    const std::string refusal = wire::openai_error_json("invalid_request_error", "bad key", "invalid_api_key");
    fake.enqueue(ScriptedReply::json(401, refusal));
    // Two prefixes meet here: "API error: " comes from the client and "Error: " is put in front by
    // the probe.
    EXPECT_EQ(test_connection_with(settings_for("openrouter", "m", fake.base_url(), "k")), "Error: API error: " + refusal);

    // A 200 is not enough for a hosted provider. Valid JSON without "content" fails with the same
    // text as a body that is not JSON at all, unlike the local probe, where the status decides.
    fake.enqueue(ScriptedReply::json(200, R"({"id":"msg"})"));
    EXPECT_EQ(test_connection_with(settings_for("anthropic", "claude-x", fake.base_url(), "k")),
              "Error: HTTP error: error decoding response body for url (" + fake.base_url() + "/v1/messages)");

    fake.enqueue(ScriptedReply::json(200, "not json"));
    EXPECT_EQ(test_connection_with(settings_for("anthropic", "claude-x", fake.base_url(), "k")),
              "Error: HTTP error: error decoding response body for url (" + fake.base_url() + "/v1/messages)");

    EXPECT_EQ(test_connection_with(settings_for("minimax", "MiniMax-Text-01", fake.base_url(), "k")),
              "Error: Unsupported provider: Minimax");
    // Three requests for four probes: the unsupported provider was turned down before anything was
    // sent.
    EXPECT_EQ(fake.request_count(), 3u);
}

TEST(ConnectionTest, LoadsTheSettingsFromTheStoreAndSendsTheHostedAddressToItsStandIn) {
    // Has to exist before the store is opened, so that the database is created in the temporary
    // folders.
    test::TempEnv env;
    auto db = store::Database::open();
    ASSERT_TRUE(db) << db.error().to_string();
    // The defaults are kept apart from the key, so the provider and address are the ones a new
    // user starts with.
    auto settings = store::Settings::defaults();
    settings.api_key = "tvl-key";
    ASSERT_TRUE((*db)->save_settings(settings));
    hosted_fake().enqueue(ScriptedReply::json(200, wire::openai_chat_json({{"hello"}, {}})));
    auto result = test_connection(**db);
    // Two layers: this result can fail by itself, and the text inside it tells how the probe went.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, CONNECTION_SUCCESS);
    auto request = hosted_fake().last_request();
    // The "/tapi/v1" part comes from the variable set at the top, and only "/chat/completions" is
    // added to it.
    EXPECT_EQ(request.target, "/tapi/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer tvl-key");
}

}  // namespace
}  // namespace nokrem::claude
