/*
 * Drives a McpManager against scripted loopback servers and checks what its callers see: statuses,
 * tool lists, call results and error texts. Most tests take the same path: fill an McpScript with
 * reply makers, turn it into a FakeMcp through scripted(), connect with a server_record that
 * points at its base_url, then call a tool or change the status and read the outcome back. A tool
 * call needs an earlier connect_server for the same id. The later tests hold replies back, which
 * lets them check the request limit and how a disconnect waits for running calls.
 */
#include "mcp/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/scripted_server.h"
#include "support/growing_limit.h"
#include "support/temp_env.h"

namespace nokrem::mcp {
namespace {

using namespace std::chrono_literals;
using test::FakeMcp;
using test::FakeMcpReply;
using test::McpScript;
using test::requests_of;
using test::scripted;
using test::server_record;

// Replaces only the tools/list reply, so initialize and the notification keep their defaults and a
// connect succeeds. The text must be a JSON array, because tools_reply pastes it unparsed after
// "tools":.
McpScript listing(std::string tools_json) {
    McpScript script;
    script.list = test::tools_reply(std::move(tools_json));
    return script;
}

std::vector<std::string> names(const std::vector<McpTool>& tools) {
    std::vector<std::string> out;
    for (const auto& tool : tools) out.push_back(tool.name);
    return out;
}

TEST(McpRecords, WriteEveryKeyInFieldOrder) {
    McpServerStatus status{"s1", "One", McpStatus::Connected, {}, std::nullopt};
    EXPECT_EQ(util::dump(to_json(status)), R"({"id":"s1","name":"One","status":"Connected","tools":[],"last_error":null})");

    // The schema is written with "type" before "properties" and b before a, yet the expected text
    // has them sorted. Keys inside a schema come out alphabetically, while the record's own
    // members keep their field order.
    McpTool tool{"s1", "t", "does t", util::Json::parse(R"({"type":"object","properties":{"b":1,"a":2}})")};
    status = McpServerStatus{"s1", "One", McpStatus::Error, {tool}, std::string("Connection failed: x")};
    EXPECT_EQ(util::dump(to_json(status)),
              R"({"id":"s1","name":"One","status":"Error","tools":[{"server_id":"s1","name":"t","description":"does t",)"
              R"("input_schema":{"properties":{"a":2,"b":1},"type":"object"}}],"last_error":"Connection failed: x"})");
    for (auto [value, text] : std::initializer_list<std::pair<McpStatus, std::string_view>>{
             {McpStatus::Connected, "Connected"},
             {McpStatus::Disconnected, "Disconnected"},
             {McpStatus::Connecting, "Connecting"},
             {McpStatus::Error, "Error"}}) {
        EXPECT_EQ(to_string(value), text);
    }
}

TEST(McpNames, SanitizeOnlyDashesAndColons) {
    // The dash and the colon each become an underscore; the dot, the slash and the two-byte é pass
    // through untouched.
    EXPECT_EQ(sanitize_mcp_name("my-server:v2.x/é"), "my_server_v2.x/é");
    EXPECT_EQ(sanitize_mcp_name(""), "");
}

TEST(McpManager, StartsEmpty) {
    McpManager manager;
    EXPECT_TRUE(manager.get_statuses().empty());
    EXPECT_TRUE(manager.get_all_tools().empty());
}

TEST(McpManager, SetErrorStatusKeepsToolsButHidesThemAndCreatesNoEntry) {
    test::TempEnv env;
    FakeMcp fake(scripted(listing(R"([{"name":"a"},{"name":"b"},{"name":"c"}])")));
    McpManager manager;
    ASSERT_TRUE(manager.connect_server(server_record("s1", fake.base_url())));
    EXPECT_EQ(names(manager.get_all_tools()), (std::vector<std::string>{"a", "b", "c"}));

    // An error for an id that was never connected is dropped, so the count stays at the one real
    // server.
    manager.set_error_status("nobody", "lost");
    EXPECT_EQ(manager.get_statuses().size(), 1u);

    // Two errors in a row show that the later text replaces the earlier one.
    manager.set_error_status("s1", "first");
    manager.set_error_status("s1", "second");
    const auto statuses = manager.get_statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, McpStatus::Error);
    EXPECT_EQ(statuses[0].last_error, "second");
    EXPECT_EQ(statuses[0].name, "Server s1");
    EXPECT_EQ(names(statuses[0].tools), (std::vector<std::string>{"a", "b", "c"}));
    // The entry still holds its three tools, but the combined list leaves out a server whose
    // status is Error.
    EXPECT_TRUE(manager.get_all_tools().empty());
}

TEST(McpManager, KeepsEachServersToolsTogetherAndInOrder) {
    test::TempEnv env;
    FakeMcp first(scripted(listing(R"([{"name":"a"},{"name":"b"}])")));
    FakeMcp second(scripted(listing(R"([{"name":"c"}])")));
    McpManager manager;
    ASSERT_TRUE(manager.connect_server(server_record("one", first.base_url())));
    ASSERT_TRUE(manager.connect_server(server_record("two", second.base_url())));

    const auto all = names(manager.get_all_tools());
    // The order of the servers is left open, so both arrangements pass. A mixed one such as a, c,
    // b fails, as does b before a.
    EXPECT_TRUE(all == (std::vector<std::string>{"a", "b", "c"}) || all == (std::vector<std::string>{"c", "a", "b"}));
    for (const auto& tool : manager.get_all_tools()) EXPECT_EQ(tool.server_id, tool.name == "c" ? "two" : "one");
}

TEST(McpManager, MapsToolCallRepliesToResultsAndErrors) {
    test::TempEnv env;
    struct Case {
        const char* label;
        std::string reply;  // body sent as JSON
        std::string want;   // "ok:" + result, or the error text
    };
    // Presence decides, not value: a null result is a success, a null error is still an error, and
    // an error wins over a result beside it. A reply without an id is accepted, and an array is
    // not unwrapped even if its element has a result.
    const std::vector<Case> cases{
        {"a result", R"({"jsonrpc":"2.0","id":3,"result":{"content":[]}})", R"(ok:{"content":[]})"},
        {"a null result", R"({"jsonrpc":"2.0","id":3,"result":null})", "ok:null"},
        {"error and result", R"({"result":{},"error":{"message":"bad","code":-1,"data":{"z":1,"a":2}}})",
         R"(Tool execution error: {"code":-1,"data":{"a":2,"z":1},"message":"bad"})"},
        {"a null error", R"({"error":null})", "Tool execution error: null"},
        {"an array", R"([{"result":1}])", "Invalid response format"},
        {"neither member", R"({"jsonrpc":"2.0","id":3})", "Invalid response format"},
        {"not JSON", "<html>", "Tool execution failed: error decoding response body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        McpScript script;
        script.call = [&](const util::Json&) { return FakeMcpReply::json(c.reply); };
        FakeMcp fake(scripted(script));
        McpManager manager;
        ASSERT_TRUE(manager.connect_server(server_record("s", fake.base_url())));
        auto outcome = manager.call_tool("s", "t", util::Json{{"x", 1}});
        // Folds both outcomes into one string so that a single column of the table can describe
        // either.
        const std::string got = outcome ? "ok:" + util::dump(*outcome) : outcome.error();
        // Only the start is compared, because the "not JSON" case ends with the parser's own
        // wording.
        EXPECT_TRUE(got.starts_with(c.want)) << got;
        // A tool call never changes the server's status.
        EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Connected);
    }
}

TEST(McpManager, ReportsAnUnknownServerAndAStalledOne) {
    test::TempEnv env;
    McpScript script;
    // The held reply is never released, so its body does not matter and only the manager's request
    // limit can end the call.
    script.call = [](const util::Json&) {
        FakeMcpReply reply = FakeMcpReply::json("{}");
        reply.hold = true;
        return reply;
    };
    // The limit must end the held call but not the connect before it: a try in which
    // it ran out while connecting is made again with a longer limit.
    test::with_growing_limit("the server was connected", [&](std::chrono::milliseconds limit) {
        // Server and manager are built anew in each try, so nothing from a try that ran out too
        // soon carries over.
        FakeMcp fake(scripted(script));
        McpManager manager(McpLimits{.request = limit});
        EXPECT_EQ(manager.call_tool("s", "t", util::Json::object()).error(), "Server s not connected");

        auto connected = manager.connect_server(server_record("s", fake.base_url()));
        if (!connected && connected.error().find("timed out") != std::string::npos) return test::LimitTry::too_soon;
        // ASSERT_TRUE would return void from a lambda that must return a LimitTry, hence the
        // EXPECT followed by an early return. The return also keeps the calls below from running
        // without a connection.
        EXPECT_TRUE(connected) << connected.error();
        if (!connected) return test::LimitTry::checked;
        auto stalled = manager.call_tool("s", "t", util::Json::object());
        EXPECT_FALSE(stalled);
        // Reading error() from an outcome that holds a value is undefined, so the checks below
        // must not be reached after a success.
        if (stalled) return test::LimitTry::checked;
        EXPECT_TRUE(stalled.error().starts_with("Tool execution failed: ")) << stalled.error();
        EXPECT_NE(stalled.error().find("timed out"), std::string::npos) << stalled.error();
        EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Connected);
        return test::LimitTry::checked;
    });
}

