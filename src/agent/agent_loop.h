#pragma once
// An agent run: model turns and tool calls, one after another, until the model
// answers without a tool call, the turn limit is passed, a stop is requested or a
// model call fails for good. Every happening is sent as an AgentEvent into the
// caller's channel; prompts to act, plan-only mode and the loop guard live here.
// Blocking: call it on the run's own thread, with the channel drained by another.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "messages/messages.h"
#include "agent/model_call.h"
#include "agent/stream_call.h"

namespace nokrem::agent {

inline constexpr std::string_view STOP_NOTICE = "\u2B1B Stopped by user.";
// "{}" is the turn limit.
inline constexpr std::string_view TURN_LIMIT_NOTICE =
    "\u26A0 Reached the turn limit ({} turns). The task is paused here. Type a follow-up message to continue where I "
    "left off.";
inline constexpr std::string_view NUDGE_MESSAGE =
    "You described what you would do but didn't call any tools. Please proceed immediately by calling the appropriate "
    "tool now.";
// "{}" is the tool's name.
inline constexpr std::string_view PLAN_MODE_SKIP_NOTICE =
    "[Plan Mode] '{}' skipped \u2014 plan-only mode active. Describe what you would do without making changes.";
inline constexpr std::string_view LOOP_GUARD_NOTE =
    "\n\n[SYSTEM: You have called the same tool with identical input 3 turns in a row \u2014 this is a loop. You MUST "
    "try a completely different approach. Use a different tool, different arguments, or explain the blocker and "
    "stop.]";

struct RunOptions {
    // The wait between attempts of a model call.
    RetrySleeper sleep = sleep_between_attempts;
    // Asked before each model call and each tool call; a text ends the run right there
    // as failed with that message, sent as its "error" event. The caller's own reason
    // to stop, e.g. a store that can no longer keep what the run does.
    std::function<std::optional<std::string>()> halt;
};

// Runs the conversation `history` (ending with the user's new message) to its end.
// Success carries the history as it then stands (stop, turn limit and a final reply
// all end well); failure carries the message of the run's last event, an "error"
// (a failed model call, or the reason the options' halt gave).
// Sends that fail because the receiver has gone are ignored: the run goes on to the
// same end. The channel is closed when the run returns (the receiver then drains it).
std::expected<std::vector<messages::AgentMessage>, std::string> run(const Agent& agent,
                                                                    std::vector<messages::AgentMessage> history,
                                                                    AgentEventChannel& events,
                                                                    const RunOptions& options = {});

// "step_start" for every START marker of the reply, then "step_done" for every DONE
// marker, each in text order.
void send_step_events(std::string_view reply_text, AgentEventChannel& events);

}  // namespace nokrem::agent
