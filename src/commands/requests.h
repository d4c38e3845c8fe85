#pragma once
// The six records that commands take under one argument key, and their readers.
// A record arrives as a JSON object (fields by name, visited in ascending key order,
// unknown keys skipped) or as a JSON array (fields by position). A reader yields
// the record or the JSON reader's failure text (invalid type, invalid value,
// missing field, invalid length); only the first fault is reported. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "mcp/commands.h"
#include "store/records.h"
#include "store/settings.h"
#include "util/json.h"

namespace nokrem::commands {

struct TaskAgentRequest {
    std::string task_id;
    std::string message;
    std::optional<std::string> project_path;
    std::optional<std::uint32_t> max_turns;
    std::optional<bool> plan_only;
};

struct AgentRequest {
    std::string message;
    std::optional<std::string> project_path;
    std::optional<std::string> system_prompt;
    std::optional<std::uint32_t> max_turns;
};

struct EnhancedChatRequest {
    std::string conversation_id;
    std::string content;
    std::optional<std::string> project_path;
    bool enable_tools = false;
};

template <typename T>
using ReadResult = std::expected<T, std::string>;

ReadResult<TaskAgentRequest> read_task_agent_request(const util::Json& value);
ReadResult<AgentRequest> read_agent_request(const util::Json& value);
ReadResult<EnhancedChatRequest> read_enhanced_chat_request(const util::Json& value);
// Elements 6 to 9 of the array shape may be left off; provider and provider_keys
// default to empty when their keys are missing (but not when null).
ReadResult<store::Settings> read_settings(const util::Json& value);
ReadResult<store::MCPServerConfig> read_mcp_server_config(const util::Json& value);
// `parameters` must be given; null is a value and is handed on.
ReadResult<mcp::MCPToolCall> read_mcp_tool_call(const util::Json& value);

}  // namespace nokrem::commands
