/*
 * Checks the JSON that build_gemini_request makes from a ModelRequest by comparing its dumped
 * text. The first test takes a whole sample conversation through the request builder and then the
 * body builder. The others fill a ModelRequest by hand to reach odd roles, empty texts and tool
 * results whose call is absent or known only by its id. Dumped keys come out in alphabetical
 * order, so the expected strings must list them that way.
 */
#include "agent/gemini_body.h"

#include <gtest/gtest.h>

#include "conversation_fixture.h"

namespace nokrem::agent {
namespace {

using test::sample_builder;
using test::sample_conversation;
using util::Json;

// A result block holds only the id of its call, while the body names the function, so the name has
// to be found from the earlier call. The signature "sig-1" is repeated on the result of the call
// that carried it; the second call has none, and neither has its result.
TEST(GeminiBody, GoldenBodyCarriesSignaturesBackAndNamesResponsesByFunction) {
    auto request = sample_builder("gemini-2.5-pro").build_model_request(sample_conversation());
    EXPECT_EQ(util::dump(build_gemini_request(request)),
              R"j({"contents":[{"parts":[{"text":"List the files"}],"role":"user"},)j"
              R"j({"parts":[{"text":"Looking."},)j"
              R"j({"functionCall":{"args":{"mode":"x","path":"/p"},"name":"list_dir"},"thoughtSignature":"sig-1"},)j"
              R"j({"functionCall":{"args":{"path":"a.txt"},"name":"read_file"}}],"role":"model"},)j"
              R"j({"parts":[{"functionResponse":{"name":"list_dir","response":{"content":"a.txt\nb.txt"}},"thoughtSignature":"sig-1"},)j"
              R"j({"functionResponse":{"name":"read_file","response":{"content":"No such file"}}}],"role":"user"},)j"
              R"j({"parts":[{"text":"Done."}],"role":"model"}],)j"
              R"j("generationConfig":{"maxOutputTokens":4096},"systemInstruction":{"parts":[{"text":"Be brief."}]},)j"
              R"j("tools":[{"functionDeclarations":[{"description":"List available Docker images","name":"docker_images",)j"
              R"j("parameters":{"properties":{},"type":"object"}}]}]})j");
}

TEST(GeminiBody, EdgeCasesOfRolesTextsAndUnmatchedResults) {
    ModelRequest request;
    request.max_tokens = 8;
    // Set on purpose to be absent below: generationConfig holds only maxOutputTokens.
    request.temperature = 0.7f;
    // Five messages give four contents entries, because the fourth has no block that becomes a
    // part and is dropped whole. An empty string still makes a part. "Assistant" with a capital
    // passes through as it is, whereas "assistant" is sent as "model". An id that matches no call,
    // or is not a string, gives the name "unknown", and absent content becomes null.
    request.messages = {
        RequestMessage{"Assistant", std::string("kept role")},
        RequestMessage{"user", std::string("")},
        RequestMessage{"user", std::string("[ATTACHED_IMAGE: u] raw")},
        RequestMessage{"user", std::vector<Json>{Json{{"type", "thinking"}}, Json{{"text", "untyped"}}}},
        RequestMessage{"user", std::vector<Json>{Json{{"type", "tool_result"}, {"tool_use_id", "nobody"}, {"content", "x"}},
                                                 Json{{"type", "tool_result"}, {"tool_use_id", 7}}}},
    };
    EXPECT_EQ(util::dump(build_gemini_request(request)),
              R"j({"contents":[{"parts":[{"text":"kept role"}],"role":"Assistant"},)j"
              R"j({"parts":[{"text":""}],"role":"user"},)j"
              R"j({"parts":[{"text":"[ATTACHED_IMAGE: u] raw"}],"role":"user"},)j"
              R"j({"parts":[{"functionResponse":{"name":"unknown","response":{"content":"x"}}},)j"
              R"j({"functionResponse":{"name":"unknown","response":{"content":null}}}],"role":"user"}],)j"
              R"j("generationConfig":{"maxOutputTokens":8}})j");
}

TEST(GeminiBody, ResultOfACallWithAUuidIdIsNamedAfterItsFunction) {
    ModelRequest request;
    request.messages = {
        RequestMessage{"assistant", std::vector<Json>{Json{{"type", "tool_use"},
                                                           {"id", "fc_7d9b1e0a-3f4c-4c1e-9a51-2b6c0d8e4f10"},
                                                           {"name", "read_file"}}}},
        RequestMessage{"user", std::vector<Json>{Json{{"type", "tool_result"},
                                                      {"tool_use_id", "fc_7d9b1e0a-3f4c-4c1e-9a51-2b6c0d8e4f10"},
                                                      {"content", "text"},
                                                      {"is_error", true}}}},
    };
    auto body = build_gemini_request(request);
    // The call has no input, so args is null rather than an empty object.
    EXPECT_EQ(util::dump(body["contents"][0]["parts"][0]), R"({"functionCall":{"args":null,"name":"read_file"}})");
    // The is_error mark has no place in the body: a failed result looks like any other.
    EXPECT_EQ(util::dump(body["contents"][1]["parts"][0]),
              R"({"functionResponse":{"name":"read_file","response":{"content":"text"}}})");
}

}  // namespace
}  // namespace nokrem::agent
