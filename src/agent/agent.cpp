/*
 * Builds an Agent from the caller's settings: makes a fresh run directory, hands its path to the
 * tool context, settles provider and base URL, then fills the message builder and the remaining
 * fields.
 */
#include "agent/agent.h"

#include <system_error>

#include "platform/paths.h"
#include "util/hosted_service.h"
#include "util/uuid.h"

namespace nokrem::agent {

std::filesystem::path new_run_dir() {
    return platform::temp_dir() / platform::APP_FOLDER_NAME / util::new_uuid_v4();
}

Agent Agent::create(std::string api_key, std::string base_url, AgentConfig config, std::string model,
                    std::uint32_t max_tokens, std::optional<float> temperature,
                    std::shared_ptr<mcp::McpManager> mcp_manager, std::optional<std::string> provider) {
    const auto run_dir = new_run_dir();
    std::error_code ignored;
    std::filesystem::create_directories(run_dir, ignored);

    Agent agent;
    agent.tool_context = messages::ToolContext{config.project_path, run_dir.string(), mcp_manager};

    // A named provider wins; without one, the model name picks the configuration.
    agent.provider = provider ? llm_client::ProviderConfig::for_provider(*provider)
                              : llm_client::ProviderConfig::for_model(model);
    if (!base_url.empty()) agent.provider.base_url = base_url;
    // The built-in hosted address, saved or taken from the table, goes to the effective one.
    agent.provider.base_url = util::effective_base_url(agent.provider.base_url);
    agent.base_url = agent.provider.base_url;

    // config and model are read here, so this must stay above the lines that move from them.
    // mcp_manager was already passed to the tool context, so its last use can be a move.
    agent.message_builder = MessageBuilder{config, model, temperature, std::move(mcp_manager), max_tokens};
    agent.api_key = std::move(api_key);
    agent.config = std::move(config);
    agent.model = std::move(model);
    agent.temperature = temperature;
    agent.max_tokens = max_tokens;
    agent.http_timeout = AGENT_HTTP_TIMEOUT;
    return agent;
}

}  // namespace nokrem::agent
