/*
 * Runs the agent loop against a fake provider that answers with scripted replies, then compares
 * history, events, requests and waits with exact expectations. A test queues its replies in the
 * order the loop will ask for them, points an agent at the fake's address, runs it and turns the
 * events from the channel into short text lines. Waits between attempts are recorded instead of
 * slept. The stop flag is shared by the whole process, so the fixture clears it before and after a
 * test. One group of tests runs once per wire format; the others pick a fixed one.
 */
#include "agent/agent_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "agent/stop_flag.h"
#include "loop_support.h"
#include "support/locale_scope.h"
#include "support/temp_env.h"

namespace nokrem::agent {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using testing::drain;
using testing::make_agent;
using testing::small_config;
using testing::turn_reply;
using testing::wire_formats;
using test::wire::ToolCall;
using test::wire::Turn;
using util::Json;
using Lines = std::vector<std::string>;

// A reply of one text piece without tool calls. The loop ends on such a reply unless its text
// announces an action, in which case it may ask the model to go on.
Turn text_turn(std::string text) { return Turn{{std::move(text)}, {}}; }

// A reply with one tool call. The strings in `text` are the pieces in which the text before the
// call is streamed; by default there is none.
Turn call_turn(std::string id, std::string name, Json input, std::vector<std::string> text = {}) {
    return Turn{std::move(text), {ToolCall{std::move(id), std::move(name), std::move(input), std::nullopt}}};
}

// The notice is itself the format string, and fmt::runtime moves the check of it from compile time
// to run time.
std::string limit_notice(std::uint32_t turns) {
    return fmt::format(fmt::runtime(TURN_LIMIT_NOTICE), turns);
}

// The results of the user message at `index` of a history.
const std::vector<messages::ToolResult>& results_at(const std::vector<messages::AgentMessage>& history, std::size_t index) {
    // A message that is missing or holds no tool results throws here, so a history of the wrong
    // shape fails the test instead of being read as something else.
    return std::get<std::vector<messages::ToolResult>>(history.at(index).content);
}

class AgentLoop : public ::testing::Test {
protected:
    void SetUp() override {
        STOP_REQUESTED.store(false);
        std::filesystem::create_directories(project());
    }
    void TearDown() override { STOP_REQUESTED.store(false); }

    std::filesystem::path project() const { return env.root() / "project"; }

    // `lines` describes `events` in order. Most checks compare the lines; the events stay at hand
    // for fields the lines leave out, such as a tool's result text.
    struct Outcome {
        std::expected<std::vector<messages::AgentMessage>, std::string> result;
        std::vector<AgentEvent> events;
        Lines lines;
    };

    // Scripts the turns in the given format and runs the loop over one user message.
    Outcome run_turns(const std::vector<Turn>& turns, AgentConfig config, const testing::WireFormat& format) {
        // These replies go behind any the test has queued itself. Tests that need raw or broken
        // replies queue those first and pass no turns.
        for (const auto& turn : turns) fake.enqueue(turn_reply(format, turn));
        config.project_path = project().string();
        Agent agent = make_agent(format, fake.base_url(), std::move(config));
        // The channel is drained on this same thread after run() has returned, so it has to hold
        // the events of the whole run.
        AgentEventChannel events(10000);
        Outcome out{run(agent, {messages::AgentMessage::user_text("Do the task.")}, events, options()), {}, {}};
        out.events = drain(events);
        out.lines = describe(out.events);
        return out;
    }
    Outcome run_turns(const std::vector<Turn>& turns, AgentConfig config = small_config()) {
        return run_turns(turns, std::move(config), wire_formats()[1]);
    }

    RunOptions options() {
        RunOptions options;
        // The wait is noted and not slept, which keeps retry tests fast and lets them check the
        // exact delays. The list grows over all runs of a test, so a test that checks a second run
        // by itself must clear it first.
        options.sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
        return options;
    }

