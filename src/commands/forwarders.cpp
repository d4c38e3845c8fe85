/*
 * Takes events and text pieces off a channel one by one and hands them to a window as JSON, until
 * the channel reports its end. The agent forwarders share one drain loop and differ only in what
 * they do with each event: emit it as it is, reshape it for chat, or write it to the store and
 * then emit it. A null window drops the emit but not the receive, so a producer blocked on a full
 * channel still gets room. LatestText and StoreFailure carry results from the forwarder's thread
 * to whoever reads them, each behind its own mutex.
 */
#include "commands/forwarders.h"

#include "store/database.h"

namespace nokrem::commands {
namespace {

// What a task run keeps of one event, before the event is emitted.
void record(const agent::AgentEvent& event, const std::string& task_id, LatestText& latest_text,
            StoreFailure& store_failure, store::Database& db) {
    // A failed write is noted and the run goes on: no branch below returns early or throws for it,
    // so the caller still emits the event.
    const auto keep = [&](store::DbResult<void> written) {
        if (!written) store_failure.set(written.error().to_string());
    };
    // Event kinds without a branch, such as the tool events, leave no trace in the store. A step
    // moves from "pending" in the plan to "running" on StepStart and "completed" on StepDone,
    // matched by its step number.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, agent::event::Text>) {
                // Copied, not moved: the same event is serialised for the window right after this.
                latest_text.set(e.content);
            } else if constexpr (std::is_same_v<E, agent::event::Plan>) {
                keep(db.set_task_plan(task_id, plan_steps_from_event(e.steps)));
            } else if constexpr (std::is_same_v<E, agent::event::StepStart>) {
                keep(db.update_task_step(task_id, e.step, "running"));
            } else if constexpr (std::is_same_v<E, agent::event::StepDone>) {
                keep(db.update_task_step(task_id, e.step, "completed"));
            } else if constexpr (std::is_same_v<E, agent::event::Done>) {
                keep(db.set_task_status(task_id, "completed"));
            } else if constexpr (std::is_same_v<E, agent::event::Error>) {
                keep(db.set_task_status(task_id, "failed"));
            }
        },
        event);
}

bool is_text(const agent::AgentEvent& event) { return std::holds_alternative<agent::event::Text>(event); }

// A text event may still be replaced by the next one while it waits for the page.
void emit_agent_event(WindowPort* window, const agent::AgentEvent& event) {
    // Checked before to_json, so without a window no payload is built.
    if (!window) return;
    if (is_text(event))
        window->emit_replaceable(AGENT_EVENT, agent::to_json(event));
    else
        window->emit(AGENT_EVENT, agent::to_json(event));
}

// Both sides must be text. With "a", "ab", a tool start and "abc" waiting, "ab" replaces "a",
// while "abc" stays behind the tool start because its neighbour is not text.
bool text_supersedes_text(const agent::AgentEvent& queued, const agent::AgentEvent& next) {
    return is_text(queued) && is_text(next);
}

// Runs `each` on every event the channel delivers, taking all that wait at once.
template <typename Each>
void drain(AgentEventChannel& channel, Each each) {
    // An empty batch is the end signal, so the loop stops there. Events are passed as non-const
    // references into the batch, which lets a handler move strings out of them.
    for (auto batch = channel.recv_all(); !batch.empty(); batch = channel.recv_all())
        for (auto& event : batch) each(event);
}

}  // namespace

// OrderedJson keeps insertion order, so the order of these assignments is the key order of the
// payload.
util::OrderedJson to_json(const ChatStreamChunk& chunk) {
    util::OrderedJson out = util::OrderedJson::object();
    out["text"] = chunk.text;
    out["done"] = chunk.done;
    return out;
}

