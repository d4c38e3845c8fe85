// Tool calls per second of one MCP connection against the real SDK-built server
// (tests/support/mcp-server), in both reply forms the SDK offers, next to the same
// tools/call posted over one kept-alive libcurl handle. The difference is what the
// client adds per call: message writing, the HTTP exchange and reading the reply.
//
//   mcp_bench [--benchmark_* flags]

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "mcp/http_client.h"
#include "support/sdk_server.h"

namespace {

using namespace nokrem;

// 0: the server answers in event-stream form (the SDK's default); 1: one JSON body.
test::SdkServer& server(bool json) {
    static test::SdkServer sse({});
    static test::SdkServer whole({"--json"});
    return json ? whole : sse;
}

void BM_McpToolCalls(benchmark::State& state) {
    auto& sdk = server(state.range(0) == 1);
    if (!sdk.ok()) {
        state.SkipWithError(sdk.error().c_str());
        return;
    }
    mcp::McpHttpClient client(sdk.base_url(), std::nullopt);
    if (auto initialized = client.initialize(); !initialized) {
        state.SkipWithError(initialized.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto reply = client.call_tool("echo", util::Json{{"text", "hi"}});
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_McpToolCalls)->ArgName("json")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The yardstick: the same session's tools/call over one libcurl handle that keeps its
// connection, the reply read whole and not parsed.
void BM_BareKeptAliveCall(benchmark::State& state) {
    auto& sdk = server(state.range(0) == 1);
    if (!sdk.ok()) {
        state.SkipWithError(sdk.error().c_str());
        return;
    }
    mcp::McpHttpClient session(sdk.base_url(), std::nullopt);
    if (auto initialized = session.initialize(); !initialized || !session.session_id()) {
        state.SkipWithError("initialize failed");
        return;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json, text/event-stream");
    headers = curl_slist_append(headers, ("Mcp-Session-Id: " + *session.session_id()).c_str());
    headers = curl_slist_append(headers, "Expect:");
    const std::string url = session.endpoint();
    const std::string body =
        R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"text":"hi"},"name":"echo"}})";
    std::string reply;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply);
    for (auto _ : state) {
        reply.clear();
        if (curl_easy_perform(easy.get()) != CURLE_OK) {
            state.SkipWithError("bare call failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    curl_slist_free_all(headers);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareKeptAliveCall)->ArgName("json")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
