/*
 * Checks that LossyUtf8Stream, fed a text in pieces, gives the same output however the bytes are
 * cut. Two helpers drive it: one cuts a text at given offsets, the other takes ready-made pieces.
 * Both use a fresh stream, collect into one string and call finish after the last feed. The wanted
 * text is spelled out in the first tests and comes from to_valid_utf8_lossy in the last two, so
 * those check that both decoders agree.
 */
#include "util/utf8_stream.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "util/text.h"

namespace nokrem::util {
namespace {

// The cuts are offsets from the start of bytes, in ascending order and no larger than its size; a
// smaller one after a larger would make cut - from wrap around. Equal cuts feed an empty piece,
// which must change nothing.
std::string decode_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    LossyUtf8Stream stream;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        stream.feed(bytes.substr(from, cut - from), out);
        from = cut;
    }
    stream.feed(bytes.substr(from), out);
    // Only here can the stream know that a held-back prefix stays unfinished: F0 9F 98 at the end
    // becomes one U+FFFD.
    stream.finish(out);
    return out;
}

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(LossyUtf8Stream, JoinsCharactersSplitAtEveryPossibleByte) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    // Cuts 0 and 11, the size of the text, are included and leave an empty piece at one end.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decode_in_pieces(text, {cut}), text);
    }
    // One byte per piece.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    EXPECT_EQ(decode_in_pieces(text, every), text);
}

TEST(LossyUtf8Stream, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        std::string_view in;
        std::string want;
    };
    // A prefix that could still have become a character is replaced as a whole, so E2 82 gives one
    // U+FFFD. ED cannot be followed by A0, so there each of the three bytes gets its own. Literals
    // are split as in "\x82" "A" because A would otherwise be read as part of the hex escape.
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
        // Every input has at least two bytes, so this cut always parts the first byte from the
        // rest.
        EXPECT_EQ(decode_in_pieces(in, {1}), want);  // the same across a piece boundary
    }
}

std::string decode_pieces(std::initializer_list<std::string_view> pieces) {
    LossyUtf8Stream decoder;
    std::string out;
    for (auto piece : pieces) decoder.feed(piece, out);
    decoder.finish(out);
    return out;
}

TEST(LossyUtf8Stream, DecodesTextFedInPiecesAsOneStream) {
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

// Every way of cutting short texts in two or three, against decoding them whole.
TEST(LossyUtf8Stream, AnyCutGivesTheWholeDecoding) {
    // In the last text the first F1 80 80 is broken off by the next lead byte and gives one
    // replacement, while the F1 80 80 80 after it is a whole character and must survive.
    for (std::string_view bytes : std::initializer_list<std::string_view>{
             "\xE2\x82\xAC\xE2\x82\xAC",   // two whole characters
             "a\xE2\x82",                  // cut short by the end of the stream
             "\xE2\x82" "A",               // cut short by a letter
             "\xF0\x9F\x98\x80x",          // four bytes
             "\xF0\x9F\x98\xC3\xA9",       // a prefix followed by a whole character
             "\xE0\x80\x80",               // overlong: three replacements
             "\xED\xA0\x80",               // surrogate
             "\xF4\x90\x80\x80",           // past U+10FFFF
             "\xC0\xAF\xFF\xFE\x80",       // bytes that start nothing
             "\xF1\x80\x80\xF1\x80\x80\x80",
         }) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        const std::string whole = to_valid_utf8_lossy(bytes);
        EXPECT_EQ(decode_in_pieces(bytes, {}), whole);
        for (std::size_t a = 0; a <= bytes.size(); ++a) {
            // Starting b at a keeps the cuts ascending and includes an empty middle piece. Six
            // bytes give 28 pairs.
            for (std::size_t b = a; b <= bytes.size(); ++b) {
                SCOPED_TRACE(testing::Message() << "cuts at " << a << ", " << b);
                ASSERT_EQ(decode_in_pieces(bytes, {a, b}), whole);
            }
        }
    }
}

// Random bytes weighted to the troublesome ones, cut at random places: the
// streamed text is the whole decoding, and its length the lossy length.
TEST(LossyUtf8Stream, RandomBytesAndCutsMatchTheWholeDecoding) {
    // Neighbouring parts may join into valid characters, as "\xE0\xA0" and "\x80" do, or break
    // each other off. The NUL is built with a count because a "\0" literal would convert to an
    // empty string.
    const std::vector<std::string> parts = {"a", "\n", "\x1b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",
                                            "\xBF", "\xC2", "\xE0", "\xE0\xA0", "\xED", "\xED\xA0", "\xF0", "\xF0\x90",
                                            "\xF0\x90\x80", "\xF4\x8F", "\xF4\x90", "\xF5", "\xC0", "\xFF", std::string(1, '\0')};
    // The fixed seed gives the same texts and cuts on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20261217);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const std::size_t count = random() % 40;
        for (std::size_t i = 0; i < count; ++i) bytes += parts[random() % parts.size()];
        std::vector<std::size_t> cuts;
        // Steps of one to four bytes keep the cuts strictly ascending and inside the text, so no
        // piece is empty unless the whole text is.
        for (std::size_t at = 0; !bytes.empty() && at < bytes.size();) {
            at += 1 + random() % 4;
            if (at < bytes.size()) cuts.push_back(at);
        }
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string whole = to_valid_utf8_lossy(bytes);
        ASSERT_EQ(decode_in_pieces(bytes, cuts), whole);
    }
}

}  // namespace
}  // namespace nokrem::util
