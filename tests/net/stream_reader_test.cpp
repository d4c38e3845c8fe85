#include "net/stream_reader.h"

#include <gtest/gtest.h>

#include "support/fake_provider.h"

namespace nokrem::net {
namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string decode_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    Utf8StreamDecoder decoder;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.decode(bytes.substr(from, cut - from), out);
        from = cut;
    }
    decoder.decode(bytes.substr(from), out);
    decoder.finish(out);
    return out;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Utf8StreamDecoder, JoinsCharactersSplitAtEveryPossibleByte) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decode_in_pieces(text, {cut}), text);
    }
    // One byte per piece.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    EXPECT_EQ(decode_in_pieces(text, every), text);
}

TEST(Utf8StreamDecoder, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string_view in;
        std::string want;
    };
    for (const auto& [in, want] : std::initializer_list<Case>{
             {"\xC0\x80", repeat(FFFD, 2)},                         // overlong lead, lone continuation
             {"\xE2\x82" "A", std::string(FFFD) + "A"},             // truncated three-byte character
             {"\xED\xA0\x80", repeat(FFFD, 3)},                     // surrogate
             {"\xF4\x90\x80\x80", repeat(FFFD, 4)},                 // above U+10FFFF
             {"\xF0\x9F\x98", std::string(FFFD)},                   // cut off by the end of the stream
             {"\xFF" "b", std::string(FFFD) + "b"},
             {"ok\x80", "ok" + std::string(FFFD)}}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(in)));
        EXPECT_EQ(decode_in_pieces(in, {}), want);
        EXPECT_EQ(decode_in_pieces(in, {1}), want);  // the same across a piece boundary
    }
}

std::string decode_pieces(std::initializer_list<std::string_view> pieces) {
    Utf8StreamDecoder decoder;
    std::string out;
    for (auto piece : pieces) decoder.decode(piece, out);
    decoder.finish(out);
    return out;
}

TEST(Utf8StreamDecoder, DecodesTextFedInPiecesAsOneStream) {
    struct Case {
        std::string_view name;
        std::initializer_list<std::string_view> pieces;
        std::string want;
    };
    std::string r(FFFD);
    for (const auto& c : std::initializer_list<Case>{
             {"valid text passes", {"plain \xC3\xA9 \xE2\x82\xAC"}, "plain \xC3\xA9 \xE2\x82\xAC"},
             {"nul bytes stay", {std::string_view("a\0b", 3)}, std::string("a\0b", 3)},
             {"stray continuation byte", {"a\x80" "b"}, "a" + r + "b"},
             {"byte that starts nothing", {"\xFF\xC0"}, r + r},
             {"truncated three-byte character at the end", {"x\xE2\x82"}, "x" + r},
             {"truncated character followed by ascii", {"\xE2\x82" "z"}, r + "z"},
             {"overlong second byte", {"\xE0\x80\x80"}, r + r + r},
             {"surrogate", {"\xED\xA0\x80"}, r + r + r},
             {"above U+10FFFF", {"\xF4\x90\x80\x80"}, r + r + r + r},
             {"character split over three pieces", {"\xF0\x9F", "\x98", "\x80!"}, "\xF0\x9F\x98\x80!"},
             {"split character whose end never comes", {"\xF0\x9F", "\x98"}, r},
             {"split character broken by the next piece", {"\xE2", "A"}, r + "A"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_pieces(c.pieces), c.want);
    }
}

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
    EXPECT_EQ(read_lines({"data: He", "llo\n\nda", "ta: x"}, LineTrim::None, &pending), (std::vector<std::string>{"data: Hello", ""}));
    EXPECT_EQ(pending, "data: x");
    EXPECT_EQ(read_lines({"data: caf\xC3", "\xA9\n"}, LineTrim::None), (std::vector<std::string>{"data: caf\xC3\xA9"}));
}

TEST(LineReader, TrimsLinesAsEachCallerAsks) {
    struct Case {
        LineTrim trim;
        std::string want;
    };
    const std::string line = " \xC2\xA0" "data: x \r\r\n";  // leading blank and no-break space
    for (const auto& [trim, want] : std::initializer_list<Case>{
             {LineTrim::None, " \xC2\xA0" "data: x \r\r"},
             {LineTrim::TrailingCarriageReturns, " \xC2\xA0" "data: x "},
             {LineTrim::WhiteSpace, "data: x"}}) {
        SCOPED_TRACE(static_cast<int>(trim));
        EXPECT_EQ(read_lines({line}, trim), std::vector<std::string>{want});
    }
}

TEST(SseData, TakesOnlyLinesStartingWithDataAndOneBlank) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> want;
    };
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
    EXPECT_EQ(lines, std::vector<std::string>{"data: 1"});
}

}  // namespace
}  // namespace nokrem::net
