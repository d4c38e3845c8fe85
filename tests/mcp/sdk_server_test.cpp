// Against a real MCP server built with the official SDK, in each of its reply modes
// (one JSON body or an event stream) and session modes (stateful or stateless).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/manager.h"
#include "net/stream_reader.h"
#include "support/allocation_meter/allocation_meter.h"
#include "support/sdk_server.h"
#include "mcp/tool_call.h"
#include "support/temp_env.h"

namespace nokrem::mcp {
namespace {

using test::SdkServer;

store::MCPServerConfig server_record(const std::string& url) {
    store::MCPServerConfig config;
    config.id = "sdk-1";
    config.name = "SDK server";
    config.server_url = url;
    config.enabled = true;
    return config;
}

std::vector<std::string> tool_names(const std::vector<McpTool>& tools) {
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.name);
    return names;
}

struct Mode {
    const char* label;
    std::vector<std::string> flags;
};

class SdkServerModes : public ::testing::TestWithParam<Mode> {};

TEST_P(SdkServerModes, ConnectsDiscoversCallsAndDisconnects) {
    test::TempEnv env;
    SdkServer server(GetParam().flags);
    ASSERT_TRUE(server.ok()) << server.error();
    auto manager = std::make_shared<McpManager>();

    auto connected = manager->connect_server(server_record(server.base_url()));
    ASSERT_TRUE(connected) << connected.error();

    auto statuses = manager->get_statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, McpStatus::Connected);
    EXPECT_FALSE(statuses[0].last_error);
    EXPECT_EQ(tool_names(statuses[0].tools), (std::vector<std::string>{"echo", "add", "fail"}));
    EXPECT_EQ(statuses[0].tools[0].description, "Echoes the given text");
    EXPECT_EQ(statuses[0].tools[0].input_schema["properties"]["text"]["type"], "string");
    EXPECT_EQ(statuses[0].tools[0].server_id, "sdk-1");