    test::TempEnv env;
    test::FakeProvider fake;
    std::vector<std::chrono::milliseconds> waits;
};

// Adds the wire format as a test parameter to the same fixture, so these tests share its provider,
// directories and recorded waits.
class AgentLoopInEachFormat : public AgentLoop, public ::testing::WithParamInterface<testing::WireFormat> {};

TEST_P(AgentLoopInEachFormat, WritesReadsBackAndFinishesWithTheExactEvents) {
    const auto& format = GetParam();
    const std::string file = (project() / "notes.txt").string();
    const Json write_input = {{"path", file}, {"content", "hello from the agent\n"}};
    const Json read_input = {{"path", file}};
    // Three replies for three turns: text in two pieces with a write call, a bare read call, and
    // closing text in two pieces.
    for (const auto& turn : {call_turn("call_w", "write_file", write_input, {"I'll write ", "the file."}),
                             call_turn("call_r", "read_file", read_input), Turn{{"All ", "done."}, {}}})
        fake.enqueue(turn_reply(format, turn));

    auto config = small_config();
    config.project_path = project().string();
    Agent agent = make_agent(format, fake.base_url(), std::move(config));
    // A small channel drained by another thread, as the command surface does it.
    AgentEventChannel events(2);
    std::vector<AgentEvent> received;
    // recv() gives nothing once the channel is closed and empty, which ends the thread. A run that
    // left its channel open would hang the join below.
    std::thread receiver([&] {
        while (auto event = events.recv()) received.push_back(std::move(*event));
    });
    auto result = run(agent, {messages::AgentMessage::user_text("Write and read a file.")}, events, options());
    // `received` belongs to the other thread until this join; reading it earlier would be a data
    // race.
    receiver.join();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(test::read_file(file), "hello from the agent\n");
    // A text event carries the reply's text so far, not the new piece, and the whole text is sent
    // once more when the reply is complete. Hence two pieces make three lines, the last two alike.
    // The last turn reports "done 3" and has no turn_complete.
    EXPECT_EQ(describe(received), (Lines{
                                      "text: I'll write ",
                                      "text: I'll write the file.",
                                      "text: I'll write the file.",
                                      "tool_start write_file " + util::dump(write_input),
                                      "tool_end write_file ok",
                                      "turn_complete 1",
                                      "tool_start read_file " + util::dump(read_input),
                                      "tool_end read_file ok",
                                      "turn_complete 2",
                                      "text: All ",
                                      "text: All done.",
                                      "text: All done.",
                                      "done 3",
                                  }));
    // Entry 7 is the end of read_file: three texts, then start, end and turn_complete of the
    // write, then the start of the read come before it.
    EXPECT_NE(std::get<event::ToolEnd>(received[7]).result.find("hello from the agent"), std::string::npos);

    // user, then per turn the reply and (for tool turns) its results.
    const auto& history = *result;
    // The user's message, two tool turns with a reply and a results message each, and the closing
    // reply: 1 + 2 * 2 + 1 = 6.
    ASSERT_EQ(history.size(), 6u);
    const auto& blocks = std::get<std::vector<messages::AgentContentBlock>>(history[1].content);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(std::get<messages::TextBlock>(blocks[0]).text, "I'll write the file.");
    const auto& write_call = std::get<messages::ToolUseBlock>(blocks[1]);
    EXPECT_EQ(write_call.input, write_input);
    // The result is matched with the id the history holds for the call, since that pairing is what
    // the next request depends on.
    EXPECT_EQ(results_at(history, 2).at(0).tool_use_id, write_call.id);
    EXPECT_TRUE(results_at(history, 2).at(0).succeeded());
    EXPECT_NE(results_at(history, 4).at(0).content.find("hello from the agent"), std::string::npos);
    // A reply without tool calls is kept as a plain string, while the first one, with its call, is
    // a list of blocks.
    EXPECT_EQ(std::get<std::string>(history[5].content), "All done.");

    // The last request carried the read-back text to the model.
    ASSERT_EQ(fake.request_count(), 3u);
    // The third request is the first one sent after the file was read.
    EXPECT_NE(fake.requests()[2].body.find("hello from the agent"), std::string::npos);
    EXPECT_FALSE(events.send(event::Done{}));  // the run closed its channel
}

TEST_P(AgentLoopInEachFormat, AReplyNestedTooDeeplyFailsTheModelCallInsteadOfDroppingAPart) {
    const auto& format = GetParam();
    // A tool call whose input holds arrays 5,000 levels deep, in the format's own bytes:
    // inside the arguments text (Anthropic, OpenAI) or the event itself (Gemini). The
    // padding keeps the placeholder whole where the arguments are cut in two pieces.
    const Json input{{"padding", std::string(200, 'p')}, {"path", "@@DEEP@@"}};
    std::string body = format.body(call_turn("call_d", "list_dir", input));
    const std::string deep = std::string(5000, '[') + "0" + std::string(5000, ']');
    // The placeholder is replaced together with its quotes, so the brackets become a real array
    // and not the content of a string. The form with backslashes matches where the arguments are
    // JSON text inside a JSON string, the plain one where they are part of the event.
    for (std::string_view placeholder : {R"(\"@@DEEP@@\")", R"("@@DEEP@@")"})
        for (auto at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder))
            body.replace(at, placeholder.size(), deep);
    // Without this check, a body in which neither placeholder was found would go out with a
    // harmless input and the test would no longer be about depth.
    ASSERT_NE(body.find(deep), std::string::npos);
    // One reply for the first attempt and one for each of the two retries.
    for (int attempt = 0; attempt < 3; ++attempt) fake.enqueue(test::ScriptedReply::sse({body}));

