#include "commands/agent_commands.h"

#include <fmt/format.h>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/env_probe.h"
#include "agent/project.h"
#include "commands/agent_run.h"
#include "commands/forwarders.h"
#include "commands/runner.h"
#include "store/database.h"
#include "util/uuid.h"

namespace nokrem::commands {
namespace {

constexpr std::string_view MCP_SECTION_HEADER = "\nMCP (Model Context Protocol) Tools:\n";
constexpr std::string_view RULES_HEADER = "\n\n## Project Rules (.nokremrules)\n";
constexpr std::string_view PROJECT_CONTEXT_HEADER = "\n\n## Project Context (auto-detected)\n";

template <typename Row>
std::vector<messages::AgentMessage> rows_to_messages(const std::vector<Row>& rows) {
    std::vector<messages::AgentMessage> messages;
    messages.reserve(rows.size());
    for (const auto& row : rows) messages.push_back(messages::AgentMessage{row.role, row.content});
    return messages;
}

void append_mcp_section(agent::AgentConfig& config, const AppState& state) {
    if (!state.mcp_manager) return;
    const std::string section = mcp_tools_section(state.mcp_manager->get_statuses());
    if (!section.empty()) config.system_prompt += section;
}

void append_project_rules(agent::AgentConfig& config) {
    if (!config.project_path) return;
    if (auto rules = agent::load_project_rules(*config.project_path))
        config.system_prompt += std::string(RULES_HEADER) + *rules + "\n";
}

// Ends a task run that went wrong: the task is marked "failed" where the store still
// takes the write (it may refuse it for the reason the run ended), and the call is
// rejected with `reason`.
CommandResult fail_task_run(store::Database& db, const std::string& task_id, std::string reason) {
    (void)db.set_task_status(task_id, "failed");
    return std::unexpected(std::move(reason));
}

agent::Agent build_agent(const store::Settings& settings, agent::AgentConfig config, const AppState& state) {
    return agent::Agent::create(settings.api_key, settings.base_url, std::move(config), settings.model,
                                settings.max_tokens, settings.temperature, state.mcp_manager,
                                store::resolve_provider(settings));
}

}  // namespace

bool api_key_missing(const store::Settings& settings) {
    return settings.api_key.empty() && !store::provider_key_optional(settings);
}

std::string mcp_tools_section(const std::vector<mcp::McpServerStatus>& statuses) {
    if (statuses.empty()) return {};
    std::string section(MCP_SECTION_HEADER);
    for (const auto& status : statuses) {
        if (status.status != mcp::McpStatus::Connected) continue;
        section += fmt::format("Server '{}' is connected with tools:\n", status.id);
        for (const auto& tool : status.tools)
            section += fmt::format("  - {}: {} (use format: {}:{})\n", tool.name, tool.description, status.id,
                                   tool.name);
    }
    return section;
}

std::vector<messages::AgentMessage> history_to_model_messages(const std::vector<store::TaskMessage>& rows) {
    return rows_to_messages(rows);
}

std::vector<messages::AgentMessage> history_to_model_messages(const std::vector<store::Message>& rows) {
    return rows_to_messages(rows);
}

CommandResult run_task_agent(std::shared_ptr<WindowPort> window, const AppState& state,
                             const TaskAgentRequest& request) {
    auto settings = state.db->get_settings();
    if (!settings) return std::unexpected(settings.error().to_string());
    if (api_key_missing(*settings)) return std::unexpected(std::string(API_KEY_NOT_CONFIGURED));

    // Read before the new message is stored: the run gets the message once, at the end.
    auto history = state.db->get_task_messages(request.task_id);
    if (!history) return std::unexpected(history.error().to_string());
    if (auto stored = state.db->add_task_message(util::new_uuid_v4(), request.task_id, "user", request.message);
        !stored)
        return std::unexpected(stored.error().to_string());
    if (auto running = state.db->set_task_status(request.task_id, "running"); !running)
        return fail_task_run(*state.db, request.task_id, running.error().to_string());

    auto config = agent::AgentConfig::make_default();
    append_mcp_section(config, state);
    if (request.max_turns) config.max_turns = *request.max_turns;
    config.project_path = request.project_path;
    config.plan_only = request.plan_only.value_or(false);
    append_project_rules(config);
    // The probe is never waited for: until it has finished the section is left out.
    if (auto environment = agent::system_environment(); environment && !environment->empty())
        config.system_prompt += "\n\n" + *environment;
    if (config.project_path)
        if (auto context = agent::detect_project_type(*config.project_path))
            config.system_prompt += std::string(PROJECT_CONTEXT_HEADER) + *context;

    auto agent = build_agent(*settings, std::move(config), state);
    auto messages = history_to_model_messages(*history);
    messages.push_back(messages::AgentMessage::user_text(request.message));

    auto channel = new_agent_event_channel();
    auto latest_text = std::make_shared<LatestText>();
    auto store_failure = std::make_shared<StoreFailure>();
    auto forwarder = task_runner().spawn(
        [window, task_id = request.task_id, channel, latest_text, store_failure, db = state.db] {
            forward_task_agent_event(window, task_id, *channel, *latest_text, *store_failure, *db);
        });
    if (!forwarder) return fail_task_run(*state.db, request.task_id, forwarder.error());

    // A run whose plan, steps or status the store refused goes no further: no more
    // tools run and no model is called for work that cannot be kept. Waiting for the
    // forwarder first means every event sent so far has been written, or has failed.
    agent::RunOptions options;
    options.halt = [channel, store_failure] {
        channel->wait_until_idle();
        return store_failure->get();
    };
    auto outcome = run_agent_loop(agent, std::move(messages), *channel, options);
    (*forwarder)->wait();

    // The text of the last text event: the final reply, or the loop's closing notice.
    if (const std::string text = latest_text->get(); !text.empty())
        if (auto stored = state.db->add_task_message(util::new_uuid_v4(), request.task_id, "assistant", text); !stored)
            store_failure->set(stored.error().to_string());

    // A store failure outranks the run's own outcome: the page saw more than the
    // store kept, and the store's text tells the user why.
    if (auto failure = store_failure->get()) return fail_task_run(*state.db, request.task_id, std::move(*failure));
    if (!outcome) {
        if (auto failed = state.db->set_task_status(request.task_id, "failed"); !failed)
            return std::unexpected(failed.error().to_string());
        return std::unexpected(outcome.error());
    }
    if (auto completed = state.db->set_task_status(request.task_id, "completed"); !completed)
        return fail_task_run(*state.db, request.task_id, completed.error().to_string());
    return util::OrderedJson(TASK_COMPLETED);
}

CommandResult run_agent(std::shared_ptr<WindowPort> window, const AppState& state, const AgentRequest& request) {
    auto settings = state.db->get_settings();
    if (!settings) return std::unexpected(settings.error().to_string());
    if (api_key_missing(*settings)) return std::unexpected(std::string(API_KEY_NOT_CONFIGURED));

    auto config = agent::AgentConfig::make_default();
    if (request.system_prompt)
        config.system_prompt = *request.system_prompt;  // the caller's prompt replaces everything, MCP included
    else
        append_mcp_section(config, state);
    if (request.max_turns) config.max_turns = *request.max_turns;
    config.project_path = request.project_path;
    config.plan_only = false;
    append_project_rules(config);

    auto agent = build_agent(*settings, std::move(config), state);
    std::vector<messages::AgentMessage> messages{messages::AgentMessage::user_text(request.message)};

    auto channel = new_agent_event_channel();
    auto forwarder = task_runner().spawn([window, channel] { forward_agent_event(window, *channel); });
    if (!forwarder) return std::unexpected(forwarder.error());

    auto outcome = run_agent_loop(agent, std::move(messages), *channel);
    (*forwarder)->wait();
    if (!outcome) return std::unexpected(outcome.error());
    return util::OrderedJson(AGENT_COMPLETED);
}

}  // namespace nokrem::commands
