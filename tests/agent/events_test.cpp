/*
 * Checks the JSON form of the agent's events and the two parsers that find plans and step markers
 * in plain text. Events are compared as finished strings, so the order of fields counts as well as
 * their values. The parsers run over tables of small named inputs, which together settle what is
 * accepted, what is skipped and what makes a whole plan invalid.
 */
#include "agent/events.h"

#include <gtest/gtest.h>

namespace nokrem::agent {
namespace {

using Items = std::vector<std::pair<std::int32_t, std::string>>;

// Converts the items to pairs, which can be compared and printed without help from the item type.
// A missing plan stays nullopt, so it cannot be confused with an empty list.
std::optional<Items> plan_of(std::string_view text) {
    auto plan = parse_plan(text);
    if (!plan) return std::nullopt;
    Items out;
    for (const auto& item : *plan) out.emplace_back(item.step, item.description);
    return out;
}

TEST(AgentEvent, EachVariantWritesTypeFirstThenItsFields) {
    struct Case {
        AgentEvent event;
        std::string_view json;
    };
    // The event's own fields keep a fixed order with type in front, but keys inside a tool's input
    // come out sorted: mode, path, cmd is written as cmd, mode, path. Step numbers may be
    // negative, while turn must hold 4294967295, the largest unsigned 32-bit value.
    const std::vector<Case> cases = {
        {event::Text{"hi"}, R"({"type":"text","content":"hi"})"},
        {event::Plan{{{1, "Read"}, {-2, "Write"}}},
         R"({"type":"plan","steps":[{"step":1,"description":"Read"},{"step":-2,"description":"Write"}]})"},
        {event::StepStart{-3}, R"({"type":"step_start","step":-3})"},
        {event::StepDone{2}, R"({"type":"step_done","step":2})"},
        {event::ToolStart{"bash", util::Json{{"mode", "x"}, {"path", "/a"}, {"cmd", util::Json{{"z", 1}, {"a", 2}}}}},
         R"({"type":"tool_start","tool":"bash","input":{"cmd":{"a":2,"z":1},"mode":"x","path":"/a"}})"},
        {event::ToolEnd{"bash", "boom", false}, R"({"type":"tool_end","tool":"bash","result":"boom","success":false})"},
        {event::TurnComplete{4294967295u}, R"({"type":"turn_complete","turn":4294967295})"},
        {event::Done{3}, R"({"type":"done","total_turns":3})"},
        {event::Error{"API error: x"}, R"({"type":"error","message":"API error: x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(util::dump(to_json(c.event)), c.json);
    }
}

TEST(ParsePlan, ReadsNumberedStepsOfTheFirstBlock) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::optional<Items> want;
    };
    // A step is a run of ASCII digits and a dot, found anywhere in a line, and its description
    // runs to the end of that line. That is why "3.5 soon" gives step 3 with "5 soon", and why
    // "then 3. more" stays part of step 1. Blanks after the dot may include a line break, so an
    // empty step 1 takes "2. Second" as its description. A number above 2147483647 drops only its
    // own step, but a block left with no steps is no plan.
    const std::vector<Case> cases = {
        {"two steps", "Sure.\n<plan>\n1. Read the file\n2. Fix the bug\n</plan>\nGo",
         Items{{1, "Read the file"}, {2, "Fix the bug"}}},
        {"only the first block", "<plan>1. a</plan> and <plan>2. b</plan>", Items{{1, "a"}}},
        {"no closing tag", "<plan>1. a", std::nullopt},
        {"upper-case tags", "<PLAN>1. a</PLAN>", std::nullopt},
        {"empty block", "<plan></plan>", std::nullopt},
        {"no numbered lines", "<plan>\n- read\n- write\n</plan>", std::nullopt},
        {"no space after the dot", "<plan>1.Read</plan>", Items{{1, "Read"}}},
        {"leading zeros", "<plan>007. Bond</plan>", Items{{7, "Bond"}}},
        {"match inside a line", "<plan>Then 4. do it</plan>", Items{{4, "do it"}}},
        {"dots inside a description", "<plan>1. Use v2. then 3. more\n2. next</plan>",
         Items{{1, "Use v2. then 3. more"}, {2, "next"}}},
        {"blank crosses the line break", "<plan>1.   \n2. Second</plan>", Items{{1, "2. Second"}}},
        {"carriage returns go", "<plan>\r\n1. One\r\n2. Two\r\n</plan>", Items{{1, "One"}, {2, "Two"}}},
        {"eleven digits skipped", "<plan>1. a\n12345678901. huge\n3. c</plan>", Items{{1, "a"}, {3, "c"}}},
        {"largest 32-bit step", "<plan>2147483647. max\n2147483648. over</plan>", Items{{2147483647, "max"}}},
        {"digits of another script", "<plan>\u0661. arabic-indic</plan>", std::nullopt},
        {"version number", "<plan>Upgrade to 3.5 soon</plan>", Items{{3, "5 soon"}}},
        {"unicode blank after the dot", "<plan>1.\u00A0\u3000Wide</plan>", Items{{1, "Wide"}}},
        {"description trimmed of unicode blanks", "<plan>1. Text\u2003</plan>", Items{{1, "Text"}}},
        {"empty description still an item", "<plan>1. \u00A0</plan>", Items{{1, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_of(c.text), c.want);
    }
}

TEST(ParseStepMarkers, StartsComeBeforeDonesAndUnreadableNumbersAreSkipped) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<std::int32_t> started;
        std::vector<std::int32_t> done;
    };
    // Starts and dones are collected in separate lists, so their order relative to each other is
    // lost: a done for 2 followed by a start for 3 gives started {3} and done {2}. Blanks between
    // the parts are optional and may be Unicode ones or line breaks, but the words must be upper
    // case and the digits ASCII. Repeated markers are kept, and a number too large for 32 bits is
    // skipped without affecting the markers after it.
    const std::vector<Case> cases = {
        {"done before start", "[STEP 2 DONE] then [STEP 3 START]", {3}, {2}},
        {"line break inside", "[STEP\n4\nSTART]", {4}, {}},
        {"lower case ignored", "[step 1 start] [Step 1 Done]", {}, {}},
        {"repeated marker sent twice", "[STEP1START][STEP1START]", {1, 1}, {}},
        {"eleven digits skipped", "[STEP 12345678901 START] [STEP 5 START] [STEP 5 DONE]", {5}, {5}},
        {"unicode blanks", "[STEP\u00A01\u2009DONE]", {}, {1}},
        {"other script digits", "[STEP \u0662 START]", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto markers = parse_step_markers(c.text);
        EXPECT_EQ(markers.started, c.started);
        EXPECT_EQ(markers.done, c.done);
    }
}

}  // namespace
}  // namespace nokrem::agent