TEST(McpManager, DisconnectDropsTheConnectionAndClearsAnExistingEntryOnly) {
    test::TempEnv env;
    FakeMcp fake(scripted({}));
    McpManager manager;
    // Disconnecting an unknown id does nothing and, above all, leaves no Disconnected entry
    // behind.
    manager.disconnect_server("never");
    EXPECT_TRUE(manager.get_statuses().empty());

    ASSERT_TRUE(manager.connect_server(server_record("s", fake.base_url())));
    // Gives the disconnect an error text to clear as well as the two default tools; without it the
    // last_error check below would pass trivially.
    manager.set_error_status("s", "odd");
    manager.disconnect_server("s");
    const auto statuses = manager.get_statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, "s");
    EXPECT_EQ(statuses[0].name, "Server s");
    EXPECT_EQ(statuses[0].status, McpStatus::Disconnected);
    EXPECT_TRUE(statuses[0].tools.empty());
    EXPECT_FALSE(statuses[0].last_error);
    EXPECT_EQ(manager.call_tool("s", "t", util::Json::object()).error(), "Server s not connected");
    // Nothing is sent to the server on a disconnect.
    EXPECT_TRUE(requests_of(fake, "tools/call").empty());
    // The connect accounts for all three: initialize, the initialized notification and tools/list.
    // The refused call above added none.
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST(McpManager, RunsToolCallsSideBySideAndMakesADisconnectWaitForThem) {
    test::TempEnv env;
    McpScript script;
    script.call = [](const util::Json& m) {
        auto reply = FakeMcpReply::json(test::jsonrpc_result(test::request_id(m), R"({"ok":true})"));
        reply.hold = true;
        return reply;
    };
    FakeMcp fake(scripted(script));
    McpManager manager;
    ASSERT_TRUE(manager.connect_server(server_record("s", fake.base_url())));
    // Counted after the connect, so that the wait below sees only the two tool calls.
    const std::size_t before = fake.requests().size();

    // Sized before the threads start, so each writes its own element without a lock and no
    // reallocation can move them. The elements are read only after the joins.
    std::vector<std::expected<util::Json, std::string>> outcomes(2);
    std::thread first([&] { outcomes[0] = manager.call_tool("s", "t", util::Json::object()); });
    std::thread second([&] { outcomes[1] = manager.call_tool("s", "t", util::Json::object()); });
    // Both calls reach the server while neither has been answered: readers share.
    ASSERT_TRUE(fake.wait_for_requests(before + 2));

    std::mutex mutex;
    std::condition_variable done_changed;
    bool disconnected = false;
    // Started only once both calls have arrived; an earlier disconnect could win the lock and the
    // calls would fail as not connected. It needs its own thread because it is expected to block.
    std::thread disconnect([&] {
        manager.disconnect_server("s");
        std::lock_guard lock(mutex);
        disconnected = true;
        done_changed.notify_all();
    });
    {
        // The disconnect must still be waiting for the calls in flight; a broken lock
        // lets it through at once, so a short grace period is enough to see it.
        std::unique_lock lock(mutex);
        // The predicate form ignores spurious wakeups and returns false only if the flag is still
        // unset after 200 ms. The enclosing block then frees the mutex, which the disconnect
        // thread needs in order to finish.
        EXPECT_FALSE(done_changed.wait_for(lock, 200ms, [&] { return disconnected; }));
    }
    // Statuses must stay readable while the disconnect waits. If this read queued behind it, the
    // test would stall here, since the replies are released only below.
    EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Connected);

    // Must come before the joins, which would otherwise wait on calls whose replies are still
    // held.
    fake.release_held();
    first.join();
    second.join();
    disconnect.join();
    // Both calls end with their full result: a disconnect waits for running calls and does not
    // cancel them.
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, util::Json::parse(R"({"ok":true})"));
    }
    EXPECT_EQ(manager.get_statuses().at(0).status, McpStatus::Disconnected);
}

}  // namespace
}  // namespace nokrem::mcp