    auto echoed = manager->call_tool("sdk-1", "echo", util::Json{{"text", "hi"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["content"][0]["text"], "echo: hi");

    // The model's view: the sanitised name leads back to the tool; the reply comes
    // back as one compact line.
    auto added = execute_mcp_tool({"call-1", "mcp_sdk_1_add", util::Json{{"a", 2}, {"b", 3}}, {}}, manager);
    EXPECT_TRUE(added.succeeded()) << added.content;
    EXPECT_EQ(added.tool_use_id, "call-1");
    EXPECT_NE(added.content.find(R"({"content":[{"text":"5","type":"text"}])"), std::string::npos) << added.content;

    auto failed = execute_mcp_tool({"call-2", "mcp_sdk_1_fail", util::Json::object(), {}}, manager);
    EXPECT_EQ(failed.is_error, std::optional<bool>(true));
    EXPECT_NE(failed.content.find("deliberate failure"), std::string::npos) << failed.content;
    EXPECT_NE(failed.content.find(R"("isError":true)"), std::string::npos) << failed.content;

    // Calls on one connection take fresh ids and share the session.
    for (int i = 0; i < 3; ++i) {
        auto again = manager->call_tool("sdk-1", "add", util::Json{{"a", i}, {"b", 1}});
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ((*again)["content"][0]["text"], std::to_string(i + 1));
    }

    manager->disconnect_server("sdk-1");
    statuses = manager->get_statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, McpStatus::Disconnected);
    EXPECT_TRUE(statuses[0].tools.empty());
    EXPECT_EQ(manager->call_tool("sdk-1", "echo", util::Json::object()).error(), "Server sdk-1 not connected");
}

TEST_P(SdkServerModes, AReplyNestedTooDeeplyFailsThatCallAlone) {
    test::TempEnv env;
    auto flags = GetParam().flags;
    flags.push_back("--nest");
    SdkServer server(flags);
    ASSERT_TRUE(server.ok()) << server.error();
    auto manager = std::make_shared<McpManager>();
    auto connected = manager->connect_server(server_record(server.base_url()));
    ASSERT_TRUE(connected) << connected.error();

    // The reply wraps the value in {"result": {"structuredContent": {"value": ...}}}
    // and the envelope itself: three levels of its own around the arrays.
    const int room = static_cast<int>(util::MAX_JSON_DEPTH) - 3;
    auto fits = manager->call_tool("sdk-1", "nest", util::Json{{"depth", room}});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ((*fits)["content"][0]["text"], "nested");

    // (Node's own JSON writer gives out a little beyond 4,000 levels.)
    for (int depth : {room + 1, 2000}) {
        SCOPED_TRACE(depth);
        auto refused = manager->call_tool("sdk-1", "nest", util::Json{{"depth", depth}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "Tool execution failed: error decoding response body: JSON nested deeper than 512 levels");
    }
    auto model_view = execute_mcp_tool({"call-1", "mcp_sdk_1_nest", util::Json{{"depth", 2000}}, {}}, manager);
    EXPECT_EQ(model_view.is_error, std::optional<bool>(true));
    EXPECT_NE(model_view.content.find("JSON nested deeper than 512 levels"), std::string::npos) << model_view.content;

    // The connection is as good as before.
    auto echoed = manager->call_tool("sdk-1", "echo", util::Json{{"text", "still here"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["content"][0]["text"], "echo: still here");
}

// A result past the size of one message fails that call alone, in either reply form,
// and is read no further than the limit: a reply read whole never holds more than
// twice the limit. The connection goes on as before.
TEST_P(SdkServerModes, AResultPastTheMessageLimitFailsThatCallAlone) {
    test::TempEnv env;
    auto flags = GetParam().flags;
    flags.push_back("--large");
    const bool whole_replies = std::find(flags.begin(), flags.end(), "--json") != flags.end();
    SdkServer server(flags);
    ASSERT_TRUE(server.ok()) << server.error();
    // Seventeen MiB through a sanitized build on a busy machine can take longer than
    // the usual 30 s; only the size limit may end the large call.
    auto manager = std::make_shared<McpManager>(McpLimits{.request = std::chrono::minutes(5)});
    auto connected = manager->connect_server(server_record(server.base_url()));
    ASSERT_TRUE(connected) << connected.error();

    auto fits = manager->call_tool("sdk-1", "large", util::Json{{"bytes", 1 << 20}});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ((*fits)["content"][0]["text"].get_ref<const std::string&>().size(), std::size_t{1} << 20);

    std::optional<test::AllocationMeter> meter;
    meter.emplace();
    auto refused = manager->call_tool("sdk-1", "large", util::Json{{"bytes", 17 << 20}});
    const std::int64_t peak = meter->peak_bytes();
    meter.reset();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), whole_replies
                                   ? "Tool execution failed: error decoding response body: the reply is larger than 16 MiB"
                                   : "Tool execution failed: error decoding response body: a line of the event stream is "
                                     "longer than 16 MiB");
    if (whole_replies) {
        EXPECT_LE(peak, static_cast<std::int64_t>(2 * net::MAX_LINE_BYTES + (std::size_t{1} << 20)));
    }

    auto echoed = manager->call_tool("sdk-1", "echo", util::Json{{"text", "still here"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["content"][0]["text"], "echo: still here");
}

INSTANTIATE_TEST_SUITE_P(AllModes, SdkServerModes,
                         ::testing::Values(Mode{"EventStreamStateful", {}}, Mode{"JsonStateful", {"--json"}},
                                           Mode{"EventStreamStateless", {"--stateless"}},
                                           Mode{"JsonStateless", {"--json", "--stateless"}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SdkServer, ConnectsWithAClientCredentialsTokenAndReportsARefusedClient) {
    test::TempEnv env;
    SdkServer server({"--token", "tok-123"});
    ASSERT_TRUE(server.ok()) << server.error();
    McpManager manager;

    auto record = server_record(server.base_url() + "/mcp");
    record.oauth_client_id = "client";
    record.oauth_client_secret = "secret";
    auto connected = manager.connect_server(record);
    ASSERT_TRUE(connected) << connected.error();
    auto echoed = manager.call_tool("sdk-1", "echo", util::Json{{"text", "with token"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["content"][0]["text"], "echo: with token");

    record.id = "sdk-2";
    record.oauth_client_secret = "wrong";
    auto refused = manager.connect_server(record);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(OAuth request failed: 401 Unauthorized - {"error":"invalid_client"})");

    // Without a token the server itself refuses initialize with a JSON body.
    record.id = "sdk-3";
    record.oauth_client_secret.reset();
    auto unauthorized = manager.connect_server(record);
    ASSERT_FALSE(unauthorized);
    EXPECT_TRUE(unauthorized.error().starts_with("Connection failed: ")) << unauthorized.error();
}

}  // namespace
}  // namespace nokrem::mcp
