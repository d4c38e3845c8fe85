// Turns per second of the agent loop against the loopback fake provider, which
// answers every request at once with one trivial tool call, next to bare HTTP round
// trips of the same request to the same fake in the same run. The difference per
// turn is what the loop adds: request assembly, body writing, stream reading, events,
// the tool dispatch and the history.
//
//   agent_loop_bench [--benchmark_* flags]

#include <benchmark/benchmark.h>

#include <thread>

#include "agent/agent_loop.h"
#include "agent/openai_body.h"
#include "net/stream_reader.h"
#include "support/fake_provider.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace {

using namespace nokrem;

struct Setup {
    test::TempEnv env;
    test::FakeProvider fake;
    std::string reply_body;

    Setup() {
        // An unknown tool: the executor answers at once, so the turn costs no tool work.
        test::wire::Turn turn{{"Checking."}, {{"call_1", "noop_tool", {{"n", 1}}, std::nullopt}}};
        reply_body = test::wire::openai_chat_sse(turn);
        fake.route("/v1/chat/completions", test::ScriptedReply::sse({reply_body}));
    }

    agent::Agent make_agent(std::uint32_t max_turns) const {
        agent::AgentConfig config;
        config.system_prompt = "You are a benchmark agent.";
        config.tools = {"bash", "read_file", "write_file", "list_dir"};
        config.max_turns = max_turns;
        return agent::Agent::create("bench-key", fake.base_url(), std::move(config), "gpt-test", 1024, std::nullopt,
                                    nullptr, std::string("openai"));
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Whole runs of `turns` tool turns each; the channel is drained by its own thread.
void BM_LoopTurns(benchmark::State& state) {
    const auto turns = static_cast<std::uint32_t>(state.range(0));
    const agent::Agent agent = setup().make_agent(turns);
    for (auto _ : state) {
        agent::AgentEventChannel events(100);
        std::thread receiver([&] {
            while (events.recv()) {
            }
        });
        auto result = agent::run(agent, {messages::AgentMessage::user_text("Go.")}, events);
        receiver.join();
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * turns);
}
BENCHMARK(BM_LoopTurns)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond)->UseRealTime();

net::Request first_turn_request() {
    const agent::Agent agent = setup().make_agent(1);
    const auto request = agent.message_builder.build_model_request({messages::AgentMessage::user_text("Go.")});
    net::Request http;
    http.method = "POST";
    http.url = setup().fake.base_url() + "/v1/chat/completions";
    http.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer bench-key"}};
    http.body = util::dump(agent::build_openai_request(request));
    return http;
}

// The first turn's request posted through `client` and its streamed reply read line by
// line, nothing more.
void bare_round_trip(benchmark::State& state, const net::Client& client, const net::Request& http) {
    std::size_t lines = 0;
    auto response = net::stream_lines(client, http, net::StreamReaderOptions{}, [&](std::string_view) {
        ++lines;
        return true;
    });
    if (!response) state.SkipWithError(response.error().message.c_str());
    benchmark::DoNotOptimize(lines);
}

// Each on a new connection.
void BM_BareRoundTrip(benchmark::State& state) {
    const net::Request http = first_turn_request();
    for (auto _ : state) bare_round_trip(state, net::Client(), http);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same over one kept connection, as a run's own model calls go.
void BM_BareKeptAliveRoundTrip(benchmark::State& state) {
    const net::Request http = first_turn_request();
    const net::Client client;
    for (auto _ : state) bare_round_trip(state, client, http);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareKeptAliveRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
