/*
 * Runs the commands for settings, tasks, conversations, messages and MCP servers against a real
 * SQLite database and checks the JSON they answer with. Tests typically write through one command
 * and read back through another, which covers argument reading, the store and the reply together.
 * They use call where success is expected and invoke where an error or the raw reply text matters.
 * Store failures are provoked with a missing parent row or by dropping a table, and the drop comes
 * at the end of its test because nothing can use that table afterwards.
 */
#include <SQLiteCpp/Database.h>

#include "command_fixture.h"
#include "platform/paths.h"
#include "support/locale_scope.h"

namespace nokrem::commands::test {
namespace {

using util::Json;

// Accepts only the lowercase 36-character form: dashes at 8, 13, 18 and 23, hex digits elsewhere,
// and the version digit 4 at index 14.
bool is_uuid_v4(const std::string& id) {
    if (id.size() != 36 || id[14] != '4') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The conditional binds more loosely than ||, so both character tests belong to the
        // non-dash branch. isupper is reached only for a hex digit, while the cast keeps a
        // negative char out of isxdigit.
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i])) || std::isupper(id[i]))
            return false;
    }
    return true;
}

TEST_F(CommandTest, SavedTemperatureReadsBackUnchangedInEveryLocale) {
    // The settings view saves back what it read, so a misread value would overwrite
    // the user's own at the next save. 0.7 is the old default, which loads as 0.3.
    struct Case { double sent; const char* written; };
    // A locale with a decimal comma could write 1.5 as "1,5" or stop reading at the point, so the
    // whole round trip is repeated under each one.
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        nokrem::test::LocaleScope scope(locale);
        for (auto [sent, written] : std::initializer_list<Case>{{1.5, "1.5"}, {0.25, "0.25"}, {0.7, "0.3"}}) {
            SCOPED_TRACE(written);
            Json settings{{"api_key", "k"}, {"model", "tarvelon-ai"}, {"base_url", "http://x"},
                          {"max_tokens", 100}, {"temperature", sent}};
            // The second pass saves what the first one loaded. For 0.7, the first pass reads back
            // 0.3 and the second must save and read 0.3 again without drifting.
            for (int save = 0; save < 2; ++save) {
                EXPECT_EQ(call("save_settings", Json{{"settings", settings}}), Json(nullptr));
                auto loaded = invoke("get_settings");
                // Searches the raw reply, because parsing would hide how the number was written.
                // The trailing comma keeps "0.3" from matching a longer number such as 0.30000001.
                EXPECT_NE(loaded.text.find(std::string("\"temperature\":") + written + ","), std::string::npos)
                    << loaded.text;
                settings = loaded.value;
            }
        }
    }
}

TEST_F(CommandTest, EmptyStoreListsNothing) {
    for (const char* name : {"list_tasks", "list_conversations", "list_mcp_servers"}) EXPECT_EQ(call(name), Json::array());
    // Unknown identifiers are not errors: the list commands answer with an empty array and
    // get_task with null.
    EXPECT_EQ(call("get_task_messages", Json{{"taskId", "x"}}), Json::array());
    EXPECT_EQ(call("get_messages", Json{{"conversationId", "x"}}), Json::array());
    EXPECT_EQ(call("get_task", Json{{"id", "x"}}), Json(nullptr));
}

TEST_F(CommandTest, CreateTaskMakesAFreshIdentifierAndTheStoredRecord) {
    // Empty strings are valid values, the unknown argument "foo" is ignored, and the omitted
    // projectPath is stored as null.
    auto first = call("create_task", Json{{"title", ""}, {"description", ""}, {"foo", 1}});
    EXPECT_TRUE(is_uuid_v4(first["id"].get<std::string>())) << first["id"];
    EXPECT_EQ(first["title"], "");
    EXPECT_EQ(first["status"], "planning");
    EXPECT_EQ(first["current_step"], 0);
    EXPECT_TRUE(first["plan"].is_null());
    EXPECT_TRUE(first["project_path"].is_null());
    EXPECT_EQ(first["created_at"], first["updated_at"]);

    auto second = call("create_task", Json{{"title", ""}, {"description", "d"}, {"projectPath", nullptr}});
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_TRUE(second["project_path"].is_null());
    auto third = call("create_task", Json{{"title", "t"}, {"description", "d"}, {"projectPath", "/p,/q"}});
    EXPECT_EQ(third["project_path"], "/p,/q");

    // The record read back must equal the creation reply field for field, so the reply cannot
    // differ from what was stored.
    EXPECT_EQ(call("get_task", Json{{"id", third["id"]}}), third);
    EXPECT_EQ(call("list_tasks").size(), 3u);
    EXPECT_EQ(call("delete_task", Json{{"id", third["id"]}}), Json(nullptr));
    // Deleting an unknown task succeeds and removes nothing, so the count goes from 3 to 2 and no
    // lower.
    EXPECT_EQ(call("delete_task", Json{{"id", "no such task"}}), Json(nullptr));
    EXPECT_EQ(call("list_tasks").size(), 2u);
}

