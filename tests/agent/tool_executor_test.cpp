#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "agent/tool_executor.h"
#include "mcp/manager.h"
#include "support/temp_env.h"

using namespace nokrem;
using messages::ToolContext;
using messages::ToolResult;
using messages::ToolUseBlock;
namespace fs = std::filesystem;

namespace {

messages::ToolUseBlock call(std::string name, util::Json input = util::Json::object()) {
    return {"toolu_42", std::move(name), std::move(input), std::nullopt};
}

void expect_error(const messages::ToolResult& result, const std::string& text) {
    EXPECT_EQ(result.type, "tool_result");
    EXPECT_EQ(result.tool_use_id, "toolu_42");
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(result.thought_signature, std::nullopt);
    EXPECT_EQ(result.content, text);
}

class ToolExecutor : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path project = env.root() / "project";
    fs::path session = env.root() / "session";
    messages::ToolContext ctx{project.string(), session.string(), std::make_shared<mcp::McpManager>()};

    ToolExecutor() {
        fs::create_directories(project);
        fs::create_directories(session);
        // Keeps the Docker tool off any real engine.
        env.set_env("DOCKER_HOST", "unix://" + (env.root() / "no-engine.sock").string());
    }
};

}  // namespace

TEST_F(ToolExecutor, NamesThatMatchNothingAreUnknownAsSent) {
    for (std::string name : {"Bash", "BASH", "bash ", " bash", "mcp", "MCP_x", "docker", "Docker_run", "", "web-fetch"}) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "Unknown tool: " + name);
    }
}

TEST_F(ToolExecutor, McpPrefixGoesToTheMcpBranchBeforeAnyOtherTool) {
    for (std::string name : {"mcp_", "mcp_server_tool", "mcp_bash", "mcp_docker_run"}) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "MCP tool '" + name + "' not found");
    }
    messages::ToolContext without_manager{project.string(), std::nullopt, nullptr};
    expect_error(agent::execute_tool(call("mcp_x_y"), without_manager), "MCP manager not available");
}

TEST_F(ToolExecutor, DockerPrefixGoesToTheDockerToolWhichAnswersForItself) {
    for (std::string name : {"docker_", "docker_anything", "docker_run_now"}) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "Unknown docker tool: " + name);
    }
}

TEST_F(ToolExecutor, EveryLocalToolIsReachedByItsExactName) {
    // An empty input makes each tool refuse with its own missing-parameter text,
    // which shows the call reached that tool.
    struct Case { std::string name; std::string missing; };
    for (const auto& [name, missing] : std::initializer_list<Case>{
             {"read_file", "path"},        {"write_file", "path"},   {"edit_file", "path"},
             {"bash", "command"},          {"glob", "pattern"},      {"grep", "pattern"},
             {"git", "command"},           {"web_fetch", "url"},     {"web_search", "query"},
             {"spawn_background", "command"}, {"read_output", "pid"}, {"kill_background", "pid"},
             {"opencode_run", "task"},
         }) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "Missing '" + missing + "' parameter");
    }
    test::write_file(project / "listed.txt", "x");
    messages::ToolResult listed = agent::execute_tool(call("list_dir"), ctx);
    EXPECT_TRUE(listed.succeeded()) << listed.content;
    EXPECT_NE(listed.content.find("listed.txt"), std::string::npos) << listed.content;
}

TEST_F(ToolExecutor, SuccessTextsComeBackAsOkResultsForTheSameId) {
    messages::ToolResult written = agent::execute_tool(call("write_file", {{"path", "notes/a.txt"}, {"content", "hello"}}), ctx);
    EXPECT_EQ(written.tool_use_id, "toolu_42");
    EXPECT_EQ(written.is_error, std::nullopt) << written.content;
    EXPECT_EQ(written.thought_signature, std::nullopt);
    // Relative paths resolve against the project folder the context lends.
    EXPECT_EQ(test::read_file(project / "notes/a.txt"), "hello");

    messages::ToolResult read = agent::execute_tool(call("read_file", {{"path", "notes/a.txt"}}), ctx);
    EXPECT_TRUE(read.succeeded());
    EXPECT_NE(read.content.find("hello"), std::string::npos) << read.content;
}

TEST_F(ToolExecutor, BashGetsTheRunFolderAndAStringInputHasNoCommand) {
    fs::create_directories(project / "sub");
    messages::ToolResult moved = agent::execute_tool(call("bash", {{"command", "cd sub"}}), ctx);
    ASSERT_TRUE(moved.succeeded()) << moved.content;
    EXPECT_TRUE(fs::exists(session / "cwd.txt"));

    messages::ToolResult where = agent::execute_tool(call("bash", {{"command", "pwd"}}), ctx);
    EXPECT_NE(where.content.find((project / "sub").string()), std::string::npos) << where.content;

    expect_error(agent::execute_tool(call("bash", util::Json("echo hi")), ctx), "Missing 'command' parameter");
}

TEST_F(ToolExecutor, WithoutARunFolderBashKeepsNoWorkingFolder) {
    messages::ToolContext chat{project.string(), std::nullopt, ctx.mcp_manager};
    fs::create_directories(project / "sub");
    ASSERT_TRUE(agent::execute_tool(call("bash", {{"command", "cd sub"}}), chat).succeeded());
    messages::ToolResult where = agent::execute_tool(call("bash", {{"command", "pwd"}}), chat);
    EXPECT_EQ(where.content.find((project / "sub").string()), std::string::npos) << where.content;
    EXPECT_NE(where.content.find(project.string()), std::string::npos) << where.content;
    EXPECT_FALSE(fs::exists(session / "cwd.txt"));
}
