// What the client adds per streamed event: a chat-completions body read through the
// line reader, each data line parsed as JSON, its delta appended and the whole text
// so far sent through a channel to a draining thread - against a bare memchr line
// split of the same bytes, in the same run. Events per second are in the counters;
// the ratio is the two "ns per event" figures divided.
//
// Build in release: cmake --preset release && cmake --build build/release --target net_bench

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "net/stream_reader.h"
#include "util/channel.h"
#include "util/json.h"

namespace {

constexpr int EVENTS = 20000;
// Deltas per reply: the whole-text copies grow with the reply, so the body is read as
// twenty replies of this length (a long answer of ~6 KB each) rather than one huge one.
constexpr int EVENTS_PER_REPLY = 1000;
constexpr std::size_t PIECE = 16 * 1024;  // a typical network read

const std::string& body() {
    static const std::string text = [] {
        std::string out;
        for (int i = 0; i < EVENTS; ++i) {
            out += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"gpt-4o","choices":[{"index":0,"delta":{"content":"tok)";
            out += std::to_string(i % 97);
            out += R"( "},"logprobs":null,"finish_reason":null}]})";
            out += "\n\n";
        }
        out += "data: [DONE]\n\n";
        return out;
    }();
    return text;
}

void BM_BareMemchrLineSplit(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        std::size_t lines = 0;
        std::size_t length = 0;
        const char* at = bytes.data();
        const char* end = bytes.data() + bytes.size();
        while (const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) {
            length += static_cast<std::size_t>(nl - at);
            ++lines;
            at = nl + 1;
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(length);
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * EVENTS, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareMemchrLineSplit)->Unit(benchmark::kMillisecond);

void BM_ReaderOnly(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        nokrem::net::LineReader reader;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < bytes.size(); at += PIECE)
            reader.feed(std::string_view(bytes).substr(at, PIECE), [&](std::string_view line) {
                lines += nokrem::net::sse_data(line).has_value();
                return true;
            });
        benchmark::DoNotOptimize(lines);
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * EVENTS, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReaderOnly)->Unit(benchmark::kMillisecond);

void BM_ReaderJson(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        nokrem::net::LineReader reader;
        std::size_t total = 0;
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            reader.feed(std::string_view(bytes).substr(at, PIECE), [&](std::string_view line) {
                auto data = nokrem::net::sse_data(line);
                if (!data || *data == "[DONE]") return true;
                auto value = nokrem::util::parse(*data);
                if (value) total += (*value)["choices"][0]["delta"]["content"].get_ref<const std::string&>().size();
                return true;
            });
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * EVENTS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderJson)->Unit(benchmark::kMillisecond);

void BM_ReaderJsonChannel(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        nokrem::util::Channel<std::string> channel(100);
        std::thread drain([&] {
            std::size_t received = 0;
            while (auto text = channel.recv()) received += text->size();
            benchmark::DoNotOptimize(received);
        });
        nokrem::net::LineReader reader;
        std::string reply;
        int in_reply = 0;
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            reader.feed(std::string_view(bytes).substr(at, PIECE), [&](std::string_view line) {
                auto data = nokrem::net::sse_data(line);
                if (!data || *data == "[DONE]") return true;
                auto value = nokrem::util::parse(*data);
                if (!value) return true;
                const auto& content = (*value)["choices"][0]["delta"]["content"];
                if (content.is_string()) {
                    if (in_reply++ == EVENTS_PER_REPLY) {
                        reply.clear();
                        in_reply = 1;
                    }
                    reply += content.get_ref<const std::string&>();
                    // The plain-chat contract: every send carries the whole text so far.
                    channel.send(reply);
                }
                return true;
            });
        }
        channel.close();
        drain.join();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * EVENTS, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReaderJsonChannel)->Unit(benchmark::kMillisecond);

// The same, but sending only the new piece: separates the cost of the whole-text
// copies (a contract of the channel) from the reader's.
void BM_ReaderJsonChannelPieces(benchmark::State& state) {
    const std::string& bytes = body();
    for (auto _ : state) {
        nokrem::util::Channel<std::string> channel(100);
        std::thread drain([&] {
            while (auto text = channel.recv()) benchmark::DoNotOptimize(text->size());
        });
        nokrem::net::LineReader reader;
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            reader.feed(std::string_view(bytes).substr(at, PIECE), [&](std::string_view line) {
                auto data = nokrem::net::sse_data(line);
                if (!data || *data == "[DONE]") return true;
                auto value = nokrem::util::parse(*data);
                if (!value) return true;
                const auto& content = (*value)["choices"][0]["delta"]["content"];
                if (content.is_string()) channel.send(content.get<std::string>());
                return true;
            });
        }
        channel.close();
        drain.join();
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * EVENTS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderJsonChannelPieces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
