/*
 * Checks how a conversation and a builder's settings become a ModelRequest, and how that becomes
 * the body text sent to the provider. build_model_request gathers the messages, the enabled
 * built-in tools and the tools of connected MCP servers; to_json and anthropic_body then have to
 * give the same bytes. Most expectations compare whole strings, so key order, number format and
 * left-out fields are part of the contract.
 */
#include "agent/request_builder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "conversation_fixture.h"
#include "mcp/manager.h"
#include "mcp/scripted_server.h"
#include "support/locale_scope.h"

namespace nokrem::agent {
namespace {

using test::sample_builder;
using test::sample_conversation;

TEST(ModelRequestJson, AnthropicBodyIsARecordWithGenericContentValues) {
    auto request = sample_builder("claude-sonnet-4").build_model_request(sample_conversation());
    // Two key orders meet in this text. The request, its messages and its tools keep a fixed field
    // order, such as role before content, while the content blocks and schemas are generic values
    // with sorted keys, such as text before type. Optional fields appear where they apply:
    // is_error on the failed result, thought_signature on the call that has one.
    EXPECT_EQ(util::dump(to_json(request)),
              R"j({"model":"claude-sonnet-4","max_tokens":4096,"system":"Be brief.","messages":[)j"
              R"j({"role":"user","content":"List the files"},)j"
              R"j({"role":"assistant","content":[{"text":"Looking.","type":"text"},)j"
              R"j({"id":"call_1","input":{"mode":"x","path":"/p"},"name":"list_dir","thought_signature":"sig-1","type":"tool_use"},)j"
              R"j({"id":"call_2","input":{"path":"a.txt"},"name":"read_file","type":"tool_use"}]},)j"
              R"j({"role":"user","content":[{"content":"a.txt\nb.txt","tool_use_id":"call_1","type":"tool_result"},)j"
              R"j({"content":"No such file","is_error":true,"tool_use_id":"call_2","type":"tool_result"}]},)j"
              R"j({"role":"assistant","content":"Done."}],)j"
              R"j("tools":[{"name":"docker_images","description":"List available Docker images",)j"
              R"j("input_schema":{"properties":{},"type":"object"}}],"temperature":0.7,"stream":true})j");
}

TEST(ModelRequestJson, LeavesOutEmptyToolsAndAbsentTemperature) {
    ModelRequest request;
    request.model = "m";
    request.max_tokens = 1;
    // An empty tool list and an unset temperature drop their keys, but the empty system text and
    // message list are still written.
    EXPECT_EQ(util::dump(to_json(request)), R"({"model":"m","max_tokens":1,"system":"","messages":[],"stream":true})");
    // A temperature that is set but not a number keeps its key. JSON has no NaN, so the value is
    // written as null.
    request.temperature = std::nanf("");
    EXPECT_EQ(util::dump(to_json(request)),
              R"({"model":"m","max_tokens":1,"system":"","messages":[],"temperature":null,"stream":true})");
    // A whole number keeps its fraction and is written as 1.0, not 1.
    request.temperature = 1.0f;
    EXPECT_NE(util::dump(to_json(request)).find(R"("temperature":1.0,)"), std::string::npos);
}

TEST(ModelRequestJson, TemperatureIsWrittenAlikeInEveryLocale) {
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        // The scope is opened before the request is built, so building and writing both run under
        // the locale. In one with a decimal comma, locale-dependent formatting would give 0,7,
        // which is not valid JSON.
        nokrem::test::LocaleScope scope(locale);
        auto request = sample_builder("claude-sonnet-4").build_model_request(sample_conversation());
        EXPECT_TRUE(util::dump(to_json(request)).ends_with(R"("temperature":0.7,"stream":true})"));
        EXPECT_EQ(anthropic_body(request), util::dump(to_json(request)));
    }
}

TEST(ModelRequestJson, BodyTextIsTheRecordFormByteForByte) {
    auto sample = sample_builder("claude-sonnet-4").build_model_request(sample_conversation());
    // The smallest request: no messages, tools or temperature, and streaming off, so both forms
    // must agree on the left-out keys and on `false`.
    auto bare = ModelRequest{"m", 1, "", {}, {}, std::nullopt, false};
    auto odd = sample;
    odd.temperature = std::nanf("");
    // \xff never occurs in UTF-8, and the messages below add an overlong "/" (\xc0\xaf) and half a
    // surrogate pair (\xed\xa0\x80). Both forms must get through such bytes and treat them alike.
    odd.system = "bad \xff byte, \"quoted\"\n\u00e9";
    odd.messages.push_back({"user", std::string("tab\t and \x01 and \xc0\xaf")});
    // 18446744073709551615 is the largest unsigned 64-bit value. Written through a signed integer
    // it would turn into -1, and through a double it would lose digits.
    odd.messages.push_back({"user", std::vector<util::Json>{util::Json{{"type", "text"}, {"text", "\xed\xa0\x80"}},
                                                             util::Json{{"n", 1.5}, {"big", 18446744073709551615u}}}});
    auto cool = bare;
    // 0.1f is not exactly 0.1: widened to a double it would print as 0.10000000149011612, so both
    // forms have to format it the same way.
    cool.temperature = 0.1f;
    cool.tools = sample.tools;
    for (const auto& [name, request] : std::initializer_list<std::pair<const char*, ModelRequest>>{
             {"sample", sample}, {"bare", bare}, {"odd texts", odd}, {"tools only", cool}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(anthropic_body(request), util::dump(to_json(request)));
    }
}

TEST(BuildModelRequest, OffersEnabledBuiltInsInFixedOrderWithoutAManager) {
    MessageBuilder builder;
    // The names are given out of order on purpose: the result follows the builder's own order,
    // with read_file before bash before docker_images. "mcp_x_y" is no built-in and there is no
    // manager to supply it, so it is left out without an error.
    builder.config.tools = {"docker_images", "bash", "read_file", "mcp_x_y"};
    auto request = builder.build_model_request({});
    std::vector<std::string> names;
    for (const auto& t : request.tools) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"read_file", "bash", "docker_images"}));
    EXPECT_TRUE(request.stream);
}

