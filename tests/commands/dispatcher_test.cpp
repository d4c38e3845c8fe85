/*
 * Sends commands by name through the fixture and checks the kind of answer that comes back. A name
 * outside the table is not handled, a bad argument is refused with a plain string, and a failure
 * inside the command's body is an object holding a message. Several tests then look behind the
 * reply, through state->db, the recording window or a second SQLite connection to the store's
 * file. The stop flag agent::STOP_REQUESTED lives outside the fixture, so tests that run
 * cancel_agent put it back to false themselves.
 */
#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "agent/stop_flag.h"
#include "command_fixture.h"
#include "platform/paths.h"
#include "store/app_log.h"

namespace nokrem::commands::test {
namespace {

using util::Json;

// The lookup takes a name exactly as written: near misses in case, number or surrounding spaces,
// and the empty name, all fall outside the table.
TEST_F(CommandTest, NamesOutsideTheTableAreNotHandledAndNothingRuns) {
    for (const char* name : {"get_tasks", "Get_task", "GET_TASK", "list_task", "", " list_tasks", "create_task "}) {
        SCOPED_TRACE(name);
        // These are the title and description that create_task takes, so if "create_task " were
        // trimmed and run, a task would turn up in the list checked after the loop.
        auto answer = invoke(name, Json{{"title", "t"}, {"description", "d"}});
        EXPECT_FALSE(answer.handled);
    }
    EXPECT_TRUE(state->db->list_tasks()->empty());
}

TEST_F(CommandTest, EveryCommandOfTheTableIsHandled) {
    // With no arguments every command either runs or refuses an argument; none is
    // unknown. (test_connection would reach for the network, so it is left out.)
    for (const char* name :
         {"get_task", "list_tasks", "create_task", "delete_task", "get_task_messages", "run_task_agent", "run_agent",
          "cancel_agent", "list_conversations", "create_conversation", "update_conversation_title",
          "delete_conversation", "get_messages", "add_message", "send_chat_message", "send_chat_with_tools",
          "get_settings", "save_settings", "get_onboarded", "set_onboarded", "list_mcp_servers", "save_mcp_server",
          "delete_mcp_server", "connect_mcp_server", "disconnect_mcp_server", "get_mcp_server_statuses",
          "execute_mcp_tool", "get_skills_list", "open_path_dialog", "read_file_as_base64", "get_platform",
          "get_app_log", "clear_app_log"}) {
        SCOPED_TRACE(name);
        // invoke blocks until the reply arrives, so this also needs each command to answer. One
        // that was handled but stayed silent would hang the test here instead of failing it.
        EXPECT_TRUE(invoke(name).handled);
    }
    // cancel_agent is in the list above and raises this flag. Left set, it would still be raised
    // for whatever runs next in the same process.
    agent::STOP_REQUESTED = false;
}

// Arguments are checked in turn and the first bad one is reported: add_message with a numeric role
// and no content complains about the role. The refusal is a bare JSON string, which sets it apart
// from the {"message": ...} object of a failing body.
TEST_F(CommandTest, ArgumentsThatCannotBeTakenAreRefusedWithThePlainString) {
    struct Case {
        const char* command;
        Json args;
        std::string want;
    };
    // Key and command each appear twice, so the placeholders are numbered. For id and get_task it
    // reads: invalid args `id` for command `get_task`: command get_task missing required key id.
    const std::string missing = "invalid args `{0}` for command `{1}`: command {1} missing required key {0}";
    auto missing_key = [&](const std::string& key, const std::string& command) {
        // The pattern is a run-time string, which fmt accepts only through fmt::runtime.
        return fmt::format(fmt::runtime(missing), key, command);
    };
    // Top-level keys are in camel case, so task_id counts as a missing taskId, while fields inside
    // request and call are in snake case. A key that is present but null is a type error, not a
    // missing key. A request given as a string of JSON text is refused as a string and is not
    // parsed.
    const std::vector<Case> cases = {
        {"get_task", Json::object(), missing_key("id", "get_task")},
        {"get_task", Json{{"id", 5}},
         "invalid args `id` for command `get_task`: invalid type: integer `5`, expected a string"},
        {"get_task", Json{{"id", nullptr}},
         "invalid args `id` for command `get_task`: invalid type: null, expected a string"},
        {"get_task_messages", Json{{"task_id", "x"}}, missing_key("taskId", "get_task_messages")},
        {"add_message", Json{{"role", "user"}, {"content", "c"}}, missing_key("conversationId", "add_message")},
        {"add_message", Json{{"conversationId", "c"}, {"role", 1}},
         "invalid args `role` for command `add_message`: invalid type: integer `1`, expected a string"},
        {"create_task", Json{{"title", "t"}, {"description", "d"}, {"projectPath", 3}},
         "invalid args `projectPath` for command `create_task`: invalid type: integer `3`, expected a string"},
        {"open_path_dialog", Json{{"pickDir", false}}, missing_key("filterImages", "open_path_dialog")},
        {"open_path_dialog", Json{{"pickDir", 0}, {"filterImages", false}},
         "invalid args `pickDir` for command `open_path_dialog`: invalid type: integer `0`, expected a boolean"},
        {"run_task_agent", Json{{"request", Json{{"taskId", "t"}, {"message", "m"}}}},
         "invalid args `request` for command `run_task_agent`: missing field `task_id`"},
        {"run_task_agent", Json{{"request", "{\"task_id\":\"t\"}"}},
         "invalid args `request` for command `run_task_agent`: invalid type: string \"{\\\"task_id\\\":\\\"t\\\"}\", "
         "expected struct TaskAgentRequest"},
        {"save_settings", Json::object(), missing_key("settings", "save_settings")},
        {"execute_mcp_tool", Json{{"call", Json{{"server_id", "s"}, {"tool_name", "t"}}}},
         "invalid args `call` for command `execute_mcp_tool`: missing field `parameters`"},
    };
    for (const auto& c : cases) {
        // The parentheses build a std::string first; without them the expression would try to add
        // two char pointers.
        SCOPED_TRACE(c.command + (" " + c.args.dump()));
        auto answer = invoke(c.command, c.args);
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(c.want));
    }
    // Nothing ran: no message, no task, no picker.
    EXPECT_TRUE(state->db->list_tasks()->empty());
    EXPECT_TRUE(window->picks().empty());
    EXPECT_TRUE(window->events().empty());
}

// Both values fit a double but lie far beyond the largest float, about 3.4e38, so narrowing them
// would not give a finite number. The other fields are acceptable, which leaves the temperature as
// the one reason to refuse.
TEST_F(CommandTest, TemperatureBeyondTheF32RangeIsRefusedAndNothingIsStored) {
    for (double temperature : {1e300, -1e300}) {
        SCOPED_TRACE(temperature);
        Json settings{{"api_key", "k"}, {"model", "gpt-4o"}, {"base_url", "http://x"}, {"max_tokens", 100},
                      {"temperature", temperature}};
        auto answer = invoke("save_settings", Json{{"settings", settings}});
        ASSERT_TRUE(answer.handled);
        EXPECT_FALSE(answer.ok);
        // The expected text formats the double with fmt as well, so 1e300 is expected as 1e+300.
        EXPECT_EQ(answer.value, Json(fmt::format("invalid args `settings` for command `save_settings`: invalid value: "
                                                 "floating point `{}`, expected a finite f32",
                                                 temperature)));
    }
    // The rows are counted directly because get_settings answers with defaults even when the table
    // is empty, as the next checks show, and so could not reveal a partly stored save.
    SQLite::Database db((*platform::app_data_dir() / "tarvelon-nokrem.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM settings").getInt(), 0);
    auto loaded = call("get_settings");
    EXPECT_EQ(loaded["model"], "tarvelon-ai");
    // The default comes back as the double 0.3, not as a float widened to 0.30000001.
    EXPECT_EQ(loaded["temperature"], Json(0.3));
}

TEST_F(CommandTest, ABodyFailureIsAnObjectWithOnlyAMessage) {
    // The connection is a temporary that closes at the end of this statement, so it holds nothing
    // open when the command runs.
    SQLite::Database(( *platform::app_data_dir() / "tarvelon-nokrem.db").string(), SQLite::OPEN_READWRITE)
        .exec("DROP TABLE settings");
    auto answer = invoke("get_settings");
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_object());
    EXPECT_EQ(answer.value.size(), 1u);
    EXPECT_EQ(answer.value, message("SQLite error: no such table: settings"));