    auto out = run_turns({}, small_config(), format);
    ASSERT_FALSE(out.result);
    const std::string message = "API error: Parse error: JSON nested deeper than 512 levels";
    EXPECT_EQ(out.result.error(), message);
    // The error is the sole event: no text, no tool_start and no "done" may come from a reply that
    // could not be read whole.
    EXPECT_EQ(out.lines, (Lines{"error: " + message}));
    EXPECT_EQ(fake.request_count(), 3u);  // tried again, like any reply that broke off
}

// A proxy's page, or a whole JSON reply sent as an event stream, is a failed attempt,
// tried again like any other, and never a run that ends as if the model had said
// nothing; a stream that holds events but no text still is such an ending.
TEST_P(AgentLoopInEachFormat, AReplyWithoutAnyEventIsAFailedAttemptAndTriedAgain) {
    const auto& format = GetParam();
    fake.enqueue(test::ScriptedReply::html(200, "<html><body>Sign in to continue</body></html>\n"));
    // In an event stream the part before the first colon is a field name. Here that is an unknown
    // one, so the line is ignored and the stream ends without an event.
    fake.enqueue(test::ScriptedReply::sse({R"({"id":"whole","object":"chat.completion"})" "\n"}));
    fake.enqueue(turn_reply(format, text_turn("Whole answer.")));
    auto out = run_turns({}, small_config(), format);
    ASSERT_TRUE(out.result) << out.result.error();
    EXPECT_EQ(std::get<std::string>(out.result->back().content), "Whole answer.");
    // One wait before the second attempt and one, twice as long, before the third.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    EXPECT_EQ(fake.request_count(), 3u);

    // The first run's two waits are dropped so that the emptiness check at the end speaks for the
    // second run alone.
    waits.clear();
    auto empty = run_turns({Turn{}}, small_config(), format);
    ASSERT_TRUE(empty.result) << empty.result.error();
    EXPECT_EQ(empty.lines, (Lines{"done 1"}));
    EXPECT_EQ(std::get<std::string>(empty.result->back().content), "");
    EXPECT_TRUE(waits.empty());
}

// The format's name becomes the suffix of the test name, so a failure shows which format it came
// from.
INSTANTIATE_TEST_SUITE_P(Formats, AgentLoopInEachFormat, ::testing::ValuesIn(wire_formats()),
                         [](const auto& info) { return info.param.name; });

TEST_F(AgentLoop, TurnLimitZeroEndsBeforeAnyModelCall) {
    auto out = run_turns({}, small_config(0));
    ASSERT_TRUE(out.result);
    // "done" carries the number of the turn at which the run ended. The limit is checked at the
    // top of a turn, so a limit of 0 ends at turn 1, and a limit of 3 would end at turn 4.
    EXPECT_EQ(out.lines, (Lines{"text: " + limit_notice(0), "done 1"}));
    // Just the user's message: the notice is an event and is not added to the history.
    EXPECT_EQ(out.result->size(), 1u);
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(AgentLoop, TurnLimitThreeRunsThreeTurnsThenPauses) {
    std::vector<Turn> turns;
    // A fourth call is queued although the limit is three, so a loop that ran on would show up in
    // the request count. The differing "n" keeps the inputs apart, or the third identical call
    // would bring in the loop guard.
    for (int i = 0; i < 4; ++i) turns.push_back(call_turn(fmt::format("c{}", i), "list_dir", {{"path", "."}, {"n", i}}));
    auto out = run_turns(turns, small_config(3));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(fake.request_count(), 3u);
    Lines tail(out.lines.end() - 3, out.lines.end());
    EXPECT_EQ(tail, (Lines{"turn_complete 3", "text: " + limit_notice(3), "done 4"}));
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "tool_end list_dir ok"), 3);
    // The wording is spelled out once here, because the other checks build it from the constant
    // and would follow any change to it.
    EXPECT_EQ(limit_notice(3),
              "\u26A0 Reached the turn limit (3 turns). The task is paused here. Type a follow-up message to continue "
              "where I left off.");
}