// The last branch stands for Done without naming it. A new alternative of ChatEvent would land
// there too, and would fail to compile unless it has a final_text.
util::OrderedJson to_json(const ChatEvent& event) {
    util::OrderedJson out = util::OrderedJson::object();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, chat_event::Text>) {
                out["type"] = "text";
                out["content"] = e.content;
            } else if constexpr (std::is_same_v<E, chat_event::ToolStart>) {
                out["type"] = "tool_start";
                out["tool"] = e.tool;
                out["input"] = util::OrderedJson(e.input);
            } else if constexpr (std::is_same_v<E, chat_event::ToolEnd>) {
                out["type"] = "tool_end";
                out["tool"] = e.tool;
                out["result"] = e.result;
                out["success"] = e.success;
            } else {
                out["type"] = "done";
                out["final_text"] = e.final_text;
            }
        },
        event);
    return out;
}

void LatestText::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

// Returns a copy made under the lock, so no reference to the guarded string leaves the class.
std::string LatestText::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// After set("A") and set("B"), get() gives "A": the earliest failure is the one reported.
void StoreFailure::set(std::string error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
}

std::optional<std::string> StoreFailure::get() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void emit_event(WindowPort* window, const char* event, const util::OrderedJson& payload) {
    if (!window) return;
    window->emit(event, payload);
}

// Each chunk goes out with done set to false; the end of the stream is not announced here. Pieces
// use the plain emit, so none can take the place of another.
void forward_chat_stream(std::shared_ptr<WindowPort> window, TextChannel& channel) {
    while (auto piece = channel.recv())
        emit_event(window.get(), CHAT_STREAM_EVENT, to_json(ChatStreamChunk{std::move(*piece), false}));
}

void forward_chat_event(std::shared_ptr<WindowPort> window, TextChannel& channel) {
    while (auto piece = channel.recv())
        emit_event(window.get(), CHAT_EVENT, to_json(ChatEvent{chat_event::Text{std::move(*piece)}}));
}

// The shared pointer is held by value, so the window outlives the whole drain even if the caller
// lets go of it.
void forward_agent_event(std::shared_ptr<WindowPort> window, AgentEventChannel& channel) {
    drain(channel, [&](const agent::AgentEvent& event) { emit_agent_event(window.get(), event); });
}

// Takes events by mutable reference because their strings and tool input are moved into the chat
// payload. Nothing may read the event after its branch has run.
void forward_chat_tool_event(std::shared_ptr<WindowPort> window, AgentEventChannel& channel) {
    drain(channel, [&](agent::AgentEvent& event) {
        if (!window) return;
        using namespace chat_event;
        if (auto* text = std::get_if<agent::event::Text>(&event))
            window->emit_replaceable(CHAT_EVENT, to_json(ChatEvent{Text{std::move(text->content)}}));
        else if (auto* start = std::get_if<agent::event::ToolStart>(&event))
            window->emit(CHAT_EVENT, to_json(ChatEvent{ToolStart{std::move(start->tool), std::move(start->input)}}));
        else if (auto* end = std::get_if<agent::event::ToolEnd>(&event))
            window->emit(CHAT_EVENT, to_json(ChatEvent{ToolEnd{std::move(end->tool), std::move(end->result), end->success}}));
    });
}

void forward_task_agent_event(std::shared_ptr<WindowPort> window, std::string task_id, AgentEventChannel& channel,
                              LatestText& latest_text, StoreFailure& store_failure, store::Database& db) {
    drain(channel, [&](const agent::AgentEvent& event) {
        // Recorded before it is emitted, so a page that reads the store on receiving the event
        // finds the write already attempted.
        record(event, task_id, latest_text, store_failure, db);
        emit_agent_event(window.get(), event);
    });
}

std::shared_ptr<AgentEventChannel> new_agent_event_channel() {
    return std::make_shared<AgentEventChannel>(EVENT_CHANNEL_CAPACITY, text_supersedes_text);
}

// Keeps the order and the step numbers of the items; later status updates look steps up by that
// number.
std::vector<store::PlanStep> plan_steps_from_event(const std::vector<agent::PlanItem>& items) {
    std::vector<store::PlanStep> steps;
    steps.reserve(items.size());
    for (const auto& item : items) steps.push_back(store::PlanStep{item.step, item.description, "pending"});
    return steps;
}

}  // namespace nokrem::commands
