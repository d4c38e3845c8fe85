// Context trimming and request assembly on a long run, next to a plain copy of the
// same history (the least any request builder must do). Compare the times of one run:
// the assembly should stay within a small multiple of the copy.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "agent/request_builder.h"
#include "agent/trimming.h"

namespace {

using namespace nokrem;

// 1000 messages: the task, then 333 turns of an assistant reply (text and one call)
// and its tool result, whose size cycles from 1 KB to 40 KB (a third above the
// 15 000-byte cap), plus a closing reply.
const std::vector<messages::AgentMessage>& long_history() {
    // Built on the first call and then shared by every benchmark here. Each one takes the
    // reference before its timed loop, so building the history is never part of a measurement, and
    // being const it stays the same input for all of them.
    static const std::vector<messages::AgentMessage> history = [] {
        std::vector<messages::AgentMessage> out{messages::AgentMessage::user_text("Refactor the project and run the tests.")};
        // Starts from one message and adds two per turn, so the loop stops at 1 + 2 * 499 = 999,
        // which leaves room for exactly one closing reply.
        for (int turn = 0; out.size() < 999; ++turn) {
            out.push_back(messages::AgentMessage{
                "assistant", std::vector<messages::AgentContentBlock>{
                                 messages::TextBlock{fmt::format("Step {}: running the next command.", turn)},
                                 messages::ToolUseBlock{fmt::format("call_{}", turn), "bash",
                                                        util::Json{{"command", fmt::format("make test-{}", turn)},
                                                                   {"cwd", "/work/project"}},
                                                        std::nullopt}}});
            // Turn 0 gives 1000 bytes, turn 39 gives 40000 and turn 40 starts again at 1000, so
            // small and large results are mixed throughout the history.
            const std::size_t size = 1000 + static_cast<std::size_t>(turn % 40) * 1000;
            std::string output;
            output.reserve(size);
            while (output.size() < size) output += fmt::format("line {} of the build log: ok\n", output.size());
            // The loop above stops at or past the target, so this only ever cuts the overshoot,
            // possibly in the middle of a line, and the result has exactly the chosen size.
            output.resize(size);
            // The result travels in a user message and repeats the id of the call pushed just
            // before it, which keeps the two paired.
            out.push_back(messages::AgentMessage{
                "user", std::vector<messages::ToolResult>{messages::ToolResult::ok(fmt::format("call_{}", turn), output)}});
        }
        out.push_back(messages::AgentMessage::assistant_text("All tests pass."));
        return out;
    }();
    return history;
}

agent::MessageBuilder builder() {
    agent::MessageBuilder b;
    b.config.system_prompt = std::string(agent::base_system_prompt());
    b.config.tools = {"read_file", "bash", "grep"};
    b.model = "claude-sonnet-4";
    b.temperature = 0.7f;
    b.max_tokens = 8192;
    return b;
}

std::size_t history_bytes() {
    std::size_t bytes = 0;
    // Each message is measured alone as a one-element list and the results are summed.
    for (const auto& m : long_history()) bytes += agent::estimate_context_size({m});
    return bytes;
}

void BM_PlainCopy(benchmark::State& state) {
    const auto& history = long_history();
    for (auto _ : state) {
        // The copy is also destroyed inside the loop, so the time covers freeing it as well as
        // allocating it.
        std::vector<messages::AgentMessage> copy = history;
        benchmark::DoNotOptimize(copy.data());
    }
    // Runs after the loop, so summing the history is not timed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * history_bytes()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_EstimateContextSize(benchmark::State& state) {
    const auto& history = long_history();
    for (auto _ : state) benchmark::DoNotOptimize(agent::estimate_context_size(history));
}
BENCHMARK(BM_EstimateContextSize)->Unit(benchmark::kMillisecond);

void BM_CopyThenTrimInPlace(benchmark::State& state) {
    const auto& history = long_history();
    for (auto _ : state) {
        // Trimming changes its argument, so each iteration needs a fresh copy; reusing one would
        // leave later iterations with text already cut.
        std::vector<messages::AgentMessage> copy = history;
        agent::truncate_tool_output(copy);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyThenTrimInPlace)->Unit(benchmark::kMillisecond);

void BM_TrimmedCopy(benchmark::State& state) {
    const auto& history = long_history();
    for (auto _ : state) {
        auto copy = agent::trimmed_copy(history);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_TrimmedCopy)->Unit(benchmark::kMillisecond);

void BM_BuildModelRequest(benchmark::State& state) {
    const auto& history = long_history();
    // Made once outside the loop, so only the assembly of the request is timed, not the setup of
    // the prompt and tools.
    const auto b = builder();
    for (auto _ : state) {
        auto request = b.build_model_request(history);
        benchmark::DoNotOptimize(request.messages.data());
    }
}
BENCHMARK(BM_BuildModelRequest)->Unit(benchmark::kMillisecond);

void BM_BuildAndWriteAnthropicBody(benchmark::State& state) {
    const auto& history = long_history();
    const auto b = builder();
    for (auto _ : state) {
        // The request is a temporary freed at the end of this statement; the time beyond
        // BM_BuildModelRequest is mostly the writing of the body.
        auto body = agent::anthropic_body(b.build_model_request(history));
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_BuildAndWriteAnthropicBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
