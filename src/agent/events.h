#pragma once
// The agent's progress reports. The loop sends one AgentEvent per happening into the
// run's channel; the command surface emits each unchanged as the "agent-event"
// payload, whose JSON form to_json() writes. Also the readers of the plan blocks and
// step markers that a reply text may carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace nokrem::agent {

struct PlanItem {
    std::int32_t step = 0;
    std::string description;
};

namespace event {
struct Text {
    std::string content;
};
struct Plan {
    std::vector<PlanItem> steps;
};
struct StepStart {
    std::int32_t step = 0;
};
struct StepDone {
    std::int32_t step = 0;
};
struct ToolStart {
    std::string tool;
    util::Json input;
};
struct ToolEnd {
    std::string tool;
    std::string result;
    bool success = false;
};
struct TurnComplete {
    std::uint32_t turn = 0;
};
struct Done {
    std::uint32_t total_turns = 0;
};
struct Error {
    std::string message;
};
}  // namespace event

using AgentEvent = std::variant<event::Text, event::Plan, event::StepStart, event::StepDone, event::ToolStart,
                                event::ToolEnd, event::TurnComplete, event::Done, event::Error>;

// The variant's "type": "text", "plan", "step_start", ... "error".
std::string_view event_type(const AgentEvent& event);

// {"step": n, "description": ...}
util::OrderedJson to_json(const PlanItem& item);
// "type" first, then the variant's fields in declared order; every field written.
util::OrderedJson to_json(const AgentEvent& event);

// The numbered steps of the first <plan>...</plan> block of a reply; nullopt when
// there is no block or no readable step (never an empty list).
std::optional<std::vector<PlanItem>> parse_plan(std::string_view text);

// The step markers of one reply: every "[STEP n START]" then every "[STEP n DONE]",
// each list in text order; numbers that do not fit a signed 32-bit value are skipped.
struct StepMarkers {
    std::vector<std::int32_t> started;
    std::vector<std::int32_t> done;
};
StepMarkers parse_step_markers(std::string_view text);

}  // namespace nokrem::agent