TEST_F(AgentLoop, StopRequestedBeforeTheRunHasNoEffect) {
    // Set after SetUp() cleared it, like a request left over from earlier. The run has to drop it
    // at its start, or it would stop at the top of turn 1 without asking the model.
    STOP_REQUESTED.store(true);
    auto out = run_turns({text_turn("Hello.")});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.lines, (Lines{"text: Hello.", "text: Hello.", "done 1"}));
}

TEST_F(AgentLoop, StopDuringTheSecondTurnEndsAtTheTopOfTheThird) {
    // Atomic because the observer may be called from another thread than the test's.
    std::atomic<int> seen = 0;
    fake.set_request_observer([&](const test::RecordedRequest&) {
        // The flag goes up while the second model call is under way. That reply is still used, its
        // tool runs and its turn completes; the flag is acted on at the top of the third turn,
        // before a third request.
        if (++seen == 2) STOP_REQUESTED.store(true);
    });
    auto out = run_turns({call_turn("a", "list_dir", {{"path", "."}}), call_turn("b", "list_dir", {{"path", ".."}}),
                          text_turn("never asked")});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(fake.request_count(), 2u);
    Lines tail(out.lines.end() - 5, out.lines.end());
    EXPECT_EQ(tail, (Lines{"tool_start list_dir {\"path\":\"..\"}", "tool_end list_dir ok", "turn_complete 2",
                           "text: \u2B1B Stopped by user.", "done 3"}));
    // Counted in UTF-8 bytes: the square takes 3 and the text with its leading space 17.
    EXPECT_EQ(STOP_NOTICE.size(), 20u);
    // The run takes the request down once it has obeyed it, so the next run starts without one.
    EXPECT_FALSE(STOP_REQUESTED.load());
    // The user's message and two pairs of reply and results. The stop notice, like the turn
    // limit's, stays out of the history.
    EXPECT_EQ(out.result->size(), 5u);
}

TEST_F(AgentLoop, AtMostTwoPromptsToActInARow) {
    // All three replies announce an action without calling a tool. The first two are answered with
    // a prompt to act; the third finds both prompts used up and ends the run as a final answer.
    auto out = run_turns({text_turn("I'll look at it."), text_turn("Let me check."), text_turn("I will do it.")});
    ASSERT_TRUE(out.result);
    // A prompted turn closes with turn_complete, the final one with done. The prompts themselves
    // leave no line, so the user does not see them.
    EXPECT_EQ(out.lines, (Lines{"text: I'll look at it.", "text: I'll look at it.", "turn_complete 1",
                                "text: Let me check.", "text: Let me check.", "turn_complete 2", "text: I will do it.",
                                "text: I will do it.", "done 3"}));
    const auto& history = *out.result;
    // The user's message, then reply, prompt, reply, prompt, reply. The prompts sit at 2 and 4
    // with the role "user", so the model reads them as the user's words.
    ASSERT_EQ(history.size(), 6u);
    EXPECT_EQ(history[2].role, "user");
    EXPECT_EQ(std::get<std::string>(history[2].content), NUDGE_MESSAGE);
    EXPECT_EQ(std::get<std::string>(history[4].content), NUDGE_MESSAGE);
    EXPECT_EQ(NUDGE_MESSAGE.size(), 122u);
}

