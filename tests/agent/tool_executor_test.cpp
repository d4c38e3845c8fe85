/*
 * Runs agent::execute_tool with tool names and JSON inputs and checks which tool answers, what
 * text comes back and in which folder the tool worked. Requests share one fixed id, and the error
 * helper checks that results carry it back. The fixture supplies temporary project and session
 * folders and a context; tests about other folders build a context of their own. Bash remembers
 * its working folder in the session's cwd.txt between calls, so loops over several contexts delete
 * that file first. The last test calls guard_tool_call directly, with work that throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>
#include <initializer_list>
#include <memory>
#include <string>

#include "agent/tool_executor.h"
#include "agent/tool_guard.h"
#include "mcp/manager.h"
#include "support/temp_env.h"

using namespace nokrem;
using messages::ToolContext;
using messages::ToolResult;
using messages::ToolUseBlock;
namespace fs = std::filesystem;

namespace {

// The default input is an empty object, which makes a tool with a required parameter refuse before
// doing any work.
messages::ToolUseBlock call(std::string name, util::Json input = util::Json::object()) {
    return {"toolu_42", std::move(name), std::move(input), std::nullopt};
}

// The text must match exactly. is_error is compared with a set true, so a result that leaves the
// flag unset, as successful ones do, fails here.
void expect_error(const messages::ToolResult& result, const std::string& text) {
    EXPECT_EQ(result.type, "tool_result");
    EXPECT_EQ(result.tool_use_id, "toolu_42");
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_EQ(result.thought_signature, std::nullopt);
    EXPECT_EQ(result.content, text);
}

class ToolExecutor : public ::testing::Test {
protected:
    // Must stay the first member: the initializers of project, session and ctx below read it, and
    // members are initialized in declaration order.
    test::TempEnv env;
    fs::path project = env.root() / "project";
    fs::path session = env.root() / "session";
    messages::ToolContext ctx{project.string(), session.string(), std::make_shared<mcp::McpManager>()};

    // The members are already initialized when this body runs, so the context holds its paths
    // before the folders exist. Both folders are made here because the tests expect tools to work
    // in them at once.
    ToolExecutor() {
        fs::create_directories(project);
        fs::create_directories(session);
        // Keeps the Docker tool off any real engine.
        env.set_env("DOCKER_HOST", "unix://" + (env.root() / "no-engine.sock").string());
    }
};

}  // namespace

// Names are matched exactly: another case, a blank at either end or a hyphen for an underscore is
// enough to miss. "mcp" and "docker" lack the underscore that makes them prefixes. The error
// repeats the name as sent, blanks included, and for an empty name ends right after the colon.
TEST_F(ToolExecutor, NamesThatMatchNothingAreUnknownAsSent) {
    for (std::string name : {"Bash", "BASH", "bash ", " bash", "mcp", "MCP_x", "docker", "Docker_run", "", "web-fetch"}) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "Unknown tool: " + name);
    }
}

TEST_F(ToolExecutor, McpPrefixGoesToTheMcpBranchBeforeAnyOtherTool) {
    // "mcp_bash" and "mcp_docker_run" contain the names of other tools, yet the prefix alone
    // decides. The bare "mcp_" goes the same way.
    for (std::string name : {"mcp_", "mcp_server_tool", "mcp_bash", "mcp_docker_run"}) {
        SCOPED_TRACE(name);
        expect_error(agent::execute_tool(call(name), ctx), "MCP tool '" + name + "' not found");
    }
    // With a null manager the answer changes from "not found" to "not available", so the manager
    // is checked before the name is looked up.
    messages::ToolContext without_manager{project.string(), std::nullopt, nullptr};
    expect_error(agent::execute_tool(call("mcp_x_y"), without_manager), "MCP manager not available");
}

TEST_F(ToolExecutor, DockerPrefixGoesToTheDockerToolWhichAnswersForItself) {
    for (std::string name : {"docker_", "docker_anything", "docker_run_now"}) {
        SCOPED_TRACE(name);
        // The word "docker" in this text tells the Docker tool's own refusal from the general
        // "Unknown tool" answer.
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
    // list_dir has no required parameter, so an empty input cannot make it refuse. It is
    // recognized by listing a file placed in the project folder.
    test::write_file(project / "listed.txt", "x");
    messages::ToolResult listed = agent::execute_tool(call("list_dir"), ctx);
    EXPECT_TRUE(listed.succeeded()) << listed.content;
    EXPECT_NE(listed.content.find("listed.txt"), std::string::npos) << listed.content;
}

TEST_F(ToolExecutor, SuccessTextsComeBackAsOkResultsForTheSameId) {
    // The notes folder does not exist yet, so the write has to create it.
    messages::ToolResult written = agent::execute_tool(call("write_file", {{"path", "notes/a.txt"}, {"content", "hello"}}), ctx);
    EXPECT_EQ(written.tool_use_id, "toolu_42");
    // Success leaves the flag unset; it is not set to false.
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
    // The "cd" and the "pwd" below are separate calls. The second starts in sub only because the
    // first left its folder in cwd.txt in the session folder.
    messages::ToolResult moved = agent::execute_tool(call("bash", {{"command", "cd sub"}}), ctx);
    ASSERT_TRUE(moved.succeeded()) << moved.content;
    EXPECT_TRUE(fs::exists(session / "cwd.txt"));

    messages::ToolResult where = agent::execute_tool(call("bash", {{"command", "pwd"}}), ctx);
    EXPECT_NE(where.content.find((project / "sub").string()), std::string::npos) << where.content;

    // The input is a JSON string, not an object. Looking up "command" in it must end as a missing
    // parameter, not as an exception or as a command to run.
    expect_error(agent::execute_tool(call("bash", util::Json("echo hi")), ctx), "Missing 'command' parameter");
}

TEST_F(ToolExecutor, WithoutARunFolderBashKeepsNoWorkingFolder) {
    // The missing session folder is what sets this context apart from the fixture's, so the "cd"
    // has nowhere to be remembered.
    messages::ToolContext chat{project.string(), std::nullopt, ctx.mcp_manager};
    fs::create_directories(project / "sub");
    ASSERT_TRUE(agent::execute_tool(call("bash", {{"command", "cd sub"}}), chat).succeeded());
    messages::ToolResult where = agent::execute_tool(call("bash", {{"command", "pwd"}}), chat);
    // This check is needed beside the next one: the project path is a prefix of the path of sub,
    // so looking for the project alone would pass in either folder.
    EXPECT_EQ(where.content.find((project / "sub").string()), std::string::npos) << where.content;
    EXPECT_NE(where.content.find(project.string()), std::string::npos) << where.content;
    EXPECT_FALSE(fs::exists(session / "cwd.txt"));
}

TEST_F(ToolExecutor, SeveralMountedFoldersWorkInTheFirstOfThem) {
    // Two projects with files of the same kind: any answer naming b's shows that a
    // tool took the joined list, or the app's own folder, for its folder.
    fs::path a = env.home() / "proj-a";
    fs::path b = env.home() / "proj-b";
    test::write_file(a / "only-a.txt", "marker in a\n");
    test::write_file(b / "only-b.txt", "marker in b\n");
    struct Case {
        std::string name;
        std::string project_path;
    };
    // Blanks around an entry are dropped and "~" stands for the test's home, which is why both
    // folders were created below env.home().
    for (const auto& c : std::initializer_list<Case>{
             {"joined", a.string() + "," + b.string()},
             {"blanks around", "  " + a.string() + " ,  " + b.string()},
             {"home-relative", "~/proj-a,~/proj-b"},
             {"one folder", a.string()},
         }) {
        SCOPED_TRACE(c.name);
        for (const std::optional<std::string>& run_folder : {std::optional<std::string>(session.string()),
                                                             std::optional<std::string>()}) {
            SCOPED_TRACE(run_folder ? "agent run" : "chat");
            // Without this, a folder remembered from an earlier round could decide what "pwd"
            // prints.
            fs::remove(session / "cwd.txt");
            messages::ToolContext mounted{c.project_path, run_folder, ctx.mcp_manager};
            // Checks success here and names the tool on failure, so the lines below can compare
            // just the text. A failed check does not stop the remaining tools from being tried.
            auto run = [&](const std::string& tool, util::Json input) {
                messages::ToolResult result = agent::execute_tool(call(tool, std::move(input)), mounted);
                EXPECT_TRUE(result.succeeded()) << tool << ": " << result.content;
                return result.content;
            };
            // Compared whole, so one more line from proj-b would fail. The next line expects the
            // same answer with no path given.
            EXPECT_EQ(run("grep", {{"pattern", "marker"}, {"path", "."}}), "only-a.txt:1> marker in a");
            EXPECT_EQ(run("grep", {{"pattern", "marker"}}), "only-a.txt:1> marker in a");
            EXPECT_EQ(run("glob", {{"pattern", "*.txt"}}), "only-a.txt");
            EXPECT_EQ(run("bash", {{"command", "pwd"}}), a.string() + "\n");
            EXPECT_NE(run("list_dir", util::Json::object()).find("only-a.txt"), std::string::npos);
            EXPECT_NE(run("read_file", {{"path", "only-a.txt"}}).find("marker in a"), std::string::npos);
            // Absolute paths still reach the other folders.
            EXPECT_NE(run("read_file", {{"path", (b / "only-b.txt").string()}}).find("marker in b"), std::string::npos);
        }
    }
}

TEST_F(ToolExecutor, AFirstFolderWhoseNameHoldsACommaIsThatFolderAloneOrBesideOthers) {
    // "Client" beside it is where a cut at the comma would lead the tools.
    const fs::path client = env.home() / "Client, Inc";
    const fs::path cut = env.home() / "Client";
    const fs::path other = env.home() / "other";
    test::write_file(client / "notes.txt", "marker in client\n");
    fs::create_directories(other);
    // While "Client" exists, a cut at the comma would lead to a real folder; once it is removed,
    // the cut would lead nowhere. Both rounds must give the same answers.
    for (const bool cut_exists : {true, false}) {
        if (cut_exists) fs::create_directories(cut);
        else fs::remove_all(cut);
        // The spellings cover the folder alone, home-relative, beside a second folder, with blanks
        // around both, and beside an entry this test does not create.
        for (const std::string& project_path :
             {client.string(), std::string("~/Client, Inc"), client.string() + "," + other.string(),
              std::string(" ~/Client, Inc , ~/other"), client.string() + ",/nokrem/missing"}) {
            for (const std::optional<std::string>& run_folder : {std::optional<std::string>(session.string()),
                                                                 std::optional<std::string>()}) {
                SCOPED_TRACE(project_path + (run_folder ? " (agent run)" : " (chat)") +
                             (cut_exists ? " beside Client" : ""));
                fs::remove(session / "cwd.txt");
                // A file left by the previous round would let the read-back below pass without a
                // new write.
                fs::remove_all(client / "out");
                messages::ToolContext mounted{project_path, run_folder, ctx.mcp_manager};
                auto run = [&](const std::string& tool, util::Json input) {
                    messages::ToolResult result = agent::execute_tool(call(tool, std::move(input)), mounted);
                    EXPECT_TRUE(result.succeeded()) << tool << ": " << result.content;
                    return result.content;
                };
                EXPECT_NE(run("read_file", {{"path", "notes.txt"}}).find("marker in client"), std::string::npos);
                run("write_file", {{"path", "out/b.txt"}, {"content", "written"}});
                EXPECT_EQ(test::read_file(client / "out" / "b.txt"), "written");
                EXPECT_EQ(run("bash", {{"command", "pwd"}}), client.string() + "\n");
                // Has to come after write_file, since it expects the new file as well. The grep
                // below still finds one line, because the new file holds "written" and not
                // "marker".
                EXPECT_EQ(run("glob", {{"pattern", "**/*.txt"}}), "notes.txt\nout/b.txt");
                EXPECT_EQ(run("grep", {{"pattern", "marker"}}), "notes.txt:1> marker in client");
                EXPECT_NE(run("list_dir", util::Json::object()).find("notes.txt"), std::string::npos);
                // No tool may have written into the shorter name, nor created that folder when it
                // was absent.
                if (cut_exists) EXPECT_TRUE(fs::is_empty(cut));
                else EXPECT_FALSE(fs::exists(cut));
            }
        }
    }
}