    // The onboarding flag reads false instead of failing, and setting it still answers null.
    EXPECT_EQ(call("set_onboarded"), Json(nullptr));
    // Reading false here shows that the null answered just above did not mean the flag was stored.
    EXPECT_EQ(call("get_onboarded"), Json(false));
}

// With no row stored the flag is false. The stored text is compared exactly, case included, so
// TRUE does not count.
TEST_F(CommandTest, OnboardedFlagReadsTrueOnlyForTrueOrOne) {
    EXPECT_EQ(call("get_onboarded"), Json(false));
    EXPECT_EQ(call("set_onboarded", Json{{"ignored", 1}}), Json(nullptr));
    EXPECT_EQ(call("get_onboarded"), Json(true));
    SQLite::Database db((*platform::app_data_dir() / "tarvelon-nokrem.db").string(), SQLite::OPEN_READWRITE);
    // set_onboarded has to run first, because UPDATE changes nothing unless the row exists. The
    // list ends on a true value after two false ones, so a flag that stuck at false would be
    // noticed.
    for (auto [stored, want] : std::initializer_list<std::pair<const char*, bool>>{{"1", true}, {"TRUE", false},
                                                                                   {"yes", false}, {"true", true}}) {
        SCOPED_TRACE(stored);
        db.exec(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'onboarded'", stored));
        EXPECT_EQ(call("get_onboarded"), Json(want));
    }
}

TEST_F(CommandTest, SingleStepCommandsAnswerWithoutArguments) {
    EXPECT_EQ(call("get_platform", Json{{"anything", true}}), Json("linux"));

    // Cleared beforehand, so that a true value afterwards can come only from cancel_agent.
    agent::STOP_REQUESTED = false;
    EXPECT_EQ(call("cancel_agent"), Json(nullptr));
    EXPECT_TRUE(agent::STOP_REQUESTED.load());
    agent::STOP_REQUESTED = false;

    EXPECT_EQ(call("get_app_log"), Json(""));
    // Clearing a log that has no entries yet succeeds too.
    EXPECT_EQ(call("clear_app_log"), Json(nullptr));
    store::write_app_log("first");
    store::write_app_log("second");
    auto log = call("get_app_log").get<std::string>();
    EXPECT_NE(log.find("second"), std::string::npos);
    EXPECT_LT(log.find("second"), log.find("first"));  // newest first
    EXPECT_EQ(call("clear_app_log"), Json(nullptr));
    EXPECT_EQ(call("get_app_log"), Json(""));

    auto skills = call("get_skills_list");
    ASSERT_TRUE(skills.is_array());
    ASSERT_FALSE(skills.empty());
    for (const auto& skill : skills) {
        // Two keys exactly: a field added to the skill reply makes this fail.
        EXPECT_EQ(skill.size(), 2u);
        EXPECT_TRUE(skill["name"].is_string());
        EXPECT_TRUE(skill["description"].is_string());
    }
}

TEST_F(CommandTest, AsynchronousCommandsReplyFromAnotherThreadOnce) {
    // save_settings runs as a task of its own; its reply still arrives exactly once.
    store::Settings settings;
    settings.model = "gpt-4o";
    settings.provider = "";
    // The temperature is an integer here and still accepted; it reads back as 1.0. No provider is
    // given at all.
    Json args{{"settings", Json{{"api_key", "k"}, {"model", "gpt-4o"}, {"base_url", "http://x"},
                                {"max_tokens", 100}, {"temperature", 1}}}};
    // call waits for the reply, so the settings are already stored when get_settings runs.
    EXPECT_EQ(call("save_settings", args), Json(nullptr));
    auto loaded = call("get_settings");
    EXPECT_EQ(loaded["model"], "gpt-4o");
    EXPECT_EQ(loaded["provider"], "openai");  // an empty provider is resolved when stored
    EXPECT_EQ(loaded["max_tokens"], 100);
    EXPECT_EQ(loaded["temperature"], 1.0);
    // A setting that was not given is left out of the reply altogether, not sent as null.
    EXPECT_FALSE(loaded.contains("openai_organization"));
}

}  // namespace
}  // namespace nokrem::commands::test
