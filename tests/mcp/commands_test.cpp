// The MCP command bodies over a real store in a temporary data folder.

#include "mcp/commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "mcp/scripted_server.h"
#include "support/fake_web.h"
#include "support/temp_env.h"

namespace nokrem::mcp {
namespace {

using test::FakeMcp;
using test::FakeMcpReply;
using test::scripted;

// Gives each test its own data folder, an open store with the MCP tables and a fresh manager. The
// commands take the store and the manager separately, so a test can look at what each of them
// holds after a call.
class McpCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::Database::open();
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        ASSERT_TRUE(db->create_mcp_tables());
    }

    // Both timestamps are a fixed past date, so a test can tell from updated_at whether a command
    // wrote the record again.
    void save(const std::string& id, const std::string& url, bool enabled) {
        store::MCPServerConfig config{id, "Server " + id, url, std::nullopt, std::nullopt, enabled,
                                      "2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z"};
        ASSERT_TRUE(db->save_mcp_server(config));
    }

    // The load has two layers, a result and an optional record inside it. When either is empty the
    // test is marked failed and a default record is returned, so the caller does not dereference
    // nothing.
    store::MCPServerConfig stored(const std::string& id) {
        auto loaded = db->get_mcp_server(id);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : store::MCPServerConfig{};
    }

    // Breaks the store from outside, as a damaged file would.
    void drop_table() {
        // Uses a second connection to the same file, so the fixture's own Database stays open and
        // meets the missing table at its next query.
        sqlite3* raw = nullptr;
        const auto path = env.data() / "tarvelon-nokrem" / std::string(store::DATABASE_FILE_NAME);
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        // EXPECT rather than ASSERT, since an early return here would skip closing the handle.
        EXPECT_EQ(sqlite3_exec(raw, "DROP TABLE mcp_servers", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }

    // Declared before db, so the folder exists when SetUp opens the store and is torn down only
    // after the fixture has let go of it.
    test::TempEnv env;
    std::shared_ptr<store::Database> db;
    McpManager manager;
};

TEST_F(McpCommands, ConnectConnectsAStoredServerWhateverItsFlagAndStoresItEnabled) {
    FakeMcp fake(scripted({}));
    save("s", fake.base_url(), false);

    // The manager refuses a record whose enabled flag is off, so the command must get past the
    // stored flag for this to succeed, and it stores the flag as on afterwards.
    ASSERT_TRUE(connect_mcp_server_command(*db, manager, "s"));
    EXPECT_TRUE(stored("s").enabled);
    EXPECT_NE(stored("s").updated_at, "2024-01-01T00:00:00.000Z");
    const auto statuses = get_mcp_server_statuses_command(manager);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, McpStatus::Connected);

    // Disconnect, then connect again.
    ASSERT_TRUE(disconnect_mcp_server_command(*db, manager, "s"));
    EXPECT_FALSE(stored("s").enabled);
    // The entry stays in the list as Disconnected instead of being removed.
    EXPECT_EQ(get_mcp_server_statuses_command(manager).at(0).status, McpStatus::Disconnected);
    ASSERT_TRUE(connect_mcp_server_command(*db, manager, "s"));
    EXPECT_TRUE(stored("s").enabled);
    EXPECT_EQ(get_mcp_server_statuses_command(manager).at(0).status, McpStatus::Connected);
}

TEST_F(McpCommands, ConnectReportsAMissingRecordAndAFailedConnect) {
    auto missing = connect_mcp_server_command(*db, manager, "ghost");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "MCP server not found");
    // The record is looked up first, so an unknown id leaves no entry in the manager.
    EXPECT_TRUE(manager.get_statuses().empty());

    save("down", test::FakeWeb::closed_base_url(), false);
    auto failed = connect_mcp_server_command(*db, manager, "down");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to connect to MCP server: Connection failed: ")) << failed.error();
    // The flag is stored only after a successful connect. A failed one leaves the record
    // untouched, its timestamp included, while the manager keeps an Error entry.
    EXPECT_FALSE(stored("down").enabled);
    EXPECT_EQ(stored("down").updated_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Error);
}

TEST_F(McpCommands, ReportStoreFailuresWithTheStoresText) {
    FakeMcp fake(scripted({}));
    save("s", fake.base_url(), true);
    ASSERT_TRUE(connect_mcp_server_command(*db, manager, "s"));
    // Dropped only after the connect, so the manager still holds a live connection and the
    // failures below come from the store alone.
    drop_table();

    auto loaded = connect_mcp_server_command(*db, manager, "s");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Failed to get server config: SQLite error: ")) << loaded.error();

    // The manager is disconnected before the store is written, so the command can return an error
    // although the connection is already gone.
    auto disconnected = disconnect_mcp_server_command(*db, manager, "s");
    ASSERT_FALSE(disconnected);
    EXPECT_TRUE(disconnected.error().starts_with("Failed to update server status: SQLite error: ")) << disconnected.error();
    // The disconnection itself stays.
    EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Disconnected);
}

TEST_F(McpCommands, DisconnectStoresANeverConnectedServerAsDisabledWithoutAStatus) {
    save("s", "http://127.0.0.1:1", true);
    ASSERT_TRUE(disconnect_mcp_server_command(*db, manager, "s"));
    EXPECT_FALSE(stored("s").enabled);
    EXPECT_TRUE(manager.get_statuses().empty());
    // Neither connected nor stored: still fine.
    EXPECT_TRUE(disconnect_mcp_server_command(*db, manager, "ghost"));
}

TEST_F(McpCommands, ExecuteReportsEveryOutcomeInsideItsResult) {
    // A failure comes back as an ordinary result with success set to false, and the JSON has all
    // three keys in either case, with null for the absent one.
    McpToolResult missing = execute_mcp_tool_command(manager, {"s", "t", util::Json::object()});
    EXPECT_EQ(util::dump(to_json(missing)), R"({"success":false,"result":null,"error":"Server s not connected"})");

    test::McpScript script;
    int calls = 0;
    // The first call answers with an object, later ones with null. The object's keys are out of
    // order on purpose, so the comparison below can show that they come out sorted, "x" before
    // "y".
    script.call = [&](const util::Json& m) {
        ++calls;
        const auto id = test::request_id(m);
        if (calls == 1) return FakeMcpReply::json(test::jsonrpc_result(id, R"({"content":[],"b":{"y":1,"x":2}})"));
        return FakeMcpReply::json(test::jsonrpc_result(id, "null"));
    };
    FakeMcp fake(scripted(script));
    save("s", fake.base_url(), true);
    ASSERT_TRUE(connect_mcp_server_command(*db, manager, "s"));

    auto result = execute_mcp_tool_command(manager, {"s", "t", util::Json()});
    EXPECT_EQ(util::dump(to_json(result)), R"({"success":true,"result":{"b":{"x":2,"y":1},"content":[]},"error":null})");
    // Null arguments are sent as they are and not replaced by an empty object.
    EXPECT_EQ(util::parse(test::requests_of(fake, "tools/call").at(0).body)->at("params").at("arguments"), util::Json());
    // A null result is a success whose form matches an absent one.
    auto null_result = execute_mcp_tool_command(manager, {"s", "t", util::Json::object()});
    EXPECT_EQ(util::dump(to_json(null_result)), R"({"success":true,"result":null,"error":null})");
}

}  // namespace
}  // namespace nokrem::mcp
