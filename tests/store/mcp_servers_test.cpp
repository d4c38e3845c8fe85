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

}  // namespace
}  // namespace nokrem::store::test
