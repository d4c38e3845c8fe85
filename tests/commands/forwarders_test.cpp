/*
 * Runs the forwarders, which take items from a channel until it is closed and pass them to the
 * window; the task forwarder also writes progress to the store and keeps the latest text and the
 * first store failure. Some tests send from the test's thread while a forwarder runs on another.
 * Others fill and close the channel first and drain it afterwards, which makes the folding of
 * queued texts predictable. In both styles the channel has to be closed, or the forwarder would go
 * on waiting.
 */
#include <thread>

#include "command_fixture.h"
#include "commands/forwarders.h"

namespace nokrem::commands::test {
namespace {

using util::Json;
namespace ev = agent::event;

// Adds a task forwarder run and the two values it reports into. Both live as long as the test, so
// a second run in the same test continues with what the first one left.
class ForwarderTest : public CommandTest {
protected:
    // Sends `events` through a task forwarder for `task_id` and waits for it to end.
    void run_task_forwarder(const std::string& task_id, std::vector<agent::AgentEvent> events) {
        AgentEventChannel channel(EVENT_CHANNEL_CAPACITY);
        // The thread borrows the channel and the arguments by reference, so it must be joined
        // before this function returns.
        std::thread forwarder(
            [&] { forward_task_agent_event(window, task_id, channel, latest, store_failure, *state->db); });
        for (auto& event : events) channel.send(std::move(event));
        // Closing comes before the join: it tells the forwarder that nothing more follows. In the
        // other order the join would wait forever.
        channel.close();
        forwarder.join();
    }

    // The id is fixed, so a test that needs a second task creates it under another id.
    std::string new_task() { return state->db->create_task("task-1", "t", "d", std::nullopt)->id; }

