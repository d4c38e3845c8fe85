#include "shell/bridge_script.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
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

// What the page puts together from the scripts, as the bridge's receiver does: long
// strings in slices, then runs of items ahead of the message that says they were
// gathered, or slices of its text; the strings go where the message says.
Json gathered(const std::vector<std::string>& scripts, const std::string& page) {
    Json items = Json::array();
    std::vector<std::string> strings;
    std::string string;
    std::string text;
    Json out;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(i);
        Json message = message_of(scripts[i]);
        EXPECT_EQ(message.value("page", ""), page);
        const bool last = i + 1 == scripts.size();
        if (message.contains("string")) {
            EXPECT_FALSE(last);
            EXPECT_TRUE(items.empty() && text.empty()) << "a string after the message's other pieces";
            string += message["string"].get<std::string>();
            if (message.value("end", false)) strings.push_back(std::exchange(string, {}));
            continue;
        }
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
        EXPECT_TRUE(string.empty());
        if (message.contains("strings")) {
            const char* key = message.contains("event") ? "payload" : "value";
            EXPECT_EQ(message["strings"].size(), strings.size());
            for (std::size_t s = 0; s < strings.size() && s < message["strings"].size(); ++s) {
                Json* into = &message[key];
                for (const auto& step : message["strings"][s]) {
                    into = step.is_string() ? &(*into)[step.get<std::string>()] : &(*into)[step.get<std::size_t>()];
                }
                EXPECT_EQ(*into, "") << "a string's place is left empty";
                *into = strings[s];
            }
            message.erase("strings");
        } else {
            EXPECT_TRUE(strings.empty());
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

// A reply of megabytes in a task's messages: its text goes apart in slices of its
// own, and what the page parses in one piece is never much more than a piece, where
// the message's JSON text in slices would be parsed whole once the last slice is there.
TEST(BridgeScript, LongStringsGoApartSoThatNoPieceIsParsedWhole) {
    constexpr std::size_t PIECE = 1000;
    std::string reply;
    for (int i = 0; i < 400; ++i) reply += i % 7 ? "word \"quoted\" é😀\n" : "\\ \t\u2028";
    OrderedJson messages = OrderedJson::array();
    for (int i = 0; i < 60; ++i) {
        messages.push_back(OrderedJson{{"id", "m" + std::to_string(i)}, {"role", i % 2 ? "agent" : "user"},
                                       {"content", i == 41 ? reply : "Question " + std::to_string(i)}});
    }
    const std::string other = std::string(3 * PIECE, 'y');
    struct Case {
        std::string_view name;
        bool reply;
        OrderedJson data;
        std::size_t strings;
    };
    const std::vector<Case> cases = {
        {"a task's messages, one a long reply", true, messages, 1},
        {"an event that is one long string", false, OrderedJson(reply), 1},
        {"long strings at several depths", true,
         OrderedJson{{"lists", OrderedJson::array({OrderedJson::array({1, OrderedJson{{"content", reply}}})})},
                     {"text", other}, {"short", "kept"}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripts = c.reply ? reply_scripts("tok", 4, true, c.data, PIECE)
                               : event_scripts("tok", "agent-event", c.data, PIECE);
        std::size_t ends = 0;
        std::size_t parsed_whole = 0;  // bytes of JSON text the page parses once all is there
        for (const auto& script : scripts) {
            EXPECT_LE(script.size(), PIECE + 100) << script.substr(0, 80);
            Json message = message_of(script);
            if (message.contains("text")) parsed_whole += message["text"].get<std::string>().size();
            if (message.contains("string")) ends += message.value("end", false);
        }
        EXPECT_LE(parsed_whole, 2 * PIECE);
        EXPECT_EQ(ends, c.strings);
        Json want = c.reply ? Json{{"id", 4}, {"ok", true}, {"value", c.data}, {"page", "tok"}}
                            : Json{{"event", "agent-event"}, {"payload", c.data}, {"page", "tok"}};
        EXPECT_EQ(gathered(scripts, "tok"), want);
    }
}

// Random messages: nested lists and objects, strings around the lengths that go apart
// (escapes, multi-byte and invalid UTF-8, keys a page could trip on), at several piece
// sizes. Put together, the pieces are what one script of the message would carry.
TEST(BridgeScript, RandomMessagesInPiecesEqualTheMessageInOneScript) {
    std::mt19937 random(20261218);
    const std::vector<std::string> alphabet = {"a", "b c ", "\"", "\\", "\n", "\x01", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                               "\xe2\x80\xa8", "\xff", "\xc3"};
    const std::vector<std::string> keys = {"content", "__proto__", "strings", "value", "", "0", "items"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::size_t piece = 0;
    const auto text = [&] {
        std::string out;
        const std::size_t length = pick(4) == 0 ? pick(8) : pick(3 * piece);
        const bool invalid = pick(5) == 0;
        while (out.size() < length) {
            const auto& next = alphabet[pick(invalid ? alphabet.size() : alphabet.size() - 2)];
            out += next;
        }
        return out;
    };
    const auto value = [&](auto& self, int depth) -> OrderedJson {
        switch (depth > 2 ? pick(2) : pick(4)) {
            case 0: return OrderedJson(text());
            case 1: return OrderedJson(static_cast<int>(pick(1000)));
            case 2: {
                OrderedJson list = OrderedJson::array();
                for (std::size_t n = pick(7); n > 0; --n) list.push_back(self(self, depth + 1));
                return list;
            }
            default: {
                OrderedJson object = OrderedJson::object();
                for (std::size_t n = pick(5); n > 0; --n) object[keys[pick(keys.size())]] = self(self, depth + 1);
                return object;
            }
        }
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        piece = std::vector<std::size_t>{200, 500, 1000}[pick(3)];
        const OrderedJson data = value(value, 0);
        const bool reply = pick(2) == 0;
        const auto scripts = reply ? reply_scripts("tok", 7, true, data, piece)
                                   : event_scripts("tok", "agent-event", data, piece);
        const auto whole = reply ? reply_scripts("tok", 7, true, data, std::size_t{1} << 30)
                                 : event_scripts("tok", "agent-event", data, std::size_t{1} << 30);
        ASSERT_EQ(whole.size(), 1u);
        for (const auto& script : scripts) EXPECT_LE(script.size(), 3 * piece + 100) << script.substr(0, 80);
        EXPECT_EQ(gathered(scripts, "tok"), message_of(whole[0]));
    }
}

}  // namespace
}  // namespace nokrem::shell
