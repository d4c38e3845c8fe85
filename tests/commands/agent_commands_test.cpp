/*
 * Runs the agent commands as the application would, with a scripted model server and a real SQLite
 * store in place, then checks four results against each other: the command's answer, the events
 * sent to the window, the stored messages and the task's status. A test queues model replies on
 * the fake provider, invokes a command, and reads back the recorded requests and the store. The
 * replies must be queued before the command is invoked. SQL triggers and a small disk make store
 * writes fail at chosen points of a run. A last test checks the prompt's section on MCP servers
 * without running a command.
 */
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "agent/agent_loop.h"
#include "agent/env_probe.h"
#include "agent/stop_flag.h"
#include "command_fixture.h"
#include "commands/agent_commands.h"
#include "commands/forwarders.h"
#include "support/fake_provider.h"
#include "support/small_disk.h"

namespace nokrem::commands::test {
namespace {

using nokrem::test::FakeProvider;
using nokrem::test::ScriptedReply;
using util::Json;
namespace wire = nokrem::test::wire;

// The environment section is written once per process; every test sees the same text.
const std::string& environment_section() {
    // The lambda runs at the first call only, so the text is set once and later calls return the
    // same string. Tests can therefore search prompts for it without knowing how the section is
    // laid out.
    static const std::string text = [] {
        agent::set_system_environment("## System Environment\nprobe text for tests");
        return *agent::system_environment();
    }();
    return text;
}

// Gives each test a provider, an empty project folder and a task of its own. The helpers read the
// store and the window directly, so a wrong answer from the command cannot hide what was really
// written or sent.
class AgentCommandTest : public CommandTest {
protected:
    // The order matters: the base set-up comes first because the provider settings, the folder and
    // the task depend on it. The environment text is set before a test can start a run, since the
    // prompt of a task run must contain it.
    void SetUp() override {
        CommandTest::SetUp();
        environment_section();
        use_provider("openai", fake.base_url(), "key", "gpt-4o");
        project = env.root() / "project";
        std::filesystem::create_directories(project);
        task_id = call("create_task", Json{{"title", "t"}, {"description", "d"}})["id"];
    }

    // The request is taken by value, so the caller's object stays as it was. A task_id given by
    // the caller is overwritten, which is why the test with an unknown task calls invoke directly.
    Answer run_task(Json request) {
        request["task_id"] = task_id;
        return invoke("run_task_agent", Json{{"request", request}});
    }

    // Joins role and content, as in "user:hi", so one comparison covers who spoke, what was said
    // and in which order. The result is dereferenced unchecked, so the query has to succeed.
    std::vector<std::string> task_messages() {
        std::vector<std::string> out;
        auto messages = state->db->get_task_messages(task_id);
        for (const auto& m : *messages) out.push_back(m.role + ":" + m.content);
        return out;
    }

    // The first dereference takes the query's result, the second the task found in it, so this is
    // only for a task that exists.
    store::Task task() { return **state->db->get_task(task_id); }

    // Lets a test open a second SQLite connection to the same file, past the store's own class, to
    // drop a trigger or check the file.
    std::filesystem::path store_path() const { return *platform::app_data_dir() / store::DATABASE_FILE_NAME; }

    std::vector<std::string> event_types() {
        std::vector<std::string> types;
        for (const auto& e : window->payloads(AGENT_EVENT)) types.push_back(e["type"]);
        return types;
    }

    // Reads the first message of the body, which is the system message in the chat completions
    // format; a request in another format would need another path. at() throws if fewer requests
    // were made.
    std::string system_prompt_sent(std::size_t request = 0) {
        return fake.requests().at(request).json_body()["messages"][0]["content"];
    }