    LatestText latest;
    StoreFailure store_failure;
};

TEST_F(ForwarderTest, TaskForwarderRecordsBeforeItEmits) {
    const auto id = new_task();
    // No two texts in a row: those may be folded into one when the forwarder lags.
    std::vector<agent::AgentEvent> events = {
        ev::Text{"Hel"},
        ev::Plan{{{1, "Read"}, {2, "Write"}}},
        ev::Text{"Hello"},
        ev::StepStart{1},
        ev::StepDone{1},
        ev::StepStart{9},  // no such step: only the current step moves
        ev::ToolStart{"bash", Json{{"command", "ls"}}},
        ev::ToolEnd{"bash", "ok", true},
        ev::TurnComplete{1},
        ev::Done{2},
    };
    // The list is passed by value, so the test keeps its own copy to compare with what the window
    // received.
    run_task_forwarder(id, events);

    EXPECT_EQ(latest.get(), "Hello");  // replaced, never appended
    auto task = state->db->get_task(id);
    // Two checks in one: the query itself succeeded, and it found a row.
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((*task)->status, "completed");
    // StepStart{9} names a step outside the two-step plan, yet the number is recorded as it came.
    EXPECT_EQ((*task)->current_step, 9);
    ASSERT_TRUE((*task)->plan);
    ASSERT_EQ((*task)->plan->size(), 2u);
    EXPECT_EQ((*task)->plan->at(0).status, "completed");
    // Step 2 was never started and stays pending although the task is completed: the final Done
    // does not touch the steps left over.
    EXPECT_EQ((*task)->plan->at(1).status, "pending");
    EXPECT_EQ((*task)->plan->at(1).description, "Write");

    auto emitted = window->payloads(AGENT_EVENT);
    // Equal counts show that no event was folded or dropped, and they keep the indexing below in
    // range.
    ASSERT_EQ(emitted.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(emitted[i], Json(agent::to_json(events[i])));
    // Index 6 is the ToolStart. Its payload is spelled out here because the loop above relies on
    // to_json for both sides.
    EXPECT_EQ(emitted[6], (Json{{"type", "tool_start"}, {"tool", "bash"}, {"input", {{"command", "ls"}}}}));
}

TEST_F(ForwarderTest, SecondPlanReplacesTheFirstAndErrorsFailTheTask) {
    const auto id = new_task();
    run_task_forwarder(id, {ev::Plan{{{1, "a"}}}, ev::StepDone{1}, ev::Plan{{{1, "b"}, {2, "c"}}}, ev::Error{"boom"}});
    auto task = *state->db->get_task(id);
    EXPECT_EQ(task->status, "failed");
    ASSERT_EQ(task->plan->size(), 2u);
    // Step 1 of the first plan was already done, but its status is not carried over to the step
    // with the same number in the new plan.
    EXPECT_EQ(task->plan->at(0).status, "pending");
    EXPECT_EQ(task->plan->at(0).description, "b");
    EXPECT_EQ(latest.get(), "");  // no text event, nothing kept

    const auto other = state->db->create_task("task-2", "t", "d", std::nullopt)->id;
    // A plan without steps is still a plan: it is stored as an empty list, not as none, and the
    // task moves to running.
    run_task_forwarder(other, {ev::Plan{{}}});
    auto empty_plan = *state->db->get_task(other);
    EXPECT_EQ(empty_plan->status, "running");
    ASSERT_TRUE(empty_plan->plan);
    EXPECT_TRUE(empty_plan->plan->empty());
}

TEST_F(ForwarderTest, AStoreFailureIsKeptFirstOnlyAndTheEventsStillGoOut) {
    const auto id = new_task();
    // The trigger aborts the whole UPDATE statement that names the plan column, so a status change
    // made in the same statement is lost with it.
    refuse("plan_refused", "BEFORE UPDATE OF plan ON tasks");
    // Limited to 'failed', so other status writes are not blocked by this trigger.
    refuse("failed_refused", "BEFORE UPDATE OF status ON tasks WHEN NEW.status = 'failed'");
    const std::vector<agent::AgentEvent> events = {ev::Plan{{{1, "a"}}}, ev::StepStart{1}, ev::Text{"kept"},
                                                   ev::Error{"boom"}};
    run_task_forwarder(id, events);

    EXPECT_EQ(store_failure.get(), "SQLite error: plan_refused");  // not the later "failed" write's
    EXPECT_EQ(window->payloads(AGENT_EVENT).size(), events.size());
    EXPECT_EQ(latest.get(), "kept");
    auto task = *state->db->get_task(id);
    EXPECT_EQ(task->status, "planning");  // as it was: both status writes were refused
    EXPECT_FALSE(task->plan);
}

TEST_F(ForwarderTest, WritesForAMissingTaskChangeNoRowAndAreNoFailure) {
    // An UPDATE that matches no row is a success in SQLite, so no failure is recorded.
    run_task_forwarder("no such task", {ev::Plan{{{1, "a"}}}, ev::StepStart{1}, ev::Done{1}});
    EXPECT_EQ(window->payloads(AGENT_EVENT).size(), 3u);
    EXPECT_EQ(store_failure.get(), std::nullopt);
}

TEST_F(ForwarderTest, ChatForwardersEmitEachPieceAsItCame) {
    // Two channels with a forwarder thread for each share one window. Their payloads are compared
    // by event name, so it does not matter how the two threads interleave.
    TextChannel stream(EVENT_CHANNEL_CAPACITY);
    TextChannel events(EVENT_CHANNEL_CAPACITY);
    std::thread a([&] { forward_chat_stream(window, stream); });
    std::thread b([&] { forward_chat_event(window, events); });
    // The pieces go out unmerged, the empty one included: these text channels do not fold items
    // the way agent events are folded.
    for (const char* piece : {"", "He", "Hello"}) {
        stream.send(piece);
        events.send(piece);
    }
    stream.close();
    events.close();
    a.join();
    b.join();
    // Three payloads, none with done set: closing the channel ends the forwarder without a closing
    // message of its own.
    EXPECT_EQ(window->payloads(CHAT_STREAM_EVENT),
              (std::vector<Json>{Json{{"text", ""}, {"done", false}}, Json{{"text", "He"}, {"done", false}},
                                 Json{{"text", "Hello"}, {"done", false}}}));
    EXPECT_EQ(window->payloads(CHAT_EVENT),
              (std::vector<Json>{Json{{"type", "text"}, {"content", ""}}, Json{{"type", "text"}, {"content", "He"}},
                                 Json{{"type", "text"}, {"content", "Hello"}}}));
}

TEST_F(ForwarderTest, WithoutAWindowItemsAreStillDrainedAndRecorded) {
    const auto id = new_task();
    AgentEventChannel channel(EVENT_CHANNEL_CAPACITY);
    // The window is null here, yet the text must still reach `latest` and the Done must still
    // reach the store.
    std::thread forwarder([&] { forward_task_agent_event(nullptr, id, channel, latest, store_failure, *state->db); });
    channel.send(ev::Text{"x"});
    channel.send(ev::Done{1});
    channel.close();
    forwarder.join();
    EXPECT_EQ(latest.get(), "x");
    EXPECT_EQ((*state->db->get_task(id))->status, "completed");
}

// A compact view of an event list: "t:<text>" for a text, the type for the rest.
std::vector<std::string> kinds(const std::deque<agent::AgentEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        auto json = agent::to_json(event);
        // Texts keep their content because folding is about which text survives; for the other
        // events the type is enough to show the order.
        out.push_back(json["type"] == "text" ? "t:" + json["content"].get<std::string>() : json["type"].get<std::string>());
    }
    return out;
}

// Events sent while nobody receives: what the run's channel then holds.
TEST(AgentEventChannel, KeepsOnlyTheLastOfTextsInARowAndEverythingElseInOrder) {
    struct Case {
        std::string_view name;
        std::vector<agent::AgentEvent> in;
        std::vector<std::string> want;
    };
    // A text replaces the one waiting directly before it, and any other event in between stops
    // that. So "ab" sent again after turn_complete stays a separate entry, although the same text
    // is already waiting earlier.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"a lone text", {ev::Text{"a"}}, {"t:a"}},
        {"a run of texts", {ev::Text{"a"}, ev::Text{"ab"}, ev::Text{"abc"}}, {"t:abc"}},
        {"a notice replacing the reply", {ev::Text{"half a rep"}, ev::Text{"Stopped."}}, {"t:Stopped."}},
        {"texts split by a tool call",
         {ev::Text{"a"}, ev::Text{"ab"}, ev::ToolStart{"bash", Json::object()}, ev::Text{"x"}, ev::Text{"xy"},
          ev::ToolEnd{"bash", "ok", true}},
         {"t:ab", "tool_start", "t:xy", "tool_end"}},
        {"a text before the end of the run",
         {ev::StepStart{1}, ev::Text{"a"}, ev::Text{"ab"}, ev::TurnComplete{1}, ev::Text{"ab"}, ev::Done{1}},
         {"step_start", "t:ab", "turn_complete", "t:ab", "done"}},
        {"no texts", {ev::Plan{{{1, "a"}}}, ev::StepDone{1}, ev::Error{"boom"}}, {"plan", "step_done", "error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = new_agent_event_channel();
        // Sending reports success for a text that replaces a waiting one as well.
        for (const auto& event : c.in) ASSERT_TRUE(channel->send(event));
        // Closed before it is drained, so this also shows that closing keeps what is still
        // waiting.
        channel->close();
        EXPECT_EQ(kinds(channel->recv_all()), c.want);
    }
}

// Events that wait in the channel before the forwarder runs are the ones that
// queue behind each other: texts among them fold, the rest arrive as sent.
TEST_F(ForwarderTest, TextsQueuedBehindEachOtherReachTheWindowAsTheLatestOnly) {
    const auto id = new_task();
    auto channel = new_agent_event_channel();
    for (auto event : std::vector<agent::AgentEvent>{ev::Text{"I"}, ev::Text{"I will"}, ev::Plan{{{1, "Read"}}},
                                                      ev::Text{"Reading"}, ev::Text{"Reading now"}, ev::Done{1}})
        channel->send(std::move(event));
    channel->close();
    // Runs on the test's own thread, after the channel was filled and closed. With a thread
    // receiving meanwhile, the number of texts folded would depend on timing.
    forward_task_agent_event(window, id, *channel, latest, store_failure, *state->db);

    auto emitted = window->events();
    ASSERT_EQ(emitted.size(), 4u);
    std::vector<std::string> seen;
    for (const auto& e : emitted) {
        EXPECT_EQ(e.name, AGENT_EVENT);
        // Texts are marked replaceable and the other events are not, so a plan or a done is not
        // offered for replacement by a later event.
        EXPECT_EQ(e.replaceable, e.payload["type"] == "text") << util::dump(e.payload);
        seen.push_back(util::dump(e.payload));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"type":"text","content":"I will"})",
                                              R"({"type":"plan","steps":[{"step":1,"description":"Read"}]})",
                                              R"({"type":"text","content":"Reading now"})",
                                              R"({"type":"done","total_turns":1})"}));
    EXPECT_EQ(latest.get(), "Reading now");
    auto task = *state->db->get_task(id);
    EXPECT_EQ(task->status, "completed");
    ASSERT_TRUE(task->plan);
    EXPECT_EQ(task->plan->size(), 1u);

    // Chat with tools folds its texts the same way.
    auto chat = new_agent_event_channel();
    for (auto event : std::vector<agent::AgentEvent>{ev::Text{"a"}, ev::Text{"ab"}, ev::TurnComplete{1},
                                                      ev::ToolStart{"glob", Json::object()}})
        chat->send(std::move(event));
    chat->close();
    forward_chat_tool_event(window, *chat);
    // Four events become two payloads: "a" folds into "ab", and the turn_complete is not passed on
    // to the chat window.
    EXPECT_EQ(window->payloads(CHAT_EVENT),
              (std::vector<Json>{Json{{"type", "text"}, {"content", "ab"}},
                                 Json{{"type", "tool_start"}, {"tool", "glob"}, {"input", Json::object()}}}));
}

TEST(ChatPayloads, KeysInDeclaredOrder) {
    EXPECT_EQ(util::dump(to_json(ChatStreamChunk{"a", true})), R"({"text":"a","done":true})");
    // The outer keys keep their declared order, while the tool's input comes out sorted by key: z
    // and a are given, a and z are written.
    EXPECT_EQ(util::dump(to_json(ChatEvent{chat_event::ToolStart{"glob", Json{{"z", 1}, {"a", 2}}}})),
              R"({"type":"tool_start","tool":"glob","input":{"a":2,"z":1}})");
    EXPECT_EQ(util::dump(to_json(ChatEvent{chat_event::ToolEnd{"glob", "r", false}})),
              R"({"type":"tool_end","tool":"glob","result":"r","success":false})");
    EXPECT_EQ(util::dump(to_json(ChatEvent{chat_event::Done{"fin"}})), R"({"type":"done","final_text":"fin"})");
}

}  // namespace
}  // namespace nokrem::commands::test
