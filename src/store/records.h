#pragma once
// The rows the store hands out, as plain values. Each record's JSON form keeps its
// fields in declared order (the order the front-end and the commands rely on);
// optional members are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace nokrem::store {

struct Conversation {
    std::string id;
    std::string title;
    std::int64_t created_at = 0;  // UTC milliseconds
    std::int64_t updated_at = 0;  // last rename or last message added
};

struct Message {
    std::string id;
    std::string conversation_id;
    std::string role;
    std::string content;
    std::int64_t timestamp = 0;
};

struct PlanStep {
    std::int32_t step = 0;
    std::string description;
    std::string status;  // "pending", "running" or "completed"
};

struct Task {
    std::string id;
    std::string title;
    std::string description;
    std::string status;  // "planning", "running", "completed", "failed" (any text is kept)
    std::optional<std::vector<PlanStep>> plan;  // absent: no plan stored, or an unreadable one
    std::int32_t current_step = 0;
    std::optional<std::string> project_path;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct TaskMessage {
    std::string id;
    std::string task_id;
    std::string role;
    std::string content;
    std::int64_t timestamp = 0;
};

// A saved MCP server. Its times are texts chosen by the caller (or written by
// set_mcp_server_enabled); oauth_client_secret holds the plain value in memory.
struct MCPServerConfig {
    std::string id;
    std::string name;
    std::string server_url;
    std::optional<std::string> oauth_client_id;
    std::optional<std::string> oauth_client_secret;
    bool enabled = false;
    std::string created_at;
    std::string updated_at;
};

util::OrderedJson to_json(const Conversation& value);
util::OrderedJson to_json(const Message& value);
util::OrderedJson to_json(const PlanStep& value);
util::OrderedJson to_json(const Task& value);
util::OrderedJson to_json(const TaskMessage& value);
util::OrderedJson to_json(const MCPServerConfig& value);

// The same, in the form nlohmann's conversions look for, so that
// `util::OrderedJson j = tasks;` writes a list of records.
void to_json(util::OrderedJson& out, const Conversation& value);
void to_json(util::OrderedJson& out, const Message& value);
void to_json(util::OrderedJson& out, const PlanStep& value);
void to_json(util::OrderedJson& out, const Task& value);
void to_json(util::OrderedJson& out, const TaskMessage& value);
void to_json(util::OrderedJson& out, const MCPServerConfig& value);

// The stored text of a plan: one compact array of {"step","description","status"}
// objects, non-ASCII written as UTF-8; an empty plan is "[]".
std::string plan_to_stored_text(const std::vector<PlanStep>& plan);

// Reads a stored plan. Accepts an array (surrounding blanks allowed) whose elements
// are objects holding step (32-bit integer), description and status (strings), each
// exactly once, further keys ignored; or arrays of exactly those three values.
// Anything else is unreadable: nullopt; so is a plan too large for the memory left.
std::optional<std::vector<PlanStep>> read_stored_plan(std::string_view text) noexcept;

// The two ways read_stored_plan goes, apart for the tests that hold them to each
// other: a quick scan of the plain forms this program writes (nullopt: not plain,
// whether readable or not), and the full parser, which reads every form.
std::optional<std::vector<PlanStep>> read_plain_plan(std::string_view text) noexcept;
std::optional<std::vector<PlanStep>> read_plan_by_parser(std::string_view text) noexcept;

}  // namespace nokrem::store
