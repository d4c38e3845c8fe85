#include "agent/agent_loop.h"

#include <fmt/format.h>

#include <array>
#include <deque>

#include "agent/events.h"
#include "agent/friendly_errors.h"
#include "agent/reply.h"
#include "agent/stop_flag.h"
#include "agent/tool_executor.h"
#include "util/text.h"

namespace nokrem::agent {
namespace {

// Phrases of a model that says what it will do instead of calling a tool; matched
// on the Unicode lower-cased reply.
constexpr std::array<std::string_view, 17> NARRATION_PHRASES = {
    "let me",       "i'll",       "i will",    "i need to",   "first,",      "i'm going to",
    "next,",        "let's",      "i'll now",  "step 1",      "i'll run",    "i'll check",
    "i'll create",  "i'll write", "i'll read", "i'll use",    "starting with",
};

// What plan-only mode holds back: the tools that change things.
constexpr std::array<std::string_view, 4> PLAN_ONLY_SKIPPED_TOOLS = {"bash", "edit_file", "write_file", "docker_run"};

// At most two prompts to act in a row; the third narrating reply ends the run.
constexpr std::uint32_t MAX_NUDGES_IN_A_ROW = 2;
constexpr std::size_t LOOP_GUARD_REPEATS = 3;

bool narrates(std::string_view lowered) {
    for (auto phrase : NARRATION_PHRASES)
        if (lowered.find(phrase) != std::string_view::npos) return true;
    return false;
}

bool held_back_in_plan_mode(std::string_view name) {
    for (auto skipped : PLAN_ONLY_SKIPPED_TOOLS)
        if (name == skipped) return true;
    return false;
}

// The first call's name and its input as compact JSON with sorted keys, so inputs
// that differ only in key order are the same call.
std::string loop_guard_key(const messages::ToolUseBlock& call) { return call.name + ":" + util::dump(call.input); }

// The assistant message of a reply: its blocks when it called tools, else its text.
messages::AgentMessage assistant_message(const ParsedReply& reply) {
    if (reply.tool_uses.empty()) return messages::AgentMessage::assistant_text(reply.text);
    std::vector<messages::AgentContentBlock> blocks;
    blocks.reserve(reply.tool_uses.size() + 1);
    if (!reply.text.empty()) blocks.emplace_back(messages::TextBlock{reply.text});
    for (const auto& call : reply.tool_uses) blocks.emplace_back(call);
    return messages::AgentMessage{"assistant", std::move(blocks)};
}

// The closing events of a run that ends well.
void end_with_notice(AgentEventChannel& events, std::string notice, std::uint32_t turn) {
    send_event(events, event::Text{std::move(notice)});
    send_event(events, event::Done{turn});
}

class Run {
public:
    Run(const Agent& agent, std::vector<messages::AgentMessage> history, AgentEventChannel& events, const RunOptions& options)
        : agent_(agent), history_(std::move(history)), events_(events), options_(options) {}

