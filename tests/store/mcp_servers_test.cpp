#include <gtest/gtest.h>

#include "store_fixture.h"

namespace nokrem::store::test {
namespace {

using McpServersTest = StoreTest;

MCPServerConfig server(std::string id, std::string name) {
    MCPServerConfig config;
    config.id = std::move(id);
    config.name = std::move(name);
    config.server_url = "https://mcp.example.test/mcp";
    config.enabled = true;
    config.created_at = "2025-01-31T08:05:09.250Z";
    config.updated_at = "2025-01-31T08:05:09.250Z";
    return config;
}

TEST_F(McpServersTest, ListsByNameBytewise) {
    EXPECT_TRUE(db->list_mcp_servers()->empty());
    ASSERT_TRUE(db->save_mcp_server(server("1", "beta")));
    ASSERT_TRUE(db->save_mcp_server(server("2", "Alpha")));
    ASSERT_TRUE(db->save_mcp_server(server("3", "alpha")));
    auto list = db->list_mcp_servers();
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& s : *list) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(McpServersTest, GettingIsCaseSensitive) {
    ASSERT_TRUE(db->save_mcp_server(server("Server-A", "A")));
    EXPECT_TRUE(db->get_mcp_server("Server-A")->has_value());
    auto other = db->get_mcp_server("server-a");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

TEST_F(McpServersTest, SavingAgainReplacesTheWholeRow) {
    ASSERT_TRUE(db->save_mcp_server(server("1", "first")));
    MCPServerConfig second = server("1", "second");
    second.created_at = "2026-02-02T00:00:00.000Z";
    ASSERT_TRUE(db->save_mcp_server(second));
    EXPECT_EQ(count("mcp_servers"), 1);
    auto got = db->get_mcp_server("1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->name, "second");
    EXPECT_EQ((*got)->created_at, "2026-02-02T00:00:00.000Z");
}

TEST_F(McpServersTest, AbsentOAuthFieldsAreNullAndEmptyTextsStayTexts) {
    ASSERT_TRUE(db->save_mcp_server(server("none", "n")));
    EXPECT_EQ(raw().execAndGet("SELECT COUNT(*) FROM mcp_servers WHERE oauth_client_id IS NULL AND "
                               "oauth_client_secret IS NULL").getInt(),
              1);
    auto none = db->get_mcp_server("none");
    ASSERT_TRUE(none && *none);
    EXPECT_FALSE((*none)->oauth_client_id);
    EXPECT_FALSE((*none)->oauth_client_secret);

    MCPServerConfig empty = server("empty", "e");
    empty.oauth_client_id = "";
    empty.oauth_client_secret = "";
    ASSERT_TRUE(db->save_mcp_server(empty));
    auto got = db->get_mcp_server("empty");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->oauth_client_id, "");
    EXPECT_EQ((*got)->oauth_client_secret, "");
}

TEST_F(McpServersTest, TheClientSecretIsStoredProtectedAndReadPlain) {
    MCPServerConfig config = server("1", "S");
    config.oauth_client_id = "client";
    config.oauth_client_secret = "very-secret";
    ASSERT_TRUE(db->save_mcp_server(config));
    const std::string stored = raw().execAndGet("SELECT oauth_client_secret FROM mcp_servers").getString();
    EXPECT_TRUE(stored.starts_with("nokrem-protected:v1:"));
    EXPECT_EQ(stored.find("very-secret"), std::string::npos);
    EXPECT_EQ((*db->get_mcp_server("1"))->oauth_client_secret, "very-secret");
    EXPECT_EQ(util::dump(to_json(db->list_mcp_servers()->front())),
              R"({"id":"1","name":"S","server_url":"https://mcp.example.test/mcp","oauth_client_id":"client",)"
              R"("oauth_client_secret":"very-secret","enabled":true,"created_at":"2025-01-31T08:05:09.250Z",)"
              R"("updated_at":"2025-01-31T08:05:09.250Z"})");

    exec("UPDATE mcp_servers SET oauth_client_secret = 'legacy-plain'");
    EXPECT_EQ((*db->get_mcp_server("1"))->oauth_client_secret, "legacy-plain");
    exec("UPDATE mcp_servers SET oauth_client_secret = 'nokrem-protected:v1:AAAA'");
    EXPECT_EQ((*db->get_mcp_server("1"))->oauth_client_secret, "");
}

TEST_F(McpServersTest, SettingTheFlagWritesAnRfc3339UtcTime) {
    MCPServerConfig config = server("1", "S");
    config.enabled = false;
    ASSERT_TRUE(db->save_mcp_server(config));
    ASSERT_TRUE(db->set_mcp_server_enabled("1", true));
    auto got = db->get_mcp_server("1");
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((*got)->enabled);
    EXPECT_TRUE((*got)->updated_at.ends_with("+00:00")) << (*got)->updated_at;
    EXPECT_EQ((*got)->updated_at[10], 'T');
    EXPECT_EQ((*got)->created_at, "2025-01-31T08:05:09.250Z");
    EXPECT_EQ(raw().execAndGet("SELECT enabled FROM mcp_servers").getInt(), 1);
    ASSERT_TRUE(db->set_mcp_server_enabled("1", false));
    EXPECT_FALSE((*db->get_mcp_server("1"))->enabled);
}

TEST_F(McpServersTest, UnknownIdsAreNoError) {
    ASSERT_TRUE(db->save_mcp_server(server("1", "S")));
    EXPECT_TRUE(db->set_mcp_server_enabled("2", false));
    EXPECT_TRUE((*db->get_mcp_server("1"))->enabled);
    EXPECT_TRUE(db->delete_mcp_server("2"));
    EXPECT_EQ(count("mcp_servers"), 1);
    EXPECT_TRUE(db->delete_mcp_server("1"));
    EXPECT_EQ(count("mcp_servers"), 0);
}

TEST_F(McpServersTest, NumberLikeTimeTextsStoredAsNumbersStillLoad) {
    // The time columns' affinity stores these as numbers; they come back as SQLite's
    // text of that number (the last three lose their spelling, never the row).
    struct Case {
        std::string id, created_at, want;
    };
    const std::vector<Case> cases{
        {"ms", "1700000000000", "1700000000000"},
        {"negative", "-5", "-5"},
        {"fraction", "1.5", "1.5"},
        {"exponent", "1e3", "1000"},
        {"padded", " 042 ", "42"},
        {"beyond-int64", "12345678901234567890", "1.23456789012346e+19"},
    };
    for (const auto& c : cases) {
        MCPServerConfig config = server(c.id, c.id);
        config.created_at = c.created_at;
        config.updated_at = c.created_at;
        ASSERT_TRUE(db->save_mcp_server(config));
    }
    EXPECT_EQ(raw().execAndGet("SELECT typeof(created_at) FROM mcp_servers WHERE id = 'ms'").getString(), "integer");
    auto list = db->list_mcp_servers();
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_EQ(list->size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto got = db->get_mcp_server(c.id);
        ASSERT_TRUE(got && *got) << got.error().to_string();
        EXPECT_EQ((*got)->created_at, c.want);
        EXPECT_EQ((*got)->updated_at, c.want);
    }
}

TEST_F(McpServersTest, RowsOfEveryTimeStorageLoadTogetherAndOtherKindsStillFail) {
    // Rows written by earlier builds: an integer and a real beside the usual text.
    exec("INSERT INTO mcp_servers VALUES ('a', 'A', 'u', NULL, NULL, 1, 1700000000000, 1700000000001)");
    exec("INSERT INTO mcp_servers VALUES ('b', 'B', 'u', NULL, NULL, 0, 2.5, '2025-01-31T08:05:09.250Z')");
    ASSERT_TRUE(db->save_mcp_server(server("c", "C")));
    auto list = db->list_mcp_servers();
    ASSERT_TRUE(list) << list.error().to_string();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].created_at, "1700000000000");
    EXPECT_EQ((*list)[0].updated_at, "1700000000001");
    EXPECT_EQ((*list)[1].created_at, "2.5");
    EXPECT_EQ((*list)[2].created_at, "2025-01-31T08:05:09.250Z");

    exec("UPDATE mcp_servers SET created_at = x'00ff' WHERE id = 'b'");
    auto broken = db->list_mcp_servers();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().to_string().starts_with("SQLite error: Invalid column type Blob")) << broken.error().to_string();
}

}  // namespace
}  // namespace nokrem::store::test