TEST_F(CommandTest, ConversationsAndMessagesPassThrough) {
    auto older = call("create_conversation", Json{{"title", "older"}});
    auto newer = call("create_conversation", Json{{"title", "newer"}});
    EXPECT_TRUE(is_uuid_v4(older["id"].get<std::string>()));

    auto added = call("add_message", Json{{"conversationId", older["id"]}, {"role", "system"}, {"content", "hi"}});
    EXPECT_TRUE(is_uuid_v4(added["id"].get<std::string>()));
    EXPECT_EQ(added["role"], "system");
    EXPECT_EQ(call("list_conversations")[0]["id"], older["id"]);  // touched last, listed first
    EXPECT_EQ(call("get_messages", Json{{"conversationId", older["id"]}}), Json::array({added}));

    // Messages need an existing conversation; the foreign key enforces this, and its error text
    // reaches the caller.
    auto orphan = invoke("add_message", Json{{"conversationId", "nope"}, {"role", "user"}, {"content", "x"}});
    EXPECT_FALSE(orphan.ok);
    EXPECT_EQ(orphan.value, message("SQLite error: FOREIGN KEY constraint failed"));

    // Renaming an unknown conversation succeeds without creating one, so there are still two.
    EXPECT_EQ(call("update_conversation_title", Json{{"id", "nope"}, {"title", "x"}}), Json(nullptr));
    EXPECT_EQ(call("list_conversations").size(), 2u);
    EXPECT_EQ(call("update_conversation_title", Json{{"id", newer["id"]}, {"title", "renamed"}}), Json(nullptr));
    // Renaming counts as a touch too: it moves this conversation back ahead of the one that
    // add_message had put first.
    EXPECT_EQ(call("list_conversations")[0]["title"], "renamed");
    EXPECT_EQ(call("delete_conversation", Json{{"id", older["id"]}}), Json(nullptr));
    // Deleting a conversation takes its messages with it.
    EXPECT_EQ(call("get_messages", Json{{"conversationId", older["id"]}}), Json::array());
}

TEST_F(CommandTest, McpServerEntriesAreStoredAsSentWithPrefixedFailures) {
    // The timestamps are plain words, which shows that they are stored as sent and not parsed or
    // replaced by the clock.
    Json config{{"id", "srv"},         {"name", "First"},      {"server_url", "http://x"}, {"oauth_client_id", nullptr},
                {"enabled", false},    {"created_at", "then"}, {"updated_at", "now"}};
    EXPECT_EQ(call("save_mcp_server", Json{{"config", config}}), Json(nullptr));
    // Saving again under the same id replaces the entry, so the list holds one server with the new
    // name.
    config["name"] = "Second";
    EXPECT_EQ(call("save_mcp_server", Json{{"config", config}}), Json(nullptr));
    auto listed = call("list_mcp_servers");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Second");
    EXPECT_EQ(listed[0]["created_at"], "then");
    EXPECT_EQ(call("delete_mcp_server", Json{{"id", "none"}}), Json(nullptr));
    EXPECT_EQ(call("delete_mcp_server", Json{{"id", "srv"}}), Json(nullptr));

    // Dropping the table through a second connection makes all three commands fail with the same
    // SQLite error, leaving the prefix to tell which operation failed.
    SQLite::Database((*platform::app_data_dir() / "tarvelon-nokrem.db").string(), SQLite::OPEN_READWRITE)
        .exec("DROP TABLE mcp_servers");
    EXPECT_EQ(invoke("list_mcp_servers").value, message("Failed to get MCP servers: SQLite error: no such table: mcp_servers"));
    EXPECT_EQ(invoke("save_mcp_server", Json{{"config", config}}).value,
              message("Failed to save MCP server: SQLite error: no such table: mcp_servers"));
    EXPECT_EQ(invoke("delete_mcp_server", Json{{"id", "srv"}}).value,
              message("Failed to delete MCP server: SQLite error: no such table: mcp_servers"));
}

TEST_F(CommandTest, McpCommandsGoThroughTheManager) {
    EXPECT_EQ(call("get_mcp_server_statuses"), Json::array());
    EXPECT_EQ(invoke("connect_mcp_server", Json{{"id", "missing"}}).value, message("MCP server not found"));
    // A tool failure travels inside a successful answer, with success false and a null result,
    // whereas connecting to an unknown server fails the command itself.
    auto result = call("execute_mcp_tool", Json{{"call", Json{{"server_id", "s"}, {"tool_name", "t"}, {"parameters", nullptr}}}});
    EXPECT_EQ(result["success"], false);
    EXPECT_TRUE(result["result"].is_null());
    EXPECT_EQ(result["error"], "Server s not connected");
}

}  // namespace
}  // namespace nokrem::commands::test