    std::expected<std::vector<messages::AgentMessage>, std::string> go() {
        // A stop asked for before this run began belongs to no run.
        STOP_REQUESTED.exchange(false);
        std::uint32_t turn = 0;
        while (true) {
            ++turn;
            // Before the stop flag: a run that cannot be kept must not end as if it had.
            if (auto reason = halt_reason()) return fail(std::move(*reason));
            if (STOP_REQUESTED.exchange(false)) {
                end_with_notice(events_, std::string(STOP_NOTICE), turn);
                return std::move(history_);
            }
            if (turn > agent_.config.max_turns) {
                end_with_notice(events_, fmt::format(fmt::runtime(TURN_LIMIT_NOTICE), agent_.config.max_turns), turn);
                return std::move(history_);
            }

            auto reply = call_model_with_retries(agent_, history_, events_, options_.sleep);
            if (!reply) return std::unexpected(std::move(reply.error()));
            auto parsed = parse_content_blocks(*reply);
            if (!parsed) return fail(friendly_error_message(parsed.error()));

            report_reply(parsed->text);
            history_.push_back(assistant_message(*parsed));

            if (parsed->tool_uses.empty()) {
                ++text_only_turns_;
                if (!parsed->text.empty() && text_only_turns_ <= MAX_NUDGES_IN_A_ROW &&
                    narrates(util::to_lower_unicode(parsed->text))) {
                    history_.push_back(messages::AgentMessage::user_text(std::string(NUDGE_MESSAGE)));
                    send_event(events_, event::TurnComplete{turn});
                    continue;
                }
                send_event(events_, event::Done{turn});
                return std::move(history_);
            }

            text_only_turns_ = 0;
            if (auto reason = run_tools(parsed->tool_uses)) return fail(std::move(*reason));
            send_event(events_, event::TurnComplete{turn});
        }
    }

private:
    std::unexpected<std::string> fail(std::string message) {
        send_event(events_, event::Error{message});
        return std::unexpected(std::move(message));
    }

    std::optional<std::string> halt_reason() const {
        if (!options_.halt) return std::nullopt;
        return options_.halt();
    }

    void report_reply(const std::string& text) {
        if (auto plan = parse_plan(text)) send_event(events_, event::Plan{std::move(*plan)});
        send_step_events(text, events_);
        // Repeats the last streamed text; receivers replace their text with each one.
        if (!text.empty()) send_event(events_, event::Text{text});
    }

    // Runs the calls in order; a halt reason, when one comes up, before the next call.
    std::optional<std::string> run_tools(const std::vector<messages::ToolUseBlock>& calls) {
        recent_call_keys_.push_back(loop_guard_key(calls.front()));
        if (recent_call_keys_.size() > LOOP_GUARD_REPEATS) recent_call_keys_.pop_front();

        std::vector<messages::ToolResult> results;
        results.reserve(calls.size());
        for (const auto& call : calls) {
            if (auto reason = halt_reason()) return reason;
            send_event(events_, event::ToolStart{call.name, call.input});
            messages::ToolResult result;
            if (agent_.config.plan_only && held_back_in_plan_mode(call.name)) {
                result.tool_use_id = call.id;
                result.content = fmt::format(fmt::runtime(PLAN_MODE_SKIP_NOTICE), call.name);
            } else {
                result = execute_tool(call, agent_.tool_context);
            }
            send_event(events_, event::ToolEnd{call.name, result.content, result.succeeded()});
            results.push_back(std::move(result));
        }

        // Only the model reads the note: its "tool_end" has already gone out.
        if (recent_call_keys_.size() == LOOP_GUARD_REPEATS && recent_call_keys_[0] == recent_call_keys_[1] &&
            recent_call_keys_[1] == recent_call_keys_[2]) {
            results.back().content += LOOP_GUARD_NOTE;
            recent_call_keys_.clear();
        }
        history_.push_back(messages::AgentMessage{"user", std::move(results)});
        return std::nullopt;
    }

    const Agent& agent_;
    std::vector<messages::AgentMessage> history_;
    AgentEventChannel& events_;
    const RunOptions& options_;
    std::uint32_t text_only_turns_ = 0;
    std::deque<std::string> recent_call_keys_;
};

}  // namespace

void send_step_events(std::string_view reply_text, AgentEventChannel& events) {
    auto markers = parse_step_markers(reply_text);
    for (auto step : markers.started) send_event(events, event::StepStart{step});
    for (auto step : markers.done) send_event(events, event::StepDone{step});
}

std::expected<std::vector<messages::AgentMessage>, std::string> run(const Agent& agent,
                                                                    std::vector<messages::AgentMessage> history,
                                                                    AgentEventChannel& events, const RunOptions& options) {
    auto result = Run(agent, std::move(history), events, options).go();
    // The run's end is the end of its events: the receiver drains what is queued.
    events.close();
    return result;
}

}  // namespace nokrem::agent