TEST_F(AgentLoop, NarrationIsFoundOnTheUnicodeLowerCasedText) {
    // `nudged` tells whether the reply counts as narration, which is seen from a second request
    // being made.
    struct Case {
        std::string reply;
        bool nudged;
    };
    // The phrases may stand anywhere in the text, not just at its start. The reply with the NUL is
    // built with its length, 5 + 1 + 14 = 20 bytes, because a string made from the bare literal
    // would end at the NUL.
    const Case cases[] = {
        {"LET ME SEE", true},
        {"\u00DCberblick: I'M GOING TO start", true},
        {"Next, the tests.", true},
        {"I\u2019ll do it", false},  // typographic apostrophe
        {"Here is the answer.", false},
        {std::string("Done.\0 Let me check.", 20), true},  // a phrase after a NUL
        {"FIRST, THE PLAN", true},                          // a dotless i would hide it in Turkish
    };
    // The same cases must come out alike in each of these locales, since the phrases are looked
    // for in lower-cased text and lower-casing could follow the locale.
    for (const char* locale : test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        test::LocaleScope scope(locale);
        for (const auto& [reply, nudged] : cases) {
            SCOPED_TRACE(reply);
            // A provider of its own gives the case a request count that starts at zero and a queue
            // without an unused "Finished." from the case before.
            test::FakeProvider own;
            own.enqueue(turn_reply(wire_formats()[1], text_turn(reply)));
            // Asked for after a prompt to act. It announces nothing, so the run ends with it at
            // turn 2.
            own.enqueue(turn_reply(wire_formats()[1], text_turn("Finished.")));
            Agent agent = make_agent(wire_formats()[1], own.base_url(), small_config());
            AgentEventChannel events(100);
            auto result = run(agent, {messages::AgentMessage::user_text("go")}, events, options());
            ASSERT_TRUE(result);
            EXPECT_EQ(own.request_count(), nudged ? 2u : 1u);
            EXPECT_EQ(describe(drain(events)).back(), nudged ? "done 2" : "done 1");
        }
    }
}

TEST_F(AgentLoop, ToolTurnResetsThePromptsToAct) {
    auto out = run_turns({text_turn("I'll start."), text_turn("Let me try."), call_turn("a", "list_dir", {{"path", "."}}),
                          text_turn("I'll finish."), text_turn("Finished.")});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(fake.request_count(), 5u);
    EXPECT_EQ(out.lines.back(), "done 5");
    // Shows that turn 4 was followed by another one; a turn that ends the run gets no
    // turn_complete.
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), "turn_complete 4"), 1);
}

TEST_F(AgentLoop, EmptyReplyWithoutToolsEndsWithAnEmptyTextMessage) {
    auto out = run_turns({Turn{}});
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.lines, (Lines{"done 1"}));
    // The empty reply is recorded too, so the history still ends with an assistant message and a
    // follow-up by the user keeps the roles alternating.
    ASSERT_EQ(out.result->size(), 2u);
    EXPECT_EQ(out.result->back().role, "assistant");
    EXPECT_EQ(std::get<std::string>(out.result->back().content), "");
}

TEST_F(AgentLoop, LoopGuardNotesTheThirdIdenticalFirstCallForTheModelOnly) {
    const Json same = {{"command", "echo hi"}};
    std::vector<Turn> turns;
    // The ids differ while name and input stay the same, so the guard must compare the latter two
    // and leave the id aside.
    for (int i = 0; i < 7; ++i) turns.push_back(call_turn(fmt::format("c{}", i), "bash", same));
    turns.push_back(text_turn("Stopped looping."));
    auto out = run_turns(turns);
    ASSERT_TRUE(out.result);
    const auto& history = *out.result;
    // The user's message, seven pairs of call and results, and the closing text: 1 + 7 * 2 + 1.
    ASSERT_EQ(history.size(), 16u);
    for (int turn = 1; turn <= 7; ++turn) {
        SCOPED_TRACE(turn);
        const std::string& content = results_at(history, 2 * turn).at(0).content;
        // The count starts over after a note: calls 1 to 3 bring the first, calls 4 to 6 the
        // second, and call 7 begins a new count. The results of turn n stand at index 2n.
        const bool noted = turn == 3 || turn == 6;
        EXPECT_EQ(content.ends_with(LOOP_GUARD_NOTE), noted);
    }
    for (const auto& event : out.events) {
        // The note is put into the copy that goes to the model, so the result shown to the user
        // must be free of it.
        if (auto end = std::get_if<event::ToolEnd>(&event)) {
            EXPECT_EQ(end->result.find("[SYSTEM:"), std::string::npos);
        }
    }
    EXPECT_EQ(LOOP_GUARD_NOTE.size(), 221u);
}

