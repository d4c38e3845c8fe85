/*
 * Checks execute_mcp_tool, which takes a tool use with a sanitised name, finds the matching tool
 * in the manager's list, calls it on its server and turns the outcome into a tool result. Each
 * test but the first connects a McpManager to a scripted FakeMcp, because a name can be resolved
 * only once connect_server has fetched the tools. Failures of any tested kind come back as an
 * error result with a text, and the fake's recorded requests show what was really sent.
 */
#include "mcp/tool_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mcp/manager.h"
#include "mcp/scripted_server.h"
#include "support/temp_env.h"

namespace nokrem::mcp {
namespace {

using test::FakeMcp;
using test::FakeMcpReply;
using test::McpScript;
using test::requests_of;
using test::scripted;
using test::server_record;

// Both arguments are JSON text: an array of tools for discovery and the bare result for each call.
// The request's own id is put around the result when the call arrives.
McpScript offering(std::string tools_json, std::string result_json) {
    McpScript script;
    script.list = test::tools_reply(std::move(tools_json));
    script.call = [result_json](const util::Json& m) {
        return FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), result_json));
    };
    return script;
}

// The fixed id "call-7" lets a test check that the result is tied to the use that asked for it.
messages::ToolUseBlock use(std::string name, util::Json input = util::Json::object()) {
    return messages::ToolUseBlock{"call-7", std::move(name), std::move(input), std::nullopt};
}

// A null manager gives an ordinary error result that still carries the id of the tool use.
TEST(McpToolCall, NeedsAManager) {
    auto result = execute_mcp_tool(use("mcp_s_t"), nullptr);
    EXPECT_EQ(result.tool_use_id, "call-7");
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(result.content, "MCP manager not available");
}

TEST(McpToolCall, CallsTheToolBehindASanitisedNameWithTheWholeInput) {
    test::TempEnv env;
    // Both parts of the name change: my-server becomes my_server and read:file-v2 becomes
    // read_file_v2, giving mcp_my_server_read_file_v2. The underscores no longer show where the
    // server ends, so the name cannot simply be split back.
    FakeMcp fake(scripted(offering(R"([{"name":"read:file-v2"}])",
                                   R"({"content":[{"type":"text","text":"a\nb"}],"structured":{"z":1,"a":[]}})")));
    auto manager = std::make_shared<McpManager>();
    ASSERT_TRUE(manager->connect_server(server_record("my-server", fake.base_url())));

    auto result = execute_mcp_tool(use("mcp_my_server_read_file_v2", util::Json::parse(R"({"path":"x","deep":{"b":1,"a":2}})")),
                                   manager);
    EXPECT_TRUE(result.succeeded()) << result.content;
    // The whole result object is passed on, not just its text: keys sorted, no spaces, and the
    // line break still escaped, so it stays on one line.
    EXPECT_EQ(result.content, R"({"content":[{"text":"a\nb","type":"text"}],"structured":{"a":[],"z":1}})");
    const auto calls = requests_of(fake, "tools/call");
    ASSERT_EQ(calls.size(), 1u);
    // The server's own names go out, not the sanitised ones.
    EXPECT_EQ(util::parse(calls[0].body)->at("params"),
              util::Json::parse(R"({"arguments":{"deep":{"a":2,"b":1},"path":"x"},"name":"read:file-v2"})"));
}

TEST(McpToolCall, MarksAResultTheServerFlaggedAsAnErrorWithItsContentUnchanged) {
    test::TempEnv env;
    FakeMcp fake(scripted(offering(R"([{"name":"t"}])", R"({"isError":true,"content":[{"type":"text","text":"nope"}]})")));
    auto manager = std::make_shared<McpManager>();
    ASSERT_TRUE(manager->connect_server(server_record("s", fake.base_url())));
    auto result = execute_mcp_tool(use("mcp_s_t"), manager);
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(result.content, R"({"content":[{"text":"nope","type":"text"}],"isError":true})");

    // "isError": false is an ordinary result.
    FakeMcp other(scripted(offering(R"([{"name":"t"}])", R"({"isError":false,"content":[]})")));
    // The same manager now holds two servers that both offer "t"; the server part of the name
    // picks the right one.
    ASSERT_TRUE(manager->connect_server(server_record("o", other.base_url())));
    EXPECT_TRUE(execute_mcp_tool(use("mcp_o_t"), manager).succeeded());
}

TEST(McpToolCall, PassesAFailedCallBackAsAnErrorResult) {
    test::TempEnv env;
    McpScript script = offering(R"([{"name":"t"}])", "{}");
    // Replaces the call reply set by offering(), since that helper can only produce a successful
    // JSON-RPC result.
    script.call = [](const util::Json&) { return FakeMcpReply::json(R"({"error":{"message":"no","code":1}})"); };
    FakeMcp fake(scripted(script));
    auto manager = std::make_shared<McpManager>();
    ASSERT_TRUE(manager->connect_server(server_record("s", fake.base_url())));
    auto result = execute_mcp_tool(use("mcp_s_t"), manager);
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(result.content, R"(Tool execution error: {"code":1,"message":"no"})");

    // Disconnecting empties the tool list, so the lookup fails first and the text is "not found"
    // instead of the manager's "Server s not connected".
    manager->disconnect_server("s");
    EXPECT_EQ(execute_mcp_tool(use("mcp_s_t"), manager).content, "MCP tool 'mcp_s_t' not found");
}

TEST(McpToolCall, FindsOnlyToolsOfConnectedServers) {
    test::TempEnv env;
    FakeMcp fake(scripted(offering(R"([{"name":"t"}])", "{}")));
    auto manager = std::make_shared<McpManager>();
    ASSERT_TRUE(manager->connect_server(server_record("s", fake.base_url())));

    // A name no server produces is never run by a local tool of the same name.
    EXPECT_EQ(execute_mcp_tool(use("mcp_bash"), manager).content, "MCP tool 'mcp_bash' not found");
    // An Error status hides the tool even though the connection is still held.
    manager->set_error_status("s", "broken");
    auto hidden = execute_mcp_tool(use("mcp_s_t"), manager);
    EXPECT_EQ(hidden.content, "MCP tool 'mcp_s_t' not found");
    // Both refusals happen during the lookup, before anything goes out to the server.
    EXPECT_TRUE(requests_of(fake, "tools/call").empty());
}

// The ids a-b and a_b both sanitise to a_b, so their tools share the name mcp_a_b_t.
TEST(McpToolCall, SendsCoincidingNamesToTheFirstToolInTheManagersOrder) {
    test::TempEnv env;
    FakeMcp dashed(scripted(offering(R"([{"name":"t"}])", R"({"from":"dashed"})")));
    FakeMcp underscored(scripted(offering(R"([{"name":"t"}])", R"({"from":"underscored"})")));
    auto manager = std::make_shared<McpManager>();
    ASSERT_TRUE(manager->connect_server(server_record("a-b", dashed.base_url())));
    ASSERT_TRUE(manager->connect_server(server_record("a_b", underscored.base_url())));

    // Which server comes first is not fixed, so the test asks the manager and expects the reply of
    // that one. Nothing changes between this read and the call, so both see the same order.
    const auto first = manager->get_all_tools().at(0).server_id;
    auto result = execute_mcp_tool(use("mcp_a_b_t"), manager);
    EXPECT_EQ(result.content, first == "a-b" ? R"({"from":"dashed"})" : R"({"from":"underscored"})");
}

}  // namespace
}  // namespace nokrem::mcp
