#pragma once
// One agent run's fixed parts: configuration, resolved provider, request assembly
// and the context every tool call receives. Built by the command that starts the
// run, read (never changed) by the loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/config.h"
#include "agent/request_builder.h"
#include "messages/tool_context.h"
#include "llm_client/providers.h"
#include "net/http.h"

namespace nokrem::agent {

// Whole-request limit of every model call of a run, connect to end of the stream.
inline constexpr std::chrono::milliseconds AGENT_HTTP_TIMEOUT{std::chrono::seconds(120)};

struct Agent {
    std::string api_key;
    // The caller's base URL when not empty, else the provider's default.
    std::string base_url;
    AgentConfig config;
    std::string model;
    MessageBuilder message_builder;
    // Resolved provider, its base URL already replaced by a non-empty caller's one.
    llm_client::ProviderConfig provider;
    messages::ToolContext tool_context;
    std::optional<float> temperature;
    // The limit the run's model calls put on each request (net::Request::timeout).
    std::chrono::milliseconds http_timeout = AGENT_HTTP_TIMEOUT;
    // Every model call of the run goes through this client and reuses its connection.
    std::shared_ptr<const net::Client> http = std::make_shared<const net::Client>();
    std::uint32_t max_tokens = 0;

    // Makes the run folder <temp>/tarvelon-nokrem/<uuid> (a failure is ignored: the
    // tools then report their own), resolves the provider by id, or from the model
    // when no id is given, and fills the builder and the tool context. Never fails.
    static Agent create(std::string api_key, std::string base_url, AgentConfig config, std::string model,
                        std::uint32_t max_tokens, std::optional<float> temperature,
                        std::shared_ptr<mcp::McpManager> mcp_manager, std::optional<std::string> provider);
};

// A new, not yet created run folder path: <temp>/tarvelon-nokrem/<random uuid v4>.
std::filesystem::path new_run_dir();

}  // namespace nokrem::agent