TEST_F(AgentLoop, LoopGuardWatchesOnlyTheFirstCallAndNotesTheTurnsLastResult) {
    const Json same = {{"path", "."}};
    // A reply with two list_dir calls, whose ids are the turn's id with "a" and "b" added.
    auto two_calls = [&](std::string id, Json first, Json second) {
        return Turn{{}, {ToolCall{id + "a", "list_dir", std::move(first), std::nullopt},
                         ToolCall{id + "b", "list_dir", std::move(second), std::nullopt}}};
    };
    {
        // Repeated first call; the note lands on the third turn's last result.
        auto out = run_turns({call_turn("1", "list_dir", same), call_turn("2", "list_dir", same),
                              two_calls("3", same, {{"path", ".."}}), text_turn("ok")});
        ASSERT_TRUE(out.result);
        // Index 6 holds the third turn's results. The first call is the one that repeats, yet the
        // note stands in the second result, the last thing the model reads of that turn.
        const auto& third = results_at(*out.result, 6);
        EXPECT_FALSE(third.at(0).content.ends_with(LOOP_GUARD_NOTE));
        EXPECT_TRUE(third.at(1).content.ends_with(LOOP_GUARD_NOTE));
    }
    {
        // Repeated second calls and differing first inputs are not a loop.
        test::FakeProvider own;
        // The first inputs go a, b, a, so none equals the one before it, while the second call is
        // the same in all three turns. A guard that looked at second calls would put a note on the
        // third turn.
        for (const auto& turn : {two_calls("1", {{"path", "a"}}, same), two_calls("2", {{"path", "b"}}, same),
                                 two_calls("3", {{"path", "a"}}, same), text_turn("ok")})
            own.enqueue(turn_reply(wire_formats()[1], turn));
        Agent agent = make_agent(wire_formats()[1], own.base_url(), small_config());
        AgentEventChannel events(1000);
        auto result = run(agent, {messages::AgentMessage::user_text("go")}, events, options());
        ASSERT_TRUE(result);
        for (std::size_t index : {2u, 4u, 6u})
            for (const auto& r : results_at(*result, index)) EXPECT_FALSE(r.content.ends_with(LOOP_GUARD_NOTE));
    }
}

TEST_F(AgentLoop, PlanOnlyHoldsBackToolsThatChangeThings) {
    const std::string file = (project() / "plan.txt").string();
    const std::string existing = (project() / "existing.txt").string();
    // read_file needs something to find, to show that a reading tool still runs in plan-only mode.
    test::write_file(existing, "kept\n");
    auto config = small_config();
    config.plan_only = true;
    // Two tools that change things stand around one that reads, so a held-back call must neither
    // end the turn nor shift the results of the calls after it.
    Turn turn{{"Plan:"},
              {ToolCall{"w", "write_file", {{"path", file}, {"content", "x"}}, std::nullopt},
               ToolCall{"r", "read_file", {{"path", existing}}, std::nullopt},
               ToolCall{"d", "docker_run", {{"image", "busybox"}, {"command", "true"}}, std::nullopt}}};
    auto out = run_turns({turn, text_turn("That is the plan.")}, config);
    ASSERT_TRUE(out.result);
    // The missing file proves that the call was held back and not merely reported so.
    EXPECT_FALSE(std::filesystem::exists(file));

    const auto& results = results_at(*out.result, 2);
    // A held-back call is answered as well, under its own id and in the order of the calls, so no
    // call in the history is left without a result.
    ASSERT_EQ(results.size(), 3u);
    const std::string write_skip =
        "[Plan Mode] 'write_file' skipped \u2014 plan-only mode active. Describe what you would do without making changes.";
    EXPECT_EQ(results[0].content, write_skip);
    EXPECT_EQ(results[0].tool_use_id, "w");
    // The skip is no error for the model: the field stays unset, and the event checked below
    // reports success, so the model is not led to try the call again.
    EXPECT_FALSE(results[0].is_error.has_value());
    EXPECT_NE(results[1].content.find("kept"), std::string::npos);
    EXPECT_EQ(results[2].content, fmt::format(fmt::runtime(PLAN_MODE_SKIP_NOTICE), "docker_run"));

    std::vector<event::ToolEnd> ends;
    for (const auto& event : out.events)
        if (auto end = std::get_if<event::ToolEnd>(&event)) ends.push_back(*end);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].result, write_skip);
    EXPECT_TRUE(ends[0].success);
    EXPECT_TRUE(ends[1].success);
    EXPECT_TRUE(ends[2].success);
}

