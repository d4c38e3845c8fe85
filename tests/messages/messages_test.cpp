/*
 * Pins the exact JSON text of messages in two forms: the direct one writes keys in a fixed order,
 * the generic one sorts them by name, so comparing whole strings catches a moved, added or missing
 * key.
 */
#include <gtest/gtest.h>

#include "messages/messages.h"

using namespace nokrem::messages;
using nokrem::util::dump;
using nokrem::util::Json;

TEST(Messages, ToolResultConstructorsWriteExactlyTheirKeys) {
    EXPECT_EQ(dump(to_direct_json(ToolResult::ok("t1", "out"))), R"({"type":"tool_result","tool_use_id":"t1","content":"out"})");
    EXPECT_EQ(dump(to_direct_json(ToolResult::error("t1", ""))),
              R"({"type":"tool_result","tool_use_id":"t1","content":"","is_error":true})");
    // ok() leaves is_error unset and its key unwritten; once set, even to false, the key appears
    // and succeeded() returns false.
    ToolResult explicit_false = ToolResult::ok("t", "x");
    explicit_false.is_error = false;
    EXPECT_EQ(dump(to_direct_json(explicit_false)), R"({"type":"tool_result","tool_use_id":"t","content":"x","is_error":false})");
    EXPECT_FALSE(explicit_false.succeeded());
    EXPECT_EQ(dump(to_generic_json(ToolResult::error("t1", "c"))),
              R"({"content":"c","is_error":true,"tool_use_id":"t1","type":"tool_result"})");
}

TEST(Messages, ToolUseBlockKeyOrderDiffersBetweenTheTwoForms) {
    // Given as z then a, the input comes out as a then z even in the direct form, whose fixed
    // order covers only the block's own keys.
    ToolUseBlock call{"c1", "bash", Json::parse(R"({"z":1,"a":2})"), "sig"};
    EXPECT_EQ(dump(to_direct_json(AgentContentBlock{call})),
              R"({"type":"tool_use","id":"c1","name":"bash","input":{"a":2,"z":1},"thought_signature":"sig"})");
    EXPECT_EQ(dump(to_generic_json(AgentContentBlock{call})),
              R"({"id":"c1","input":{"a":2,"z":1},"name":"bash","thought_signature":"sig","type":"tool_use"})");
    // An unset signature drops its key, and a string input is written as a plain JSON string.
    call.thought_signature.reset();
    call.input = "raw string";
    EXPECT_EQ(dump(to_direct_json(AgentContentBlock{call})), R"({"type":"tool_use","id":"c1","name":"bash","input":"raw string"})");
}

TEST(Messages, ContentIsWrittenBareWithoutATag) {
    EXPECT_EQ(dump(to_direct_json(MessageContent{std::string("hi")})), R"("hi")");
    // Empty text still keeps its key.
    MessageContent blocks = std::vector<AgentContentBlock>{TextBlock{""}};
    EXPECT_EQ(dump(to_direct_json(blocks)), R"([{"type":"text","text":""}])");
    ToolDefinition def{"glob", "d", Json::parse(R"({"type":"object","properties":{}})")};
    EXPECT_EQ(dump(to_direct_json(def)), R"({"name":"glob","description":"d","input_schema":{"properties":{},"type":"object"}})");
}
