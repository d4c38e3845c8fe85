/*
 * Checks how JSON arguments turn into typed request records, and the exact error text when they do
 * not. The readers accept an object, matched by key, or an array, matched by position, and return
 * either the record or a message. Comparing whole messages pins both the wording and which of
 * several faults is reported first. Tables of cases run under SCOPED_TRACE, so a failure names the
 * JSON that caused it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "commands/args.h"
#include "commands/requests.h"

namespace nokrem::commands {
namespace {

using util::Json;

// The result is dereferenced at once, so the text passed in must be valid JSON; these tests are
// about shape and types, not syntax.
Json parse(std::string_view text) { return *util::parse(text); }

TEST(TaskAgentRequestReader, ReadsObjectsByKeyAndSkipsUnknownKeys) {
    // The unknown key holds a nested value, which has to be skipped as a whole without disturbing
    // the fields around it.
    auto plain = read_task_agent_request(parse(R"({"task_id":"t","message":"m","extra":{"x":[1]}})"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->task_id, "t");
    EXPECT_EQ(plain->message, "m");
    EXPECT_FALSE(plain->project_path);
    EXPECT_FALSE(plain->max_turns);
    EXPECT_FALSE(plain->plan_only);

    // An empty task_id counts as present, the comma in the path does not split it, and 4294967295
    // is the largest value a u32 can hold.
    auto full = read_task_agent_request(
        parse(R"({"task_id":"","message":" m ","project_path":"/a,/b","max_turns":4294967295,"plan_only":true})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->task_id, "");
    EXPECT_EQ(full->message, " m ");  // taken exactly as sent
    EXPECT_EQ(full->project_path, "/a,/b");
    EXPECT_EQ(full->max_turns, 4294967295u);
    EXPECT_EQ(full->plan_only, true);
}

TEST(TaskAgentRequestReader, FailuresNameTheFirstFault) {
    struct Case {
        const char* json;
        const char* want;  // nullptr: read
    };
    // For max_turns, -1 and 4294967296 lie just outside the u32 range while 0 is inside it; 25.0
    // is refused because it is written as floating point, although its value is whole. Null leaves
    // an optional field unset but is a type error for task_id. Array elements are read in order,
    // so [5,"m"] fails on the 5 before its short length is noticed, whereas ["t","m"] has two good
    // elements and fails on length.
    for (const auto& c : std::initializer_list<Case>{
             {R"({"taskId":"t","message":"m"})", "missing field `task_id`"},
             {R"({"message":"m"})", "missing field `task_id`"},
             {R"({"task_id":"t"})", "missing field `message`"},
             {R"({"task_id":null,"message":"m"})", "invalid type: null, expected a string"},
             {R"({"task_id":"t","message":"m","max_turns":25})", nullptr},
             {R"({"task_id":"t","message":"m","max_turns":null})", nullptr},
             {R"({"task_id":"t","message":"m","max_turns":0})", nullptr},
             {R"({"task_id":"t","message":"m","max_turns":25.0})", "invalid type: floating point `25.0`, expected u32"},
             {R"({"task_id":"t","message":"m","max_turns":1e3})", "invalid type: floating point `1000.0`, expected u32"},
             {R"({"task_id":"t","message":"m","max_turns":-1})", "invalid value: integer `-1`, expected u32"},
             {R"({"task_id":"t","message":"m","max_turns":4294967296})",
              "invalid value: integer `4294967296`, expected u32"},
             {R"({"task_id":"t","message":"m","max_turns":"5"})", "invalid type: string \"5\", expected u32"},
             {R"({"task_id":"t","message":"m","plan_only":1})", "invalid type: integer `1`, expected a boolean"},
             {R"({"task_id":"t","message":"m","plan_only":"true"})",
              "invalid type: string \"true\", expected a boolean"},
             // A wrong type is found while the keys are visited, before missing fields.
             {R"({"plan_only":0})", "invalid type: integer `0`, expected a boolean"},
             {R"(["t","m"])", "invalid length 2, expected struct TaskAgentRequest with 5 elements"},
             {R"(["t","m",null,null,null])", nullptr},
             {R"(["t","m",null,null,null,7])", "invalid length 6, expected fewer elements in array"},
             {R"([5,"m"])", "invalid type: integer `5`, expected a string"},
             {R"("t")", "invalid type: string \"t\", expected struct TaskAgentRequest"},
             {R"(null)", "invalid type: null, expected struct TaskAgentRequest"},
             {R"(true)", "invalid type: boolean `true`, expected struct TaskAgentRequest"},
         }) {
        SCOPED_TRACE(c.json);
        auto read = read_task_agent_request(parse(c.json));
        if (!c.want) {
            EXPECT_TRUE(read) << read.error();
        } else {
            // Stops the test here if the read succeeded, since there would then be no error to
            // compare.
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.want);
        }
    }
    auto array = read_task_agent_request(parse(R"(["t","m",null,null,null])"));
    ASSERT_TRUE(array);
    // These test presence and not value: an optional holding 0 or false would fail the check too.
    EXPECT_FALSE(array->project_path || array->max_turns || array->plan_only);
}

TEST(RecordReaders, AgentAndChatRequests) {
    // The array fills the fields by position, so the empty string in third place becomes
    // system_prompt and the 3 becomes max_turns.
    auto agent = read_agent_request(parse(R"(["m","/p","",3])"));
    ASSERT_TRUE(agent) << agent.error();
    EXPECT_EQ(agent->system_prompt, "");
    EXPECT_EQ(agent->max_turns, 3u);
    EXPECT_EQ(read_agent_request(parse(R"(["m"])")).error(),
              "invalid length 1, expected struct AgentRequest with 4 elements");

    auto chat = read_enhanced_chat_request(parse(R"({"conversation_id":"c","content":"","enable_tools":false})"));
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_FALSE(chat->enable_tools);
    // enable_tools is required and strictly boolean: leaving it out, sending 1 and sending null
    // are all refused, whereas plan_only in the task request may be absent or null.
    EXPECT_EQ(read_enhanced_chat_request(parse(R"({"conversation_id":"c","content":"x"})")).error(),
              "missing field `enable_tools`");
    EXPECT_EQ(read_enhanced_chat_request(parse(R"({"conversation_id":"c","content":"x","enable_tools":1})")).error(),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_enhanced_chat_request(parse(R"({"conversation_id":"c","content":"x","enable_tools":null})")).error(),
              "invalid type: null, expected a boolean");
    // Positional order: project_path comes before enable_tools.
    auto positional = read_enhanced_chat_request(parse(R"(["c","x","/p",true])"));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->project_path, "/p");
    EXPECT_TRUE(positional->enable_tools);
}

TEST(SettingsReader, DefaultsAndRefusals) {
    // Holds the members without braces so that a case can append more of them. Temperature stands
    // last with a one-character value, which the cut further down relies on.
    const std::string base = R"("api_key":"k","model":"m","base_url":"u","max_tokens":10,"temperature":1)";
    auto read = read_settings(parse("{" + base + "}"));
    ASSERT_TRUE(read) << read.error();
    // Leaving out provider and provider_keys gives empty values, but an explicit null for either
    // is refused in the table below.
    EXPECT_EQ(read->provider, "");
    EXPECT_TRUE(read->provider_keys.empty());
    EXPECT_FLOAT_EQ(read->temperature, 1.0f);
    EXPECT_FALSE(read->openai_organization);

    auto keys = read_settings(parse("{" + base + R"(,"provider":"openai","provider_keys":{"b":"2","a":"1"},"openai_project":"p"})"));
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(keys->provider, "openai");
    // std::map sorts by key, so sending "b" before "a" makes no difference to the comparison.
    EXPECT_EQ(keys->provider_keys, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(keys->openai_project, "p");

    // Drops the final "1", leaving the text ending in "temperature": so that another number can be
    // appended. A longer value in base would leave digits behind.
    const std::string base_but_temperature = base.substr(0, base.size() - 1);
    auto temperature = read_settings(parse("{" + base_but_temperature + "0.7}"));
    ASSERT_TRUE(temperature);
    // An exact comparison: the parsed 0.7 must be narrowed to the same f32 that the literal 0.7f
    // denotes.
    EXPECT_EQ(temperature->temperature, 0.7f);

    // The case with max_tokens as "10" also lacks api_key, yet the type error wins because values
    // are checked while the keys are visited. With the number corrected, the next case reports the
    // missing field. Among the arrays, four elements are too few and ten are one more than the
    // record has.
    for (auto [json, want] : std::initializer_list<std::pair<std::string, std::string>>{
             {"{" + base + R"(,"provider":null})", "invalid type: null, expected a string"},
             {"{" + base + R"(,"provider_keys":null})", "invalid type: null, expected a map"},
             {"{" + base + R"(,"provider_keys":{"a":"1","b":2}})", "invalid type: integer `2`, expected a string"},
             {R"({"model":"m","base_url":"u","max_tokens":"10","temperature":1})",
              "invalid type: string \"10\", expected u32"},
             {R"({"model":"m","base_url":"u","max_tokens":10,"temperature":1})", "missing field `api_key`"},
             {R"({"api_key":"k","model":"m","base_url":"u","max_tokens":10,"temperature":"1"})",
              "invalid type: string \"1\", expected f32"},
             {R"(["k","m","u",10])", "invalid length 4, expected struct Settings with 9 elements"},
             {R"(["k","m","u",10,0.5,"p",{},null,null,1])", "invalid length 10, expected fewer elements in array"},
         }) {
        SCOPED_TRACE(json);
        auto failed = read_settings(parse(json));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), want);
    }

    // A temperature must stay finite as an f32: the largest f32 (written shortest) and
    // anything that rounds down to it pass, a step beyond is refused.
    struct Temperature {
        std::string_view text;
        std::optional<float> read;  // nothing: refused
    };
    // The values ending in 362e38 and 366e38 are neighbouring doubles around the point halfway
    // between the largest f32 and 2^128. The lower one rounds down to the largest f32 and passes;
    // the upper one sits on the halfway point, would round to infinity, and is refused. At the
    // other end, 1e-300 is too small for an f32 and is read as 0 instead of being refused.
    for (auto [text, want] : std::initializer_list<Temperature>{
             {"3.4028235e38", std::numeric_limits<float>::max()},
             {"-3.4028235677973362e38", -std::numeric_limits<float>::max()},
             {"3.4028235677973366e38", std::nullopt},
             {"1e300", std::nullopt},
             {"-1e300", std::nullopt},
             {"1.7976931348623157e308", std::nullopt},
             {"1e-300", 0.0f},
             {"-0.0", -0.0f},
         }) {
        SCOPED_TRACE(text);
        auto read_one = read_settings(parse("{" + base_but_temperature + std::string(text) + "}"));
        if (want) {
            ASSERT_TRUE(read_one) << read_one.error();
            EXPECT_EQ(read_one->temperature, *want);
        } else {
            ASSERT_FALSE(read_one);
            // The number in the expected message is rendered by describe_value from the same JSON,
            // so only the wording around it is fixed here.
            EXPECT_EQ(read_one.error(), fmt::format("invalid value: {}, expected a finite f32",
                                                    describe_value(parse(text))));
        }
    }

    // An array may stop after temperature, the fifth element, and the remaining fields take their
    // defaults. Seven elements also supply provider and provider_keys. Four are refused in the
    // table above.
    auto five = read_settings(parse(R"(["k","m","u",10,0.5])"));
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->provider, "");
    EXPECT_TRUE(five->provider_keys.empty());
    auto seven = read_settings(parse(R"(["k","m","u",10,0.5,"openai",{"openai":"x"}])"));
    ASSERT_TRUE(seven) << seven.error();
    EXPECT_EQ(seven->provider_keys.at("openai"), "x");
}

TEST(McpRecordReaders, ServerConfigAndToolCall) {
    // The reader checks types and not meaning, so "not a url" is accepted. The client id is null
    // and the client secret is absent, and both end up unset.
    auto config = read_mcp_server_config(parse(
        R"({"id":"s","name":"n","server_url":"not a url","oauth_client_id":null,"enabled":true,"created_at":"c","updated_at":"u"})"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_FALSE(config->oauth_client_id);
    EXPECT_FALSE(config->oauth_client_secret);
    EXPECT_TRUE(config->enabled);
    EXPECT_EQ(read_mcp_server_config(parse(R"({"id":"s","name":"n","server_url":"u","created_at":"c","updated_at":"u"})"))
                  .error(),
              "missing field `enabled`");
    // Seven elements leave out only updated_at, the last field, and that is already too short.
    EXPECT_EQ(read_mcp_server_config(parse(R"(["s","n","u",null,null,true,"c"])")).error(),
              "invalid length 7, expected struct MCPServerConfig with 8 elements");

    // parameters may be any JSON value, null included, but it must be there: a present null is
    // kept as a value, while leaving the key out is a missing field.
    auto call = read_mcp_tool_call(parse(R"({"server_id":"s","tool_name":"t","parameters":null})"));
    ASSERT_TRUE(call) << call.error();
    EXPECT_TRUE(call->parameters.is_null());
    auto positional = read_mcp_tool_call(parse(R"(["s","t",{"a":[1]}])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->parameters, parse(R"({"a":[1]})"));
    EXPECT_EQ(read_mcp_tool_call(parse(R"({"server_id":"s","tool_name":"t"})")).error(), "missing field `parameters`");
    EXPECT_EQ(read_mcp_tool_call(parse(R"(["s","t"])")).error(),
              "invalid length 2, expected struct MCPToolCall with 3 elements");
}

}  // namespace
}  // namespace nokrem::commands
