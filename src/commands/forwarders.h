#pragma once
// The bounded event channels of the long-running commands and the forwarders that
// drain them into window events. A producer (an agent run, a streaming chat call)
// sends into the channel; its forwarder, on a thread of its own, emits each item in
// order and, for a task run, records the plan, steps and status in the store first.
// An agent text event carries the whole reply so far, so where several wait in the
// channel right behind each other only the last is emitted (a long reply in small
// pieces would otherwise cost the square of its length on its way to the page).
// The producer closes the channel when it is done; the forwarder then drains what
// is queued and ends. Emit failures are ignored. A store write of the task forwarder
// that fails is kept (the first one) for the run and its command to end on: a run
// the store cannot keep is never reported as done. The events still go out.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/events.h"
#include "commands/window_port.h"
#include "store/records.h"
#include "util/channel.h"
#include "util/json.h"

namespace nokrem::store {
class Database;
}

namespace nokrem::commands {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 100;

inline constexpr const char* AGENT_EVENT = "agent-event";
inline constexpr const char* CHAT_STREAM_EVENT = "chat-stream";
inline constexpr const char* CHAT_EVENT = "chat-event";

using AgentEventChannel = util::Channel<agent::AgentEvent>;
using TextChannel = util::Channel<std::string>;

// Payload of "chat-stream".
struct ChatStreamChunk {
    std::string text;
    bool done = false;
};
util::OrderedJson to_json(const ChatStreamChunk& chunk);

// Payload of "chat-event": "type" first, then the variant's fields in order.
namespace chat_event {
struct Text {
    std::string content;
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
struct Done {
    std::string final_text;
};
}  // namespace chat_event
using ChatEvent = std::variant<chat_event::Text, chat_event::ToolStart, chat_event::ToolEnd, chat_event::Done>;
util::OrderedJson to_json(const ChatEvent& event);

// The latest whole text of one task run, written by its forwarder and read by the
// command once the forwarder has ended.
class LatestText {
public:
    void set(std::string text);
    std::string get() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The first store write of one task run that failed, as the store error's text:
// written by the run's forwarder (and by the command's own writes), read by the run
// before its next step and by the command at the end.
class StoreFailure {
public:
    // Keeps `error` unless an earlier failure is already kept.
    void set(std::string error);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_;
};

// Emits through `window` (null: nobody is listening, the item is dropped).
void emit_event(WindowPort* window, const char* event, const util::OrderedJson& payload);

// Each runs until its channel is closed and drained.
void forward_chat_stream(std::shared_ptr<WindowPort> window, TextChannel& channel);
void forward_chat_event(std::shared_ptr<WindowPort> window, TextChannel& channel);
void forward_agent_event(std::shared_ptr<WindowPort> window, AgentEventChannel& channel);
// Chat with tools: the turns' "text" and "tool_start" events and the "tool_end" of
// each call, as "chat-event"; every other kind is dropped.
void forward_chat_tool_event(std::shared_ptr<WindowPort> window, AgentEventChannel& channel);
void forward_task_agent_event(std::shared_ptr<WindowPort> window, std::string task_id, AgentEventChannel& channel,
                              LatestText& latest_text, StoreFailure& store_failure, store::Database& db);

// The channel between a run and its forwarder. A text event still waiting gives way
// to a text event sent right after it: each carries the whole reply so far and the
// page replaces its text with it, so a forwarder that lags behind a fast stream
// holds one copy of the reply, not one per piece. Every other event, and the order
// of all, stay as sent.
std::shared_ptr<AgentEventChannel> new_agent_event_channel();

// A plan event's items as stored plan steps, every one "pending".
std::vector<store::PlanStep> plan_steps_from_event(const std::vector<agent::PlanItem>& items);

}  // namespace nokrem::commands