    FakeProvider fake;
    std::filesystem::path project;
    std::string task_id;
};

// Follows one run through two model calls. The first reply brings a plan, a step start and a file
// to write; the second ends step 3, starts step 4 and asks for no tool, which ends the run.
TEST_F(AgentCommandTest, TaskRunEndToEnd) {
    // The spaces and the line feed around the rule are there to be trimmed: the prompt is expected
    // to hold the bare sentence followed by a single line feed.
    nokrem::test::write_file(project / ".nokremrules", "  Always answer in haiku.  \n");
    // This file is what the project context section recognises as a "Make-based project" further
    // down.
    nokrem::test::write_file(project / "Makefile", "all:\n");
    // A saved MCP server that cannot be reached leaves a status, but no connected one.
    store::MCPServerConfig server{"srv", "Local", "http://127.0.0.1:1/mcp", {}, {}, true, "c", "u"};
    ASSERT_FALSE(state->mcp_manager->connect_server(server));

    const auto out = project / "out.txt";
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse(
        {{"<plan>\n3. Write the file\n4. Report\n</plan>\n[STEP 3 START]"},
         {{"call_1", "write_file", Json{{"path", out.string()}, {"content", "hello"}}, std::nullopt}}})}));
    // The two pieces join to "[STEP 3 DONE] [STEP 4 START] Finished.", the text expected in the
    // store. Step 4 gets no done marker, so it is still running when the task completes.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"[STEP 3 DONE] [STEP 4 START]", " Finished."}, {}})}));

    auto answer = run_task(Json{{"message", "write it"}, {"project_path", project.string()}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Task completed successfully"));
    EXPECT_EQ(nokrem::test::read_file(out), "hello");

    // The prompt sections, in their order.
    const std::string prompt = system_prompt_sent();
    // The searched texts include the line feeds before each heading, so the spacing between
    // sections is checked along with their order.
    const auto mcp = prompt.find("\nMCP (Model Context Protocol) Tools:\n");
    const auto rules = prompt.find("\n\n## Project Rules (.nokremrules)\nAlways answer in haiku.\n");
    const auto environment = prompt.find("\n\n" + environment_section());
    const auto context = prompt.find("\n\n## Project Context (auto-detected)\n");
    ASSERT_NE(mcp, std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("Server 'srv'"), std::string::npos);
    ASSERT_NE(rules, std::string::npos);
    ASSERT_NE(environment, std::string::npos);
    ASSERT_NE(context, std::string::npos);
    EXPECT_LT(mcp, rules);
    EXPECT_LT(rules, environment);
    EXPECT_LT(environment, context);
    // The search starts at the context heading, so a match in an earlier section would not count.
    EXPECT_NE(prompt.find("Make-based project", context), std::string::npos);
    EXPECT_EQ(prompt.back(), ')');  // the context section ends the prompt, without a line feed

    // The model saw the new message once, at the end.
    auto first = fake.requests().at(0).json_body()["messages"];
    // The two are the system prompt and the new message. The message is also stored by the
    // command, so reading the history back must not add it a second time.
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(first.back(), (Json{{"role", "user"}, {"content", "write it"}}));

    // Stored: the user's message and the last text event's content; plan, steps, status.
    EXPECT_EQ(task_messages(),
              (std::vector<std::string>{"user:write it", "assistant:[STEP 3 DONE] [STEP 4 START] Finished."}));
    auto stored = task();
    EXPECT_EQ(stored.status, "completed");
    ASSERT_TRUE(stored.plan);
    ASSERT_EQ(stored.plan->size(), 2u);
    // The plan is numbered from 3, so entry 0 is step 3 and entry 1 is step 4. An index used in
    // place of the step number would mark the wrong entry or none.
    EXPECT_EQ(stored.plan->at(0).status, "completed");
    EXPECT_EQ(stored.plan->at(1).status, "running");
    // The second reply thus yields start 4 and then done 3, and the later of the two leaves 3 here
    // even though step 4 is the one running.
    EXPECT_EQ(stored.current_step, 3);  // a reply sends its starts before its dones

    auto types = event_types();
    const std::vector<std::string> tail = {"plan", "step_start", "text", "tool_start", "tool_end", "turn_complete"};
    auto first_plan = std::find(types.begin(), types.end(), "plan");
    ASSERT_NE(first_plan, types.end());
    // Compares six events from the first plan event on, so what was sent before the plan is left
    // open. The order shows that the plan and the step start are reported before the reply's text
    // and before its tool runs.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), first_plan));
    EXPECT_EQ(types.back(), "done");
    auto texts = window->payloads(AGENT_EVENT);
    std::string last_text;
    // Each text event overwrites the one before, so the loop ends with the last. The stored answer
    // must be that event's content, not all texts of the run joined together.
    for (const auto& e : texts)
        if (e["type"] == "text") last_text = e["content"];
    EXPECT_EQ("assistant:" + last_text, task_messages().back());
}

TEST_F(AgentCommandTest, MissingKeyOrTaskStoresNothing) {
    use_provider("openai", fake.base_url(), "");
    EXPECT_EQ(run_task(Json{{"message", "hi"}}).value, message("API key not configured"));
    EXPECT_TRUE(task_messages().empty());
    // "planning" is the status of a task that no run has touched, so the refusal came before the
    // status was changed.
    EXPECT_EQ(task().status, "planning");
    EXPECT_TRUE(window->events().empty());

    use_provider("openai", fake.base_url());
    // With a key present the run gets as far as the store, whose foreign key refuses the unknown
    // task. The request count below shows that the model was not asked.
    auto unknown = invoke("run_task_agent", Json{{"request", Json{{"task_id", "nope"}, {"message", "hi"}}}});
    EXPECT_EQ(unknown.value, message("SQLite error: FOREIGN KEY constraint failed"));
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(AgentCommandTest, ProvidersThatNeedNoKeyRun) {
    // Both are sent an empty key and answered in the chat completions format. They share one task,
    // so the second run continues a task the first has completed.
    for (const char* provider : {"ollama", "custom"}) {
        SCOPED_TRACE(provider);
        use_provider(provider, fake.base_url(), "");
        fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"fine"}, {}})}));
        auto answer = run_task(Json{{"message", "hi"}});
        EXPECT_TRUE(answer.ok) << answer.value.dump();
    }
}

