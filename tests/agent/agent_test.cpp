/*
 * Checks how Agent::create turns a few arguments into a ready agent: which provider it picks,
 * where the base URL ends up, what run folder it sets and which values reach the tool context and
 * the message builder. The tests build their agents through make(), which keeps the configuration
 * fixed so that only the URL, provider, model and manager vary. A TempEnv has to exist before the
 * first agent is made, because run folders are expected below its temporary folder.
 */
#include "agent/agent.h"

#include <gtest/gtest.h>

#include "mcp/manager.h"
#include "support/temp_env.h"

namespace nokrem::agent {
namespace {

namespace fs = std::filesystem;

// An empty base_url asks for the provider's default, and a nullopt provider leaves the choice to
// the model name. The other values are fixed here and appear again as literals in the last test,
// so change both together.
Agent make(std::string base_url, std::optional<std::string> provider, std::string model = "claude-sonnet-4",
           std::shared_ptr<mcp::McpManager> manager = nullptr) {
    AgentConfig config;
    config.system_prompt = "sys";
    config.tools = {"bash"};
    config.project_path = "/work/a,/work/b";
    return Agent::create("key", std::move(base_url), config, std::move(model), 2048, 0.7f, std::move(manager),
                         std::move(provider));
}

TEST(AgentCreate, EveryAgentGetsItsOwnRunFolderInTheTemporaryFolder) {
    nokrem::test::TempEnv env;
    auto first = make("", "anthropic");
    auto second = make("", "anthropic");
    ASSERT_TRUE(first.tool_context.session_dir && second.tool_context.session_dir);
    const fs::path a = *first.tool_context.session_dir;
    const fs::path b = *second.tool_context.session_dir;
    EXPECT_NE(a, b);
    for (const auto& dir : {a, b}) {
        EXPECT_EQ(dir.parent_path(), env.tmp() / "tarvelon-nokrem");
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(dir.filename().string().size(), 36u);
    }
}

TEST(AgentCreate, AFolderThatCannotBeMadeDoesNotStopConstruction) {
    nokrem::test::TempEnv env;
    nokrem::test::write_file(env.root() / "not-a-folder", "x");
    // TMPDIR now names a regular file, and no directory can be created below a file. The agent
    // must still carry a session_dir, so a set path does not prove that the folder exists.
    env.set_env("TMPDIR", (env.root() / "not-a-folder").string());
    auto agent = make("", "openai");
    ASSERT_TRUE(agent.tool_context.session_dir);
    EXPECT_FALSE(fs::exists(*agent.tool_context.session_dir));
}

TEST(AgentCreate, NonEmptyBaseUrlReplacesTheProviderDefaultEverywhere) {
    nokrem::test::TempEnv env;
    auto plain = make("", "anthropic");
    EXPECT_EQ(plain.base_url, llm_client::ANTHROPIC_BASE_URL);
    EXPECT_EQ(plain.provider.base_url, llm_client::ANTHROPIC_BASE_URL);

    auto custom = make("http://127.0.0.1:9999", "anthropic");
    EXPECT_EQ(custom.base_url, "http://127.0.0.1:9999");
    EXPECT_EQ(custom.provider.base_url, "http://127.0.0.1:9999");
    EXPECT_EQ(custom.provider.api_format, llm_client::ApiFormat::Anthropic);
}

TEST(AgentCreate, WithoutAProviderIdTheModelDecides) {
    nokrem::test::TempEnv env;
    EXPECT_EQ(make("http://x", std::nullopt, "claude-sonnet-4").provider.id, "anthropic");
    EXPECT_EQ(make("", std::nullopt, "gemini-2.5-pro").provider.api_format, llm_client::ApiFormat::Google);
    // A given provider id beats the model name: a claude model with "groq" stays on groq.
    EXPECT_EQ(make("", "groq", "claude-sonnet-4").provider.id, "groq");
}

TEST(AgentCreate, FillsBuilderAndToolContextFromTheSameValues) {
    nokrem::test::TempEnv env;
    auto manager = std::make_shared<mcp::McpManager>();
    auto agent = make("", "openai", "gpt-4o", manager);
    EXPECT_EQ(agent.tool_context.project_path, "/work/a,/work/b");
    // Comparing shared pointers compares addresses, so both contexts must share this one manager
    // and not hold a second one.
    EXPECT_EQ(agent.tool_context.mcp_manager, manager);
    EXPECT_EQ(agent.message_builder.mcp_manager, manager);
    EXPECT_EQ(agent.message_builder.model, "gpt-4o");
    EXPECT_EQ(agent.message_builder.max_tokens, 2048u);
    EXPECT_EQ(agent.message_builder.temperature, 0.7f);
    EXPECT_EQ(agent.message_builder.config.system_prompt, "sys");
    EXPECT_EQ(agent.config.tools, std::vector<std::string>{"bash"});
    EXPECT_EQ(agent.api_key, "key");
    EXPECT_EQ(agent.http_timeout, std::chrono::seconds(120));
}

}  // namespace
}  // namespace nokrem::agent