TEST_F(ToolExecutor, GitStartsInTheFirstMountedFolderAndABackgroundCommandWhereTheAppIs) {
    fs::path a = env.root() / "proj-a";
    fs::path b = env.root() / "proj-b";
    fs::create_directories(a);
    fs::create_directories(b);
    messages::ToolContext mounted{a.string() + "," + b.string(), session.string(), ctx.mcp_manager};
    // "git init" leaves a .git folder where it ran, which shows the working folder without reading
    // any output.
    ASSERT_TRUE(agent::execute_tool(call("git", {{"command", "init -q"}}), mounted).succeeded());
    EXPECT_TRUE(fs::exists(a / ".git"));
    EXPECT_FALSE(fs::exists(b / ".git"));

    messages::ToolResult started =
        agent::execute_tool(call("spawn_background", {{"command", "pwd"}, {"label", "where"}}), mounted);
    ASSERT_TRUE(started.succeeded()) << started.content;
    const std::string pid_line = "- PID: ";
    auto at = started.content.find(pid_line);
    ASSERT_NE(at, std::string::npos) << started.content;
    // std::stoull stops at the first character that is not a digit, so whatever follows the number
    // does no harm.
    std::uint64_t pid = std::stoull(started.content.substr(at + pid_line.size()));
    // Waits for the command to end, however long that takes here.
    std::string output;
    // Each round overwrites output, so after the loop it holds the answer that reported the end,
    // and that answer is checked below.
    while (output.find("STOPPED/EXITED") == std::string::npos) {
        output = agent::execute_tool(call("read_output", {{"pid", pid}}), mounted).content;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A background process never takes the project folder; without "cwd" it runs
    // where the application runs.
    EXPECT_TRUE(output.ends_with("\n" + fs::current_path().string())) << output;
}

// Whatever a tool lets escape ends its own call only.
TEST(ToolGuard, ExceptionsBecomeTheCallsErrorResult) {
    struct Case {
        std::string name;
        // The lambdas that only throw spell out their return type. It would otherwise be deduced
        // as void, which does not convert to a ToolResult.
        std::function<messages::ToolResult()> work;
        std::string what;
    };
    // The expected texts are what() strings from the standard library and the JSON library, so
    // they depend on the wording of both. The thrown 7 has no what() and gets the fixed text
    // "unknown exception".
    const std::vector<Case> cases{
        {"memory", [] () -> messages::ToolResult { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"file system",
         [] () -> messages::ToolResult {
             throw fs::filesystem_error("copy", fs::path("/a"), std::make_error_code(std::errc::no_such_device));
         },
         "filesystem error: copy: No such device [/a]"},
        {"json", [] { return messages::ToolResult::ok("x", util::Json(1).at("key").get<std::string>()); },
         "[json.exception.type_error.304] cannot use at() with number"},
        {"not a std::exception", [] () -> messages::ToolResult { throw 7; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool name in the message and the id in the result both come from the call passed
        // here, not from the work that threw.
        messages::ToolResult result = agent::guard_tool_call(call("edit_file"), c.work);
        expect_error(result, "Tool edit_file failed: " + c.what);
    }
    // A result that is returned normally passes through the guard with its text intact.
    messages::ToolResult fine = agent::guard_tool_call(call("edit_file"), [] { return messages::ToolResult::ok("toolu_42", "done"); });
    EXPECT_TRUE(fine.succeeded());
    EXPECT_EQ(fine.content, "done");
}
