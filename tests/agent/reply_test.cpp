/*
 * Checks both directions between a provider reply, a JSON object with a content array, and its
 * text and tool calls: parse_content_blocks reads one and normalised_reply writes one. A reply
 * without such an array is an error, while unusable items inside the array are skipped without
 * failing the rest.
 */
#include "agent/reply.h"

#include <gtest/gtest.h>

namespace nokrem::agent {
namespace {

util::Json parsed(std::string_view text) { return util::Json::parse(text); }

TEST(ParseContentBlocks, RejectsRepliesWithoutAContentArray) {
    // The last two inputs are not objects at all, so the parser has to check the kind of value
    // before it looks up "content".
    for (auto text : {R"({})", R"({"content":"hi"})", R"({"content":null})", R"([1])", R"("x")"}) {
        SCOPED_TRACE(text);
        auto reply = parse_content_blocks(parsed(text));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), "Invalid response: missing content");
    }
}

TEST(ParseContentBlocks, EmptyContentGivesEmptyTextAndNoCalls) {
    auto reply = parse_content_blocks(parsed(R"({"content":[]})"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, "");
    EXPECT_TRUE(reply->tool_uses.empty());
}

TEST(ParseContentBlocks, JoinsTextsAndKeepsCallsInOrder) {
    // Just "abc" and "de" count as text; the reasoning block, the bare 42, the numeric type and
    // the numeric text are dropped. Tool calls are kept even with a missing or unusable id.
    auto reply = parse_content_blocks(parsed(R"({"content":[
        {"type":"tool_use","id":"a","name":"bash","input":{"command":"ls"}},
        {"type":"text","text":"abc"},
        {"type":"reasoning","text":"hidden"},
        42,
        {"type":7,"text":"no"},
        {"type":"text","text":17},
        {"type":"tool_use","id":5,"name":"git","input":null,"thought_signature":"sig"},
        {"type":"tool_use","name":"glob"},
        {"type":"text","text":"de"}
    ]})"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, "abcde");
    ASSERT_EQ(reply->tool_uses.size(), 3u);
    EXPECT_EQ(reply->tool_uses[0].id, "a");
    EXPECT_EQ(reply->tool_uses[0].input, (util::Json{{"command", "ls"}}));
    EXPECT_EQ(reply->tool_uses[0].thought_signature, std::nullopt);
    EXPECT_EQ(reply->tool_uses[1].id, "");  // a number is no id
    EXPECT_EQ(reply->tool_uses[1].name, "git");
    EXPECT_TRUE(reply->tool_uses[1].input.is_null());
    EXPECT_EQ(reply->tool_uses[1].thought_signature, "sig");
    // A call without an input key gets an empty object, whereas the explicit null of the call
    // before it stays null.
    EXPECT_EQ(reply->tool_uses[2].input, util::Json::object());
}

TEST(NormalisedReply, PutsNonEmptyTextFirstAndReadsBack) {
    std::vector<messages::ToolUseBlock> calls{{"c1", "read_file", {{"path", "a"}}, "s"}};
    // Empty text yields no text block, so an empty reply is an empty array.
    EXPECT_EQ(util::dump(normalised_reply("", {})), R"({"content":[]})");
    auto reply = normalised_reply("Hello", calls);
    EXPECT_EQ(util::dump(reply),
              R"({"content":[{"text":"Hello","type":"text"},{"id":"c1","input":{"path":"a"},"name":"read_file",)"
              R"("thought_signature":"s","type":"tool_use"}]})");
    // Reading the written reply back shows that the signature survives the round trip.
    auto back = parse_content_blocks(reply);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text, "Hello");
    EXPECT_EQ(back->tool_uses[0].thought_signature, "s");
}

}  // namespace
}  // namespace nokrem::agent