TEST_F(AgentCommandTest, TurnLimitZeroStoresTheNoticeAndCompletes) {
    // No reply is queued because none is needed: the limit is reached before the first model call.
    // The notice takes the place of the model's text and is stored as the assistant's message, and
    // the task still counts as completed.
    auto answer = run_task(Json{{"message", "hi"}, {"max_turns", 0}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_EQ(task_messages().back(), "assistant:" + fmt::format(fmt::runtime(agent::TURN_LIMIT_NOTICE), 0));
    EXPECT_EQ(task().status, "completed");
}

TEST_F(AgentCommandTest, AFailedRunMarksTheTaskFailedAndRejectsWithTheLoopsText) {
    // A refused key is not tried again, so the test does not wait between attempts.
    fake.enqueue(ScriptedReply::json(401, R"({"error":{"code":"invalid_api_key"}})"));
    auto answer = run_task(Json{{"message", "hi"}});
    ASSERT_FALSE(answer.ok);
    auto events = window->payloads(AGENT_EVENT);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["type"], "error");
    // The answer and the last event must carry the same text, so the window and the caller cannot
    // report different reasons for one failure.
    EXPECT_EQ(answer.value, message(events.back()["message"]));
    EXPECT_EQ(events.back()["message"], "Invalid or missing API key. Please check your key in Settings.");
    EXPECT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(task_messages(), std::vector<std::string>{"user:hi"});  // no text arrived: nothing else stored
    EXPECT_EQ(task().status, "failed");
}

// Each case installs a trigger that refuses one kind of write and then makes the same two-reply
// run. The later the refused write, the more of the run is left behind: more requests, more
// messages, and a different last event.
TEST_F(AgentCommandTest, AStoreWriteThatFailsFailsTheRunWithTheStoresText) {
    struct Case {
        std::string refused;  // the trigger's name, which SQLite gives as its message
        // The timing, table and condition of the trigger, put into the SQL as they stand.
        std::string when;
        // Model calls made before the run stopped. Two also means that the tool ran, since the
        // second call carries its result.
        std::size_t requests;
        // What the task holds afterwards: messages stored before the refused write stay.
        std::vector<std::string> messages;
        // Empty if the run failed before it sent an event.
        std::string last_event;
    };
    const auto written = project / "written.txt";
    const std::string plan_reply = "<plan>\n1. Write\n</plan>";
    for (const auto& c : std::initializer_list<Case>{
             // Before the loop: no model call at all.
             {"running_refused", "BEFORE UPDATE OF status ON tasks WHEN NEW.status = 'running'", 0, {"user:go"}, ""},
             // The forwarder's write: the run stops before the tool that came with the plan.
             {"plan_refused", "BEFORE UPDATE OF plan ON tasks", 1, {"user:go", "assistant:" + plan_reply}, "error"},
             // The command's own writes after the loop, which itself ended well.
             {"assistant_refused", "BEFORE INSERT ON task_messages WHEN NEW.role = 'assistant'", 2, {"user:go"}, "done"},
             {"completed_refused", "BEFORE UPDATE OF status ON tasks WHEN NEW.status = 'completed'", 2,
              {"user:go", "assistant:Finished."}, "done"},
         }) {
        SCOPED_TRACE(c.refused);
        // A file left by an earlier case would look as if this case's tool had run.
        std::filesystem::remove(written);
        // The new window and the new task below keep the events, messages and status of one case
        // out of the next.
        window = std::make_shared<nokrem::test::RecordingWindow>();
        task_id = call("create_task", Json{{"title", "t"}, {"description", "d"}})["id"];
        // A provider for each case: where the run stops early, the replies it did not use go away
        // with the provider instead of answering the next case.
        FakeProvider own;
        use_provider("openai", own.base_url(), "key", "gpt-4o");
        own.enqueue(ScriptedReply::sse({wire::openai_chat_sse(
            {{plan_reply}, {{"call_1", "write_file", Json{{"path", written.string()}, {"content", "x"}}, std::nullopt}}})}));
        own.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"Finished."}, {}})}));
        // Installed last, so creating the task and saving the settings cannot meet it; only the
        // run's own writes can.
        refuse(c.refused, c.when);

        auto answer = run_task(Json{{"message", "go"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, message("SQLite error: " + c.refused));
        EXPECT_EQ(own.request_count(), c.requests);
        EXPECT_EQ(std::filesystem::exists(written), c.requests == 2);
        EXPECT_EQ(task_messages(), c.messages);
        EXPECT_EQ(task().status, "failed");  // each refusal leaves the "failed" write allowed
        auto events = window->payloads(AGENT_EVENT);
        // back() may not be called on an empty list, so a run without events is compared as the
        // empty string.
        EXPECT_EQ(events.empty() ? "" : events.back()["type"].get<std::string>(), c.last_event);
        // In the "done" cases the loop had already reported its end, so the store's text reaches
        // the caller through the answer alone.
        if (c.last_event == "error") {
            EXPECT_EQ(events.back()["message"], "SQLite error: " + c.refused);
        }
        // The store lives on through the loop, so a trigger left in place would also refuse writes
        // in the cases that follow.
        SQLite::Database(store_path().string(), SQLite::OPEN_READWRITE).exec("DROP TRIGGER " + c.refused);
    }
}