TEST_F(AgentLoop, PlanAndStepMarkersComeBeforeTheWholeReplyText) {
    // A line break counts as the space in "[STEP\n3 START]". The lower-case marker is ignored, and
    // so is 22345678901, which exceeds the largest 32-bit number, 4294967295. That leaves starts
    // for 3 and 5 and an end for 2.
    const std::string reply =
        "<plan>\n1. Read\n2. Write\n</plan>\n[STEP 2 DONE] then [STEP\n3 START], [step 4 start], [STEP 22345678901 START] [STEP 5 START]";
    auto out = run_turns({text_turn(reply)});
    ASSERT_TRUE(out.result);
    // The order is by kind, not by place in the text: the plan, then the starts, then the ends, so
    // "step_done 2" comes last although its marker stands first. The first text line is the
    // streamed piece, the second the whole reply.
    EXPECT_EQ(out.lines, (Lines{"text: " + reply, "plan: 2 steps", "step_start 3", "step_start 5", "step_done 2",
                                "text: " + reply, "done 1"}));
}

TEST_F(AgentLoop, FailingModelEndsTheRunWithOneErrorAfterItsRetries) {
    // Enough for the first attempt and both retries. A fourth attempt would show in the request
    // count.
    for (int i = 0; i < 3; ++i) fake.enqueue(test::ScriptedReply::json(500, R"({"error":"overloaded"})"));
    auto out = run_turns({});
    ASSERT_FALSE(out.result);
    const std::string message = "API error: API error: {\"error\":\"overloaded\"}";
    EXPECT_EQ(out.result.error(), message);
    EXPECT_EQ(out.lines, (Lines{"error: " + message}));
    // Two waits for three attempts: after the last failure the run ends without waiting again.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    EXPECT_EQ(fake.request_count(), 3u);
}

TEST_F(AgentLoop, RepliesWithoutAnyEventEndTheRunWithAnErrorNamingWhatCame) {
    for (int i = 0; i < 3; ++i) fake.enqueue(test::ScriptedReply::html(200, "<html>\n<body>Sign in</body>\n</html>\n"));
    auto out = run_turns({});
    ASSERT_FALSE(out.result);
    // The error quotes the content type and the body on one line: the line breaks inside the body
    // have become spaces and the one at its end is gone.
    const std::string message = "API error: Stream error: the reply held no events (Content-Type \"text/html; "
                                "charset=utf-8\", body \"<html> <body>Sign in</body> </html>\")";
    EXPECT_EQ(out.result.error(), message);
    EXPECT_EQ(out.lines, (Lines{"error: " + message}));
    EXPECT_EQ(fake.request_count(), 3u);
}