TEST(BuildModelRequest, NeverChangesTheConversationItTrims) {
    std::vector<messages::AgentMessage> history{messages::AgentMessage::user_text("go"),
                                                messages::AgentMessage{"user", std::vector<messages::ToolResult>{messages::ToolResult::ok("c", std::string(20000, 'x'))}}};
    // The content is saved as text before the call, so a change made in place would show in the
    // comparison afterwards.
    const auto before = util::dump(to_direct_json(history[1].content));
    auto request = sample_builder("m").build_model_request(history);
    EXPECT_EQ(util::dump(to_direct_json(history[1].content)), before);
    // The 20000 characters of the tool result must arrive as fewer than 16000 in the request,
    // while the history keeps them all. std::get also demands that the content is still a list of
    // blocks and throws otherwise.
    const auto& sent = std::get<std::vector<util::Json>>(request.messages[1].content);
    EXPECT_LT(sent[0]["content"].get<std::string>().size(), 16000u);
}

TEST(MessageConversion, KeepsRolesAndTurnsContentIntoGenericValues) {
    auto messages = to_request_messages(sample_conversation());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].role, "user");
    // Plain text stays a string; lists of blocks, such as the results in the third message, become
    // vectors of generic values.
    EXPECT_EQ(std::get<std::string>(messages[0].content), "List the files");
    const auto& results = std::get<std::vector<util::Json>>(messages[2].content);
    EXPECT_EQ(util::dump(results[0]), R"({"content":"a.txt\nb.txt","tool_use_id":"call_1","type":"tool_result"})");
}

TEST(McpToolDefinition, SanitisesIdAndNameAndNamesTheServerInTheDescription) {
    // Hyphens and the colon become underscores in id and tool name alike: "my-srv:1" and
    // "read-file" give mcp_my_srv_1_read_file. The display name "Files" goes into the description
    // and not into the tool name.
    mcp::McpTool tool{"my-srv:1", "read-file", "Reads a file", util::Json{{"type", "object"}}};
    auto def = mcp_tool_definition("my-srv:1", "Files", tool);
    EXPECT_EQ(def.name, "mcp_my_srv_1_read_file");
    EXPECT_EQ(def.description, "Reads a file (MCP tool from server 'Files')");
    EXPECT_EQ(def.input_schema, tool.input_schema);
}

store::MCPServerConfig server(const std::string& id, const std::string& name, const std::string& url) {
    store::MCPServerConfig config;
    config.id = id;
    config.name = name;
    config.server_url = url;
    config.enabled = true;
    return config;
}

// Builds a script that answers the tool listing with the given JSON array text. The lambda
// captures that text by value because it runs after this function has returned, and it repeats the
// id of the request, by which JSON-RPC matches a result to its call.
nokrem::test::McpScript listing(std::string tools_json) {
    nokrem::test::McpScript script;
    script.list = [tools_json](const util::Json& m) {
        return nokrem::test::FakeMcpReply::json(
            nokrem::test::jsonrpc_result(nokrem::test::request_id(m), R"({"tools":)" + tools_json + "}"));
    };
    return script;
}

TEST(BuildModelRequest, AppendsToolsOfConnectedMcpServersOnly) {
    nokrem::test::FakeMcp files(nokrem::test::scripted(listing(
        R"([{"name":"read-file","description":"Reads a file","inputSchema":{"type":"object","properties":{"p":{"type":"string"}}}}])")));
    nokrem::test::FakeMcp broken(nokrem::test::scripted(
        listing(R"([{"name":"boom","description":"Still listed","inputSchema":{"type":"object"}}])")));
    auto manager = std::make_shared<mcp::McpManager>();
    ASSERT_TRUE(manager->connect_server(server("my-srv:1", "Files", files.base_url())));
    ASSERT_TRUE(manager->connect_server(server("broken", "Broken", broken.base_url())));
    // The server has connected successfully before its status is set to an error, so the absence
    // of "boom" below comes from the status and not from a failed connection.
    manager->set_error_status("broken", "Connection failed: gone");

    MessageBuilder builder;
    // The list names git alone, yet the MCP tool is offered as well: tools of a connected server
    // need no entry here, and they follow the built-ins.
    builder.config.tools = {"git"};
    builder.mcp_manager = manager;
    auto request = builder.build_model_request({});
    ASSERT_EQ(request.tools.size(), 2u);
    EXPECT_EQ(request.tools[0].name, "git");
    EXPECT_EQ(request.tools[1].name, "mcp_my_srv_1_read_file");
    EXPECT_EQ(request.tools[1].description, "Reads a file (MCP tool from server 'Files')");
    EXPECT_EQ(util::dump(request.tools[1].input_schema), R"({"properties":{"p":{"type":"string"}},"type":"object"})");

    // With no built-ins enabled and both servers in error the tool list is empty, so the whole key
    // disappears from the body.
    builder.config.tools = {};
    manager->set_error_status("my-srv:1", "down");
    EXPECT_EQ(util::dump(to_json(builder.build_model_request({}))).find("\"tools\""), std::string::npos);
}

}  // namespace
}  // namespace nokrem::agent
