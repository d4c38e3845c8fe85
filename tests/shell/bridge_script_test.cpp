#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace nokrem::shell {
namespace {

using util::Json;
using util::OrderedJson;

constexpr std::string_view OPEN = "window.__NOKREM_RECEIVE__(";
constexpr std::string_view CLOSE = ");";

// The message a script hands to the page's receiver.
Json message_of(const std::string& script) {
    EXPECT_TRUE(script.starts_with(OPEN) && script.ends_with(CLOSE)) << script.substr(0, 80);
    auto message = util::parse(std::string_view(script).substr(OPEN.size(), script.size() - OPEN.size() - CLOSE.size()));
    EXPECT_TRUE(message.has_value()) << script.substr(0, 80);
    return message ? *message : Json();
}

// What the page puts together from the scripts, as the bridge's receiver does: runs of
// items ahead of the message that says they were gathered, or slices of its text.
Json gathered(const std::vector<std::string>& scripts, const std::string& page) {
    Json items = Json::array();
    std::string text;
    Json out;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(i);
        Json message = message_of(scripts[i]);
        EXPECT_EQ(message.value("page", ""), page);
        const bool last = i + 1 == scripts.size();
        if (message.contains("items")) {
            EXPECT_FALSE(last);
            for (auto& item : message["items"]) items.push_back(item);
            continue;
        }
        if (message.contains("text")) {
            text += message["text"].get<std::string>();
            EXPECT_EQ(message.value("end", false), last);
            if (!last) continue;
            auto whole = util::parse(text);
            EXPECT_TRUE(whole.has_value());
            message = whole ? *whole : Json();
        }
        EXPECT_TRUE(last);
        if (message.value("gathered", false)) {
            const char* key = message.contains("event") ? "payload" : "value";
            for (auto& item : message[key]) items.push_back(item);
            message[key] = items;
            message.erase("gathered");
        }
        out = message;
    }
    return out;
}

TEST(BridgeScript, AMessageThatFitsOnePieceIsOneScriptOfItsJson) {
    struct Case {
        std::string_view name;
        std::vector<std::string> scripts;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"a reply", reply_scripts("p1", 7, true, OrderedJson{{"b", 1}, {"a", "x"}}),
         R"(window.__NOKREM_RECEIVE__({"id":7,"ok":true,"value":{"b":1,"a":"x"},"page":"p1"});)"},
        {"a rejection", reply_scripts("p1", 8, false, OrderedJson("Command nope not found")),
         R"(window.__NOKREM_RECEIVE__({"id":8,"ok":false,"value":"Command nope not found","page":"p1"});)"},
        {"an event", event_scripts("p\"2", "agent-event", OrderedJson{{"type", "text"}, {"content", "hi"}}),
         R"(window.__NOKREM_RECEIVE__({"event":"agent-event","payload":{"type":"text","content":"hi"},"page":"p\"2"});)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.scripts, std::vector<std::string>{c.want});
    }
}

// Lists of tasks or messages: small items, many of them; one too large for a piece
// anywhere in the list; texts of many-byte characters.
TEST(BridgeScript, ALargeMessageGoesInPiecesThatPutItTogetherAgain) {
    constexpr std::size_t PIECE = 1000;
    OrderedJson tasks = OrderedJson::array();
    for (int i = 0; i < 200; ++i) tasks.push_back(OrderedJson{{"id", "t" + std::to_string(i)}, {"n", i}});
    OrderedJson huge_inside = tasks;
    huge_inside[150] = OrderedJson{{"content", std::string(3 * PIECE, 'x')}};
    std::string wide;
    for (int i = 0; i < 1200; ++i) wide += i % 3 ? "é" : "😀";  // 2 and 4 bytes
    struct Case {
        std::string_view name;
        bool reply;
        OrderedJson data;
    };
    const std::vector<Case> cases = {
        {"a long list as a reply", true, tasks},
        {"a long list as an event", false, tasks},
        {"a list with an item larger than a piece", true, huge_inside},
        {"a list whose last item is larger than a piece", true, OrderedJson::array({1, 2, wide})},
        {"a long text", false, OrderedJson{{"type", "text"}, {"content", wide + "\n\"quoted\" \\ \u2028"}}},
        {"a list of one long text", true, OrderedJson::array({wide})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripts = c.reply ? reply_scripts("tok", 3, true, c.data, PIECE)
                               : event_scripts("tok", "agent-event", c.data, PIECE);
        EXPECT_GT(scripts.size(), 2u);
        for (const auto& script : scripts) {
            // What a piece carries is at most the piece; a slice of text grows by its
            // escapes (a quote is two bytes, a line separator stays one character).
            EXPECT_LE(script.size(), 2 * PIECE) << script.substr(0, 80);
            Json message = message_of(script);
            if (message.contains("text")) {
                EXPECT_TRUE(util::is_valid_utf8(message["text"].get<std::string>()));
            }
        }
        Json want = c.reply ? Json{{"id", 3}, {"ok", true}, {"value", c.data}, {"page", "tok"}}
                            : Json{{"event", "agent-event"}, {"payload", c.data}, {"page", "tok"}};
        EXPECT_EQ(gathered(scripts, "tok"), want);
    }
}

}  // namespace
}  // namespace nokrem::shell
