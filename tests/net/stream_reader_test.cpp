/*
 * Checks how a streamed reply gets from raw bytes to lines. LineReader is fed pieces of differing
 * size, keeps the unfinished line between calls, hands finished lines to a callback and refuses a
 * line past its limit; sse_data picks the payload out of a single line. stream_lines is run
 * against a scripted local FakeProvider, and the reply's status decides the route: a successful
 * body goes to the callback, a refused one into the response. A reply has to be enqueued before
 * the call that receives it.
 */
#include "net/stream_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_provider.h"

namespace nokrem::net {
namespace {

// UTF-8 form of U+FFFD, the replacement character expected where a reply held a byte that is not
// valid UTF-8.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Feeds the pieces in order to one reader, so an unfinished line carries over from piece to piece.
// The pending rest is copied out, since the reader is gone when this returns.
std::vector<std::string> read_lines(const std::vector<std::string>& pieces, LineTrim trim, std::string* pending = nullptr) {
    LineReader reader(StreamReaderOptions{trim});
    std::vector<std::string> lines;
    for (const auto& piece : pieces) reader.feed(piece, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    if (pending) *pending = std::string(reader.pending());
    return lines;
}
TEST(LineReader, CutsLinesAtLineFeedsAcrossPiecesAndDropsAnUnfinishedLastLine) {
    std::string pending;
    EXPECT_EQ(read_lines({"data: 1\ndata: 2\ndata: 3\n"}, LineTrim::None), (std::vector<std::string>{"data: 1", "data: 2", "data: 3"}));
    // The first piece ends no line. The second completes "data: Hello", adds an empty line and
    // leaves "da"; the third makes the rest "data: x", which stays pending and does not reach the
    // callback.
    EXPECT_EQ(read_lines({"data: He", "llo\n\nda", "ta: x"}, LineTrim::None, &pending), (std::vector<std::string>{"data: Hello", ""}));
    EXPECT_EQ(pending, "data: x");
    // The two bytes of one character arrive in different pieces, so decoding has to wait for the
    // second instead of replacing the first.
    EXPECT_EQ(read_lines({"data: caf\xC3", "\xA9\n"}, LineTrim::None), (std::vector<std::string>{"data: caf\xC3\xA9"}));
}

TEST(LineReader, TrimsLinesAsEachCallerAsks) {
    struct Case {
        LineTrim trim;
        std::string want;
    };
    // The literal is split after \xA0 because a hex escape takes every hex digit that follows, and
    // the d and a of "data" are hex digits.
    const std::string line = " \xC2\xA0" "data: x \r\r\n";  // leading blank and no-break space
    // Only the line feed goes with None, so both carriage returns stay. TrailingCarriageReturns
    // takes both but stops at the blank before them, and WhiteSpace strips the two ends, the
    // no-break space included.
    for (const auto& [trim, want] : std::initializer_list<Case>{
             {LineTrim::None, " \xC2\xA0" "data: x \r\r"},
             {LineTrim::TrailingCarriageReturns, " \xC2\xA0" "data: x "},
             {LineTrim::WhiteSpace, "data: x"}}) {
        SCOPED_TRACE(static_cast<int>(trim));
        EXPECT_EQ(read_lines({line}, trim), std::vector<std::string>{want});
    }
}

// Small limits show the rule; the real one is the same code with a larger number.
TEST(LineReader, RefusesALineLongerThanTheLimitWhetherItEndsOrNot) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> want;
        bool too_long;
    };
    // The limit is 8 bytes without the line feed, so "12345678" passes and "123456789" is refused,
    // and "b" after it is not delivered. Bytes count, not characters: five two-byte characters
    // make 10. They count after decoding: three broken bytes become three replacements of 3 bytes
    // each, 9 in all.
    const std::vector<Case> cases{
        {"at the limit", {"a\n12345678\n"}, {"a", "12345678"}, false},
        {"at the limit, unfinished", {"a\n1234", "5678"}, {"a"}, false},
        {"one past, whole", {"a\n123456789\nb\n"}, {"a"}, true},
        {"one past, in pieces", {"a\n1234", "5678", "9"}, {"a"}, true},
        {"one past in characters split between pieces", {"\xC3\xA9\xC3\xA9\xC3", "\xA9\xC3\xA9\xC3\xA9"}, {}, true},
        {"replacements count as what they become", {"\xFF\xFF\xFF"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(StreamReaderOptions{.max_line = 8});
        std::vector<std::string> lines;
        bool going = true;
        for (const auto& piece : c.pieces) {
            going = reader.feed(piece, [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
            EXPECT_LE(reader.pending().size(), 8u);
        }
        EXPECT_EQ(lines, c.want);
        EXPECT_EQ(reader.line_too_long(), c.too_long);
        EXPECT_EQ(going, !c.too_long);
    }
}

// A peer that never ends its line: the reader holds at most the limit between pieces,
// stops at the first piece past it, and takes nothing after.
TEST(LineReader, HoldsNoMoreThanTheLimitOfALineThatNeverEnds) {
    LineReader reader(StreamReaderOptions{.max_line = 1000});
    auto take = [](std::string_view) { return true; };
    std::size_t fed = 0;
    // 333 pieces of 3 bytes make 999. The next would make 1002, so feed returns false before fed
    // is raised, and 999 is the final count.
    while (reader.feed("xyz", take)) {
        fed += 3;
        ASSERT_LE(reader.pending().size(), 1000u);
        ASSERT_LT(fed, 10'000u);
    }
    EXPECT_EQ(fed, 999u);
    EXPECT_TRUE(reader.line_too_long());
    EXPECT_TRUE(reader.pending().empty());
    EXPECT_FALSE(reader.feed("\n", take));
}

TEST(SseData, TakesOnlyLinesStartingWithDataAndOneBlank) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> want;
    };
    // The prefix has to be exactly "data: ", blank included, at the start of the line and in lower
    // case. Only that one blank is removed, so "data:  x" keeps its second. An empty payload is a
    // value, not nullopt, so the two can be told apart.
    for (auto [line, want] : std::initializer_list<Case>{{"data: {\"a\":1}", "{\"a\":1}"},
                                                         {"data: ", ""},
                                                         {"data:  x", " x"},
                                                         {"data:x", std::nullopt},
                                                         {"data:", std::nullopt},
                                                         {"event: message", std::nullopt},
                                                         {" data: x", std::nullopt},
                                                         {"Data: x", std::nullopt},
                                                         {"", std::nullopt}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(sse_data(line), want);
    }
}

TEST(StreamLines, HandsOnLinesOfASuccessfulReplyOnly) {
    test::FakeProvider fake;
    fake.enqueue(test::ScriptedReply::sse_pieces("data: \xE2\x82\xAC\r\n\ndata: b\nlast", 3));
    std::vector<std::string> lines;
    Request request;
    request.url = fake.base_url() + "/s";
    auto response = stream_lines(request, {LineTrim::TrailingCarriageReturns}, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"data: \xE2\x82\xAC", "", "data: b"}));

    // An HTTP refusal is still a value, not an error. Its body is kept with the broken byte
    // replaced, and the callback sees none of it, even though it ends in a line feed.
    fake.enqueue(test::ScriptedReply::json(429, "{\"error\":\"slow \xFF down\"}\n"));
    lines.clear();
    response = stream_lines(request, {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 429);
    EXPECT_EQ(response->body, "{\"error\":\"slow " + std::string(FFFD) + " down\"}\n");
    EXPECT_TRUE(lines.empty());
}

TEST(StreamLines, ARefusalWhoseBodyBreaksOffHasAnEmptyBodyAndASuccessfulOneFails) {
    test::FakeProvider fake;
    Request request;
    request.url = fake.base_url() + "/s";
    auto refused = test::ScriptedReply::cut_after({"partial"});
    refused.status = 500;
    fake.enqueue(refused);
    auto response = stream_lines(request, {}, [](std::string_view) { return true; });
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");

    fake.enqueue(test::ScriptedReply::cut_after({"data: 1\n"}));
    std::vector<std::string> lines;
    response = stream_lines(request, {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, HttpErrorKind::Body);
    // The line finished before the break had already been handed over, so a caller must expect
    // lines from a call that then fails.
    EXPECT_EQ(lines, std::vector<std::string>{"data: 1"});
}

// Peak resident memory of this process since the last reset_peak_memory(), in
// bytes; nullopt where the system keeps no such figure or will not reset it.
std::optional<std::size_t> peak_memory() {
    // The line reads like "VmHWM:   5120 kB". Skipping the six characters of the label leaves
    // blanks, which stoull passes over, and it stops at the unit; 5120 times 1024 gives 5242880
    // bytes. If the file cannot be opened, the loop ends at once.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return std::nullopt;
}

bool reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // Without the flush the write could still sit in the stream's buffer, and good() would not
    // show that the kernel refused it.
    clear.flush();
    return clear.good();
}

// A provider that sends one line with no end (768 MiB, then it would stop by itself):
// the call fails with the reason once the line passes the limit, having read little
// more than that, and the process's memory (the fake's and the sanitizer's share
// included) grows by a bounded amount, well below what the line would take.
TEST(StreamLines, ALineThatNeverEndsFailsTheCallAtTheLimit) {
    constexpr std::size_t SENT = std::size_t{768} << 20;
    test::FakeProvider fake;
    fake.enqueue(test::ScriptedReply::endless_line({"data: first", ""}, SENT));
    Request request;
    request.url = fake.base_url() + "/s";
    // The reset comes first, so that the first reading is the level from which this call's growth
    // is measured, not an older peak left by another test.
    const bool measured = reset_peak_memory();
    const auto before = peak_memory();
    std::vector<std::string> lines;
    auto response = stream_lines(request, {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    const auto after = peak_memory();
    ASSERT_FALSE(response);
    EXPECT_EQ(lines, (std::vector<std::string>{"data: first", ""}));
    const HttpError& error = response.error();
    EXPECT_EQ(error.kind, HttpErrorKind::Body);
    // The bare reason. description() puts the kind and the url before it, and summary() has a
    // shorter wording without the url.
    EXPECT_EQ(error.message, "a line of the reply is longer than 16 MiB");
    EXPECT_EQ(error.description(), "request or response body error for url (" + request.url +
                                       "): a line of the reply is longer than 16 MiB");
    EXPECT_EQ(error.summary(), "request or response body error: reply line too long");
    // Sent by the time the call returned, so at least all it read: the limit and what
    // the sockets' buffers hold, far from the whole line.
    EXPECT_LT(fake.body_bytes_written(), MAX_LINE_BYTES * 3);
    if (measured && before && after) {
        // The sizes are unsigned, so the smaller one is subtracted: had the peak gone from 90 to
        // 80 MiB, this gives 80 - 80 = 0 instead of a huge wrapped number.
        EXPECT_LT(*after - std::min(*before, *after), MAX_LINE_BYTES * 16) << "peak grew from " << *before << " to " << *after;
    }
}

// An endless refusal is kept to its start and read no further.
TEST(StreamLines, KeepsTheStartOfARefusalThatNeverEnds) {
    test::FakeProvider fake;
    auto refusal = test::ScriptedReply::endless_line({}, std::size_t{64} << 20);
    refusal.status = 500;
    fake.enqueue(refusal);
    Request request;
    request.url = fake.base_url() + "/s";
    // Here max_line bounds the kept body of a refusal. Reaching it cuts the body and stops the
    // reading, but unlike a long line in a successful reply it is no error.
    auto response = stream_lines(request, StreamReaderOptions{.max_line = 100'000}, [](std::string_view) { return true; });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 500);
    // The prefix takes 6 bytes of the 100,000, which leaves 99,994 for the x's.
    EXPECT_EQ(response->body, "data: " + std::string(100'000 - 6, 'x'));
    EXPECT_LT(fake.body_bytes_written(), std::size_t{32} << 20);
}


// What came instead of events, said on one short line whatever the peer sent.
TEST(NoEventsText, SaysOnOneShortLineWhatCameInPlaceOfEvents) {
    struct Case {
        const char* what;
        std::optional<std::string> type;
        std::string start;
        std::string want;
    };
    const std::string e_acute = "\xC3\xA9";
    // Runs of blanks, line ends and control characters become one blank, and those at the ends go.
    // The body is cut at 80 bytes, but not inside a character: 79 letters and a two-byte character
    // would make 81, so only the 79 stay before the ellipsis.
    const Case cases[] = {
        {"a sign-in page", "text/html; charset=utf-8",
         "<!DOCTYPE html>\n<html>\r\n  <head><title>Sign in</title></head>\n",
         R"(the reply held no events (Content-Type "text/html; charset=utf-8", body "<!DOCTYPE html> <html> <head><title>Sign in</title></head>"))"},
        {"nothing at all", std::nullopt, "", "the reply held no events (no Content-Type, empty body)"},
        {"only blanks", "text/event-stream", " \r\n\n\t", R"(the reply held no events (Content-Type "text/event-stream", empty body))"},
        {"long, cut at 80 bytes", "application/json", std::string(200, 'a'),
         R"(the reply held no events (Content-Type "application/json", body ")" + std::string(80, 'a') + "\u2026\")"},
        {"cut before a character that would pass 80 bytes", "text/plain", std::string(79, 'a') + e_acute + "z",
         R"(the reply held no events (Content-Type "text/plain", body ")" + std::string(79, 'a') + "\u2026\")"},
        {"control characters and broken bytes", "text/plain\x01x", "\x01{\"a\":\t1}\x7F\xFF",
         R"(the reply held no events (Content-Type "text/plain x", body "{"a": 1} )" + std::string(FFFD) + "\")"},
    };
    for (const auto& [what, type, start, want] : cases) {
        SCOPED_TRACE(what);
        Response reply;
        reply.status = 200;
        if (type) reply.headers.emplace_back("Content-Type", *type);
        reply.body_start = start;
        EXPECT_EQ(no_events_text(reply), want);
    }
    Response page;
    page.headers.emplace_back("content-type", "text/html");
    page.body_start = "<p>";
    Request request;
    request.url = "http://127.0.0.1:9/v1/messages";
    const HttpError error = no_events_error(request, page);
    EXPECT_EQ(error.kind, HttpErrorKind::Decode);
    EXPECT_EQ(error.description(), "error decoding response body for url (http://127.0.0.1:9/v1/messages): the reply held "
                                   "no events (Content-Type \"text/html\", body \"<p>\")");
}

// A successful body keeps its start for that text; a refusal keeps its body as before.
TEST(StreamLines, KeepsTheStartOfASuccessfulBodyToSayWhatCame) {
    test::FakeProvider fake;
    std::string page;
    for (int i = 0; page.size() < 1000; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
    fake.enqueue(test::ScriptedReply::sse_pieces(page, 7));
    Request request;
    request.url = fake.base_url() + "/s";
    std::size_t lines = 0;
    auto response = stream_lines(request, {}, [&](std::string_view) { return ++lines, true; });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_GT(lines, 10u);
    // A successful reply fills body_start with the raw bytes, line feeds included, and leaves body
    // empty; a refusal does the reverse, as the second half shows.
    EXPECT_EQ(response->body_start, page.substr(0, REPLY_START_BYTES));
    EXPECT_EQ(response->body, "");

    fake.enqueue(test::ScriptedReply::html(502, page));
    auto refused = stream_lines(request, {}, [](std::string_view) { return true; });
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->body, page);
    EXPECT_EQ(refused->body_start, "");
}

}  // namespace
}  // namespace nokrem::net