// The store's folder on a small disk of its own, which fills up during the run.
class FullDiskTaskRun : public AgentCommandTest {
protected:
    // The disk has to be in place before the base set-up, which already creates a task and so
    // writes to the store in that folder.
    void SetUp() override {
        disk = std::make_unique<nokrem::test::SmallDisk>(env.data());
        AgentCommandTest::SetUp();
    }
    // The state holds the open database, so it is released before the disk on which the database
    // lies. The test may have released it already; resetting it twice does no harm.
    void TearDown() override {
        AgentCommandTest::TearDown();
        state.reset();
        disk.reset();
    }

    // A pointer, because the disk can only be made in SetUp, once the data folder is known.
    std::unique_ptr<nokrem::test::SmallDisk> disk;
};

TEST_F(FullDiskTaskRun, ReportsTheStoresErrorStopsTheRunAndLosesNothingStored) {
    if (!disk->mounted()) std::cerr << "no tmpfs here: the disk fills through a file-size limit\n";
    // The first run is kept whole; the second fills the disk once its own message
    // and status are stored, while its model call is on the wire.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"First answer."}, {}})}));
    // This is request 1. The observer is set only after it, so the count it looks for, 2, is the
    // model call of the second run.
    ASSERT_TRUE(run_task(Json{{"message", "first"}}).ok);
    fake.set_request_observer([&](const nokrem::test::RecordedRequest&) {
        if (fake.request_count() == 2) disk->fill();
    });
    const auto written = project / "written.txt";
    // Storing the plan is the first write to meet the full disk. The run must stop there, before
    // the write_file call of the same reply, so the file must not appear.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse(
        {{"<plan>\n1. Write\n</plan>"},
         {{"call_1", "write_file", Json{{"path", written.string()}, {"content", "x"}}, std::nullopt}}})}));
    // Would answer a third call if the run went on, so that the request count shows the mistake.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"never asked"}, {}})}));

    auto answer = run_task(Json{{"message", "second"}});
    EXPECT_FALSE(answer.ok);
    // The expected text comes from the disk helper because it depends on how the disk was filled:
    // a full tmpfs or a file-size limit.
    EXPECT_EQ(answer.value, message(disk->store_error()));
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_FALSE(std::filesystem::exists(written));
    auto events = window->payloads(AGENT_EVENT);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Json{{"type", "error"}, {"message", disk->store_error()}}));

    // Still full: the next run cannot even store its message, and says so.
    EXPECT_EQ(run_task(Json{{"message", "third"}}).value, message(disk->store_error()));
    // The user's message is stored before the model is asked, so a run that cannot store it makes
    // no request.
    EXPECT_EQ(fake.request_count(), 2u);

    // With room again, a new connection finds everything stored before the disk
    // filled, and a file that is whole.
    disk->make_room();
    // Drops the old connection first, so what is read next comes from the file and not from
    // anything the old connection still held.
    state.reset();
    auto reopened = store::Database::open();
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    auto messages = (*reopened)->get_task_messages(task_id);
    ASSERT_TRUE(messages);
    std::vector<std::string> kept;
    for (const auto& m : *messages) kept.push_back(m.role + ":" + m.content);
    // The plan reply of the second run and the whole third run are absent, since both came after
    // the disk was full.
    EXPECT_EQ(kept, (std::vector<std::string>{"user:first", "assistant:First answer.", "user:second"}));
    // The status could not be written either; it stays as the run left it.
    EXPECT_EQ((*(*reopened)->get_task(task_id))->status, "running");
    // A separate read-only connection, so the check itself cannot change the file. SQLite answers
    // with the single row "ok" when it finds no damage.
    SQLite::Database check(store_path().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

TEST_F(AgentCommandTest, CancelStopsTheRunAtItsNextTurn) {
    // The cancel arrives while the first model call is on the wire; the turn still
    // finishes (its tool runs), and the run stops at the top of the next turn.
    fake.set_request_observer([this](const nokrem::test::RecordedRequest&) {
        // Sent through the dispatcher like any other command, with its answer ignored, while
        // run_task_agent is still waiting for the model's reply.
        invoke_dispatcher(state, window, "cancel_agent", Json::object(), [](bool, util::OrderedJson) {});
    });
    // The only reply queued. The tool's result would normally lead to a second call, so a request
    // count of 1 shows that the stop came first.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse(
        {{"Listing."}, {{"call_1", "list_dir", Json{{"path", project.string()}}, std::nullopt}}})}));
    agent::STOP_REQUESTED = true;  // a cancel before the run is discarded when it starts

    auto answer = run_task(Json{{"message", "look around"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Task completed successfully"));
    EXPECT_EQ(fake.request_count(), 1u);
    // The notice is sent as a text event, so it is the last text of the run and is stored in place
    // of "Listing.".
    EXPECT_EQ(task_messages().back(), "assistant:" + std::string(agent::STOP_NOTICE));
    EXPECT_EQ(task().status, "completed");
    // The flag is down again after the run, so the cancel is used up by the run it was meant for.
    EXPECT_FALSE(agent::STOP_REQUESTED.load());
    auto types = event_types();
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[types.size() - 2], "text");
    EXPECT_EQ(types.back(), "done");
}

// run_agent has no task: it leaves the fixture's task without messages. It also builds a shorter
// prompt than a task run does.
TEST_F(AgentCommandTest, StatelessRunReplacesThePromptAndStoresNothing) {
    nokrem::test::write_file(project / ".nokremrules", "Rule one.");
    nokrem::test::write_file(project / "Makefile", "all:\n");
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"ok"}, {}})}));
    auto answer = invoke("run_agent", Json{{"request", Json{{"message", "hi"},
                                                             {"system_prompt", "Custom."},
                                                             {"project_path", project.string()}}}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Agent completed successfully"));
    // The whole prompt is compared, so neither the environment nor the context for the Makefile
    // may be in it. The project rules are still added after the custom text.
    EXPECT_EQ(system_prompt_sent(), "Custom.\n\n## Project Rules (.nokremrules)\nRule one.\n");
    EXPECT_EQ(fake.requests().at(0).json_body()["messages"].size(), 2u);
    EXPECT_TRUE(task_messages().empty());
    EXPECT_EQ(event_types().back(), "done");

    // Without a prompt of its own: the default prompt, no environment, no project context.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"ok"}, {}})}));
    ASSERT_TRUE(invoke("run_agent", Json{{"request", Json{{"message", "hi"}, {"project_path", project.string()}}}}).ok);
    // Index 1 is the second request this provider received; the first belongs to the run with the
    // custom prompt.
    const std::string prompt = system_prompt_sent(1);
    EXPECT_EQ(prompt.find(environment_section()), std::string::npos);
    EXPECT_EQ(prompt.find("## Project Context"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("\n\n## Project Rules (.nokremrules)\nRule one.\n"));

    use_provider("openai", fake.base_url(), "");
    EXPECT_EQ(invoke("run_agent", Json{{"request", Json{{"message", "hi"}}}}).value, message("API key not configured"));
}

TEST(McpToolsSection, ListsConnectedServersOnly) {
    // With no servers there is no heading either. One known server is enough to bring the heading,
    // even if it failed to connect, as the next check shows.
    EXPECT_EQ(mcp_tools_section({}), "");
    mcp::McpServerStatus connected{"docs", "Docs", mcp::McpStatus::Connected,
                                   {{"docs", "search", "Find pages", Json::object()}, {"docs", "get", "", Json::object()}},
                                   std::nullopt};
    // Connected but without tools: it still gets its line in the section, with nothing listed
    // below.
    mcp::McpServerStatus empty{"bare", "Bare", mcp::McpStatus::Connected, {}, std::nullopt};
    mcp::McpServerStatus failing{"bad", "Bad", mcp::McpStatus::Error, {}, "Connection failed: x"};
    EXPECT_EQ(mcp_tools_section({failing}), "\nMCP (Model Context Protocol) Tools:\n");
    // The order of the input is kept and the failing server is skipped. Tools are addressed by the
    // server's id, not its display name: "search" on "docs" becomes "docs:search". An empty
    // description leaves two spaces before the bracket.
    EXPECT_EQ(mcp_tools_section({connected, failing, empty}),
              "\nMCP (Model Context Protocol) Tools:\n"
              "Server 'docs' is connected with tools:\n"
              "  - search: Find pages (use format: docs:search)\n"
              "  - get:  (use format: docs:get)\n"
              "Server 'bare' is connected with tools:\n");
}

}  // namespace
}  // namespace nokrem::commands::test
