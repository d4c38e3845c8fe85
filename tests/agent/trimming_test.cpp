/*
 * Builds message lists of exact sizes and checks how they are measured and trimmed. Trimming runs
 * in order: overlong results are cut; then, if the estimate is over budget and there are enough
 * messages, older results are replaced by a note; then, if that is not enough, recent results are
 * cut shorter. The tests pad the first message to land just on or above a limit and compare whole
 * texts, notes included. trimmed_copy is checked against truncate_tool_output, which serves as its
 * reference.
 */
#include "agent/trimming.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace nokrem::agent {
namespace {

// A plain text message adds exactly its byte count to the estimate, which makes it a handy filler.
messages::AgentMessage text(std::size_t bytes, char fill = 't') { return messages::AgentMessage::user_text(std::string(bytes, fill)); }

// Puts all the texts in one user message, one result for each, with ids counted from call0. The
// count starts again for every message.
messages::AgentMessage results(std::initializer_list<std::string> contents) {
    std::vector<messages::ToolResult> out;
    int n = 0;
    for (const auto& c : contents) out.push_back(messages::ToolResult::ok(fmt::format("call{}", n++), c));
    return messages::AgentMessage{"user", std::move(out)};
}

messages::AgentMessage result(std::size_t bytes) { return results({std::string(bytes, 'r')}); }

// Long texts: on a mismatch print only the sizes and the tails.
#define EXPECT_SAME(got, want)                                                                    \
    EXPECT_TRUE((got) == (want)) << "sizes " << (got).size() << " vs " << (want).size() << ", tails \"" \
                                 << (got).substr((got).size() - std::min<std::size_t>(60, (got).size())) << "\" vs \"" \
                                 << (want).substr((want).size() - std::min<std::size_t>(60, (want).size())) << '"'

// Works only for a message that holds results; std::get throws for any other content. The
// reference points into the list, so it sees later trimming and lasts only as long as that element
// does.
const std::string& content(const std::vector<messages::AgentMessage>& messages, std::size_t i, std::size_t r = 0) {
    return std::get<std::vector<messages::ToolResult>>(messages[i].content)[r].content;
}

// These helpers repeat the notes character for character, so a change of wording has to be made in
// both places. The number is a byte count, although the note says "chars".
std::string cap_note(std::size_t was) {
    return fmt::format("\n\n[... output truncated \u2014 was {} chars. Re-run the tool if you need the full content.]",
                       was);
}
std::string replaced(std::size_t was) { return fmt::format("[output trimmed \u2014 was {} chars]", was); }
std::string recent_note(std::size_t was) {
    return fmt::format("\n\n[... truncated to save context \u2014 was {} chars]", was);
}

// Text filler that brings the whole list to exactly `target` estimated bytes.
void pad_first_to(std::vector<messages::AgentMessage>& messages, std::uint64_t target) {
    // Emptying the message first makes the estimate cover just the others. With seven results of
    // 10000 bytes that is 7 * 10050 = 70350, so a target of 80000 gives 9650 bytes of text. The
    // target must not be below the estimate of the others, because the subtraction is unsigned.
    // Whatever message 0 held before is lost.
    messages[0] = text(0);
    messages[0] = text(target - estimate_context_size(messages));
}

TEST(EstimateContextSize, CountsTextBytesBlockJsonAndResultsPlusFifty) {
    std::vector<messages::AgentMessage> messages{
        messages::AgentMessage::user_text("h\u00e9llo"),  // 6 bytes, 5 characters
        messages::AgentMessage{"assistant", std::vector<messages::AgentContentBlock>{messages::TextBlock{"hi"}}},
        results({"abc", ""}),
    };
    const std::string blocks_json = R"([{"type":"text","text":"hi"}])";
    // That is 6 + 29 + 53 + 50 = 138. The empty result still costs its fixed 50.
    EXPECT_EQ(estimate_context_size(messages), 6 + blocks_json.size() + (3 + 50) + (0 + 50));
}

TEST(EstimateContextSize, MeasuresBlocksExactlyAsTheirWrittenJson) {
    util::Json input = util::Json::object();
    input["z"] = "quote \" and \\ slash";
    input["a"] = util::Json::array({1, 2.5, nullptr, true});
    const std::vector<std::vector<messages::AgentContentBlock>> cases = {
        {},
        {messages::TextBlock{""}},
        {messages::TextBlock{"tab\tnew\nline\r\b\f \x01\x1f\x7f \"q\" \\ / \u00e9\u20ac\U0001F600"}},
        {messages::TextBlock{"bad \xff\xfe utf-8 \xc3"}, messages::TextBlock{"second"}},
        {messages::ToolUseBlock{"id\n1", "na\"me", input, std::nullopt}},
        {messages::ToolUseBlock{"", "", util::Json(), "sig\x02"}, messages::TextBlock{"after"}},
        {messages::ToolUseBlock{"c", "n", util::Json("\xff raw"), std::nullopt}},
    };
    for (const auto& blocks : cases) {
        const messages::MessageContent content{blocks};
        SCOPED_TRACE(util::dump(to_direct_json(content)));
        EXPECT_EQ(estimate_context_size({messages::AgentMessage{"assistant", blocks}}), util::dump(to_direct_json(content)).size());
    }
}

TEST(TruncateToolOutput, FirstPassCutsEachResultAboveFifteenThousandBytes) {
    // The euro sign fills bytes 14999 to 15001, so a cut at 15000 would split it. The cut has to
    // move back to 14999 and drop the whole character.
    std::string three_byte_at_14999 = std::string(14999, 'a') + "\u20ac" + std::string(20000 - 15002, 'b');
    ASSERT_EQ(three_byte_at_14999.size(), 20000u);
    std::vector<messages::AgentMessage> messages{results({std::string(15000, 'x'), std::string(15001, 'y'), three_byte_at_14999})};
    truncate_tool_output(messages);
    // Exactly 15000 bytes is still within the limit; one byte more brings the cut and the note.
    EXPECT_SAME(content(messages, 0, 0), std::string(15000, 'x'));
    EXPECT_SAME(content(messages, 0, 1), std::string(15000, 'y') + cap_note(15001));
    EXPECT_SAME(content(messages, 0, 2), std::string(14999, 'a') + cap_note(20000));
}

TEST(TruncateToolOutput, EstimateOfExactlyTheBudgetStopsAfterTheFirstPass) {
    std::vector<messages::AgentMessage> messages{text(0)};
    for (int i = 0; i < 7; ++i) messages.push_back(result(10000));
    pad_first_to(messages, 80000);
    // The trimming works in place, so the copy keeps the original list for the second half of the
    // test.
    auto trimmed = messages;
    truncate_tool_output(trimmed);
    EXPECT_SAME(content(trimmed, 1), content(messages, 1));

    // One byte above the budget is enough. Of the eight messages the last six count as recent,
    // which leaves message 1 as the only older one after the first.
    pad_first_to(messages, 80001);
    truncate_tool_output(messages);
    EXPECT_SAME(content(messages, 1), replaced(10000));
}

TEST(TruncateToolOutput, SevenMessagesGetOnlyTheFirstPass) {
    std::vector<messages::AgentMessage> messages{text(100000)};
    // The total is 100000 + 6 * 14050 = 184300, far over budget, so only the message count can
    // hold back the later passes. At 14000 bytes the results also stay under the first cut.
    for (int i = 0; i < 6; ++i) messages.push_back(result(14000));
    auto before = messages;
    truncate_tool_output(messages);
    for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_SAME(content(messages, i), content(before, i));
}

TEST(TruncateToolOutput, EightMessagesReplaceOnlyTheSecondAndCutOnlyTheLastSix) {
    std::vector<messages::AgentMessage> messages{result(5000), result(5000)};
    // The estimate is 2 * 5050 + 6 * 14050 = 94400. Replacing message 1 frees less than 5000 of
    // the 14400 too many, so the recent results have to be cut as well.
    for (int i = 0; i < 6; ++i) messages.push_back(result(14000));
    truncate_tool_output(messages);
    EXPECT_SAME(content(messages, 0), std::string(5000, 'r'));  // the first message is never touched
    EXPECT_SAME(content(messages, 1), replaced(5000));
    for (std::size_t i = 2; i < 8; ++i) EXPECT_SAME(content(messages, i), std::string(3000, 'r') + recent_note(14000));
}

TEST(TruncateToolOutput, ReplacementStartsAboveTwoHundredBytesAndCreditsLengthMinusSixty) {
    struct Case {
        std::size_t first;   // result bytes of message 1
        std::uint64_t excess;
        bool first_replaced;
        bool second_replaced;
    };
    // Replacing 201 bytes is credited as 201 - 60 = 141. That covers an excess of 141, but an
    // excess of 142 leaves 1 and the next result goes too. A result of 200 bytes is not above the
    // limit, so it is passed over and the next one pays.
    for (auto c : std::initializer_list<Case>{
             {201, 141, true, false},
             {201, 142, true, true},
             {200, 1, false, true},
         }) {
        SCOPED_TRACE(fmt::format("{} bytes, excess {}", c.first, c.excess));
        std::vector<messages::AgentMessage> messages{text(0), result(c.first), result(1000)};
        // These six fill the recent places, so messages 1 and 2 both count as older.
        for (int i = 0; i < 6; ++i) messages.push_back(text(1000));
        pad_first_to(messages, CONTEXT_BUDGET + c.excess);
        truncate_tool_output(messages);
        EXPECT_EQ(content(messages, 1) == replaced(c.first), c.first_replaced);
        EXPECT_EQ(content(messages, 2) == replaced(1000), c.second_replaced);
    }
}

TEST(TruncateToolOutput, AMessageIsReplacedWholeEvenAfterTheExcessIsUsedUp) {
    std::vector<messages::AgentMessage> messages{text(0), results({std::string(1000, 'a'), std::string(300, 'b'), "short"}),
                                                 result(1000)};
    for (int i = 0; i < 6; ++i) messages.push_back(text(1000));
    // The first result alone is credited with 940 against an excess of 10. The 300-byte one beside
    // it is replaced all the same, since the excess is checked between messages, not between
    // results. "short" stays because it is under the size limit, and message 2 is never reached.
    pad_first_to(messages, CONTEXT_BUDGET + 10);
    truncate_tool_output(messages);
    EXPECT_SAME(content(messages, 1, 0), replaced(1000));
    EXPECT_SAME(content(messages, 1, 1), replaced(300));
    EXPECT_EQ(content(messages, 1, 2), "short");
    EXPECT_SAME(content(messages, 2), std::string(1000, 'r'));
}

TEST(TruncateToolOutput, RecentResultsAreCutOnlyWhileStillOverBudget) {
    // Over budget because of an old text that pass 2 cannot touch: the recent cut runs.
    std::vector<messages::AgentMessage> messages{text(90000), text(10), result(4000)};
    for (int i = 0; i < 5; ++i) messages.push_back(text(10));
    truncate_tool_output(messages);
    EXPECT_SAME(content(messages, 2), std::string(3000, 'r') + recent_note(4000));

    // Pass 2 frees enough: the recent result stays whole.
    std::vector<messages::AgentMessage> freed{text(0), result(15000), result(4000)};
    for (int i = 0; i < 5; ++i) freed.push_back(text(10));
    // At 15000 bytes the older result escapes the first cut. Replacing it is credited with 14940,
    // far more than the excess of 100, so the last pass has nothing left to do.
    pad_first_to(freed, CONTEXT_BUDGET + 100);
    truncate_tool_output(freed);
    EXPECT_SAME(content(freed, 1), replaced(15000));
    EXPECT_SAME(content(freed, 2), std::string(4000, 'r'));
}

TEST(TruncateToolOutput, NotesCountBytesNotCharacters) {
    std::string two_byte(10000, '\0');
    // Overwrites two bytes at a time, so the length stays 10000 while the text becomes 5000
    // characters. The note must report 10000.
    for (std::size_t i = 0; i < two_byte.size(); i += 2) two_byte.replace(i, 2, "\u00e9");
    std::vector<messages::AgentMessage> messages{text(0), results({two_byte})};
    for (int i = 0; i < 6; ++i) messages.push_back(text(10));
    pad_first_to(messages, CONTEXT_BUDGET + 1);
    truncate_tool_output(messages);
    EXPECT_SAME(content(messages, 1), replaced(10000));
}

TEST(TruncateToolOutput, RecentNoteReportsTheLengthAfterTheFirstCut) {
    // The first message alone is over budget and cannot be trimmed, so the result goes through
    // both cuts.
    std::vector<messages::AgentMessage> messages{text(100000), text(1), result(20000)};
    for (int i = 0; i < 5; ++i) messages.push_back(text(1));
    truncate_tool_output(messages);
    // The second cut sees the 15000 bytes kept plus the first note, and reports that length, not
    // 20000. The first note itself lies beyond byte 3000 and disappears.
    const std::size_t after_first = 15000 + cap_note(20000).size();
    EXPECT_SAME(content(messages, 2), std::string(3000, 'r') + recent_note(after_first));
}

TEST(TruncateToolOutput, LeavesTextAndBlocksAloneHoweverLarge) {
    // Eight such blocks put the list far over budget, but it holds no tool results, so no pass may
    // change anything.
    const std::string huge(200000, 'z');
    std::vector<messages::AgentMessage> messages{text(10)};
    for (int i = 0; i < 8; ++i)
        messages.push_back(messages::AgentMessage{"assistant", std::vector<messages::AgentContentBlock>{messages::TextBlock{huge}}});
    auto before = messages;
    truncate_tool_output(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(util::dump(to_direct_json(messages[i].content)), util::dump(to_direct_json(before[i].content)));
    }
}

// A run of `turns` tool turns whose result sizes come from `size_of(turn)`.
template <typename SizeOf>
std::vector<messages::AgentMessage> tool_run(int turns, SizeOf size_of, const std::string& unit = "o") {
    // One opening text plus two messages a turn gives 2 * turns + 1 messages.
    std::vector<messages::AgentMessage> history{messages::AgentMessage::user_text("task")};
    for (int i = 0; i < turns; ++i) {
        history.push_back(messages::AgentMessage{
            "assistant",
            std::vector<messages::AgentContentBlock>{messages::TextBlock{"doing"}, messages::ToolUseBlock{fmt::format("c{}", i), "bash", {}, {}}}});
        std::string output;
        // The output grows by whole units, so characters are never split here and the text can end
        // slightly longer than asked. The unit must not be empty, or the loop below would not end.
        const std::size_t size = size_of(i);
        while (output.size() < size) output += unit;
        history.push_back(results({output, "ok"}));
    }
    return history;
}

// The copy decides every cut from lengths before copying anything; these histories
// reach each pass, with multi-byte text across the cut points.
TEST(TrimmedCopy, EqualsCopyingThenTrimmingAndLeavesTheSourceWhole) {
    struct Case {
        std::string_view name;
        std::vector<messages::AgentMessage> history;
    };
    // In the first case the sizes run from 1000 to 28300 bytes and pass the 15000 limit from turn
    // 21 on. In the second, three turns give 7 messages, one short of what the later passes need.
    const std::vector<Case> cases = {
        {"growing results, every pass", tool_run(40, [](int i) { return 1000 + static_cast<std::size_t>(i) * 700; })},
        {"too few messages: only the first cut", tool_run(3, [](int) { return std::size_t{40'000}; }, "é")},
        {"within the budget", tool_run(10, [](int) { return std::size_t{900}; })},
        {"huge recent results cut after the first cut",
         tool_run(12, [](int) { return std::size_t{20'001}; }, "€")},
        {"replacing the older ones is enough", tool_run(30, [](int i) { return i < 25 ? std::size_t{9'000} : 100; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.history;
        // Trimming a full copy in place gives the answer that trimmed_copy has to reach.
        truncate_tool_output(expected);
        auto copy = trimmed_copy(c.history);
        ASSERT_EQ(copy.size(), expected.size());
        for (std::size_t i = 0; i < copy.size(); ++i) {
            // Compares the written JSON, so ids and block fields have to survive the copy as well
            // as the texts.
            EXPECT_EQ(util::dump(to_direct_json(copy[i].content)), util::dump(to_direct_json(expected[i].content)));
            EXPECT_EQ(copy[i].role, c.history[i].role);
        }
        auto again = c.history;  // the source is left whole
        (void)trimmed_copy(again);
        for (std::size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(util::dump(to_direct_json(again[i].content)), util::dump(to_direct_json(c.history[i].content)));
    }
}

}  // namespace
}  // namespace nokrem::agent