TEST_F(AgentLoop, ErrorInsideA200StreamIsRetriedInsteadOfCompletingTheRun) {
    const auto& anthropic = wire_formats()[0];
    // The HTTP status is 200 and the stream does hold an event, so neither the status nor the
    // check for an empty stream tells of the failure; the error event itself has to.
    const std::string overloaded = test::wire::anthropic_sse_error("overloaded_error", "Overloaded");
    fake.enqueue(test::ScriptedReply::sse({overloaded}));
    fake.enqueue(turn_reply(anthropic, text_turn("Whole answer.")));
    auto out = run_turns({}, small_config(), anthropic);
    ASSERT_TRUE(out.result) << out.result.error();
    EXPECT_EQ(std::get<std::string>(out.result->back().content), "Whole answer.");
    // A single wait, because the second attempt already succeeds.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST_F(AgentLoop, AHaltReasonEndsTheRunBeforeTheNextModelOrToolCallWithAnError) {
    // The loop asks before turn 1's model call (1), before each of its two tools (2,
    // 3) and before turn 2's model call (4).
    struct Case {
        // The number of the question at which a reason is first given. The other fields tell how
        // far the run got by then: model requests, whether list_dir ended, whether the file was
        // written, and the last events.
        int halt_at;
        std::size_t requests;
        bool listed;
        bool written;
        Lines tail;
    };
    const std::string reason = "SQLite error: database or disk is full";
    const std::string file = (project() / "second.txt").string();
    // With halt_at 2 the reply has been read but no tool_start follows its text, so the question
    // comes before the tool is announced. With 3 the first tool has run and the file is not
    // written. With 4 both have run and the turn is complete, yet no second request goes out.
    for (const auto& c : std::initializer_list<Case>{
             {1, 0, false, false, {"error: " + reason}},
             {2, 1, false, false, {"text: Working.", "error: " + reason}},
             {3, 1, true, false, {"tool_end list_dir ok", "error: " + reason}},
             {4, 1, true, true, {"tool_end write_file ok", "turn_complete 1", "error: " + reason}},
         }) {
        SCOPED_TRACE(c.halt_at);
        // Clears what another case may have written, so that `written` speaks for this case alone.
        std::filesystem::remove(file);
        test::FakeProvider own;
        own.enqueue(turn_reply(wire_formats()[1],
                               Turn{{"Working."},
                                    {ToolCall{"l", "list_dir", {{"path", project().string()}}, std::nullopt},
                                     ToolCall{"w", "write_file", {{"path", file}, {"content", "x"}}, std::nullopt}}}));
        // Should never be fetched; it is there so that a loop that missed the halt would get an
        // answer and be caught by the counts.
        own.enqueue(turn_reply(wire_formats()[1], text_turn("never asked")));
        auto config = small_config();
        config.project_path = project().string();
        Agent agent = make_agent(wire_formats()[1], own.base_url(), config);

        int asked = 0;
        RunOptions halting = options();
        halting.halt = [&]() -> std::optional<std::string> {
            // From the chosen question on, the reason is given to any further one too. A loop that
            // went on asking after a halt would push `asked` past halt_at, which the check below
            // catches.
            if (++asked >= c.halt_at) return reason;
            return std::nullopt;
        };
        AgentEventChannel events(10000);
        auto result = run(agent, {messages::AgentMessage::user_text("Do the task.")}, events, halting);
        auto lines = describe(drain(events));

        ASSERT_FALSE(result);
        // The reason comes back as it was given, without the "API error: " that failed model calls
        // carry.
        EXPECT_EQ(result.error(), reason);
        EXPECT_EQ(asked, c.halt_at);
        EXPECT_EQ(own.request_count(), c.requests);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("tool_end list_dir"); }),
                  c.listed ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(file), c.written);
        // The iterator arithmetic below would step in front of the first line if there were fewer
        // lines than the tail.
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(Lines(lines.end() - static_cast<std::ptrdiff_t>(c.tail.size()), lines.end()), c.tail);
    }
}

TEST_F(AgentLoop, ReceiverThatGoesAwayChangesNothingInTheRun) {
    // Built anew for each run so that both get the same replies. The first call names a tool that
    // does not exist, which makes a failed tool part of the comparison.
    auto script = [] {
        return std::vector<Turn>{call_turn("a", "no_such_tool", {{"x", 1}}, {"Trying."}),
                                 call_turn("b", "list_dir", {{"path", "."}}), text_turn("Done now.")};
    };
    auto live = run_turns(script());
    ASSERT_TRUE(live.result);

    test::FakeProvider own;
    for (const auto& turn : script()) own.enqueue(turn_reply(wire_formats()[1], turn));
    auto config = small_config();
    config.project_path = project().string();
    Agent agent = make_agent(wire_formats()[1], own.base_url(), config);
    AgentEventChannel events(10000);
    own.set_request_observer([&](const test::RecordedRequest&) {
        // Closed when the second request arrives: the events of turn 1 are already in the channel,
        // and those of the later turns find it closed.
        if (own.request_count() == 2) events.close();
    });
    auto gone = run(agent, {messages::AgentMessage::user_text("Do the task.")}, events, options());
    ASSERT_TRUE(gone);
    // The run goes on to its third model call although nobody listens any more.
    EXPECT_EQ(own.request_count(), 3u);
    ASSERT_EQ(gone->size(), live.result->size());
    // Compared as JSON text, which covers both kinds of content, plain strings and lists of blocks
    // or results.
    for (std::size_t i = 0; i < gone->size(); ++i)
        EXPECT_EQ(util::dump(to_direct_json((*gone)[i].content)), util::dump(to_direct_json((*live.result)[i].content)));
    auto before = describe(drain(events));
    // What came before the closing must be the beginning of the full run's lines, with nothing
    // missing or out of order.
    EXPECT_EQ(before, Lines(live.lines.begin(), live.lines.begin() + before.size()));
    // Shows that the closing did cut events off; if all of them had arrived, the comparison of the
    // histories would prove nothing.
    EXPECT_LT(before.size(), live.lines.size());
}

}  // namespace
}  // namespace nokrem::agent
