/*
 * Checks incremental cleaning of terminal output by comparing many small feeds with one pass over
 * the whole text. The first test builds its reference by decoding and then stripping, and compares
 * the length, visibility flag and kept prefix of an OutputText once finish() has run. The second
 * drives TerminalCodeStripper alone, with one object per set of cuts, because its state must live
 * across feeds.
 */
#include "tools/output_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/text.h"

namespace nokrem::tools {
namespace {

std::string strip_whole(std::string_view text) {
    std::string out;
    TerminalCodeStripper().feed(text, out);
    return out;
}

// Random output from pieces that make escape sequences, characters and broken
// sequences, fed in random pieces and kept in part: the figures are those of the
// whole text decoded and cleaned at once, and the kept text is its beginning.
TEST(OutputText, RandomStreamsReadInPiecesGiveTheWholeTextsFigures) {
    const std::vector<std::string> parts = {"a", " ", "\n", "\x1b", "[", "1;3", "m", "(", ")", "\xC3\xA9", "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80", "\x80", "\xE2\x82", "\xF0\x9F", "\xFF", "\xC2\xA0", "\t"};
    // The fixed seed makes each run build the same 4000 streams, so a failing round can be
    // repeated.
    std::mt19937 random(1217);
    for (int round = 0; round < 4000; ++round) {
        std::string bytes;
        const std::size_t count = random() % 60;
        for (std::size_t i = 0; i < count; ++i) bytes += parts[random() % parts.size()];
        const bool strip = random() % 2 == 0;
        const std::size_t keep = random() % 40;
        SCOPED_TRACE(testing::Message() << testing::PrintToString(bytes) << (strip ? " stripped" : "") << " keep "
                                        << keep);

        // Decoding comes before stripping, so broken bytes count in the length as their
        // replacement characters, not as raw bytes.
        std::string reference = util::to_valid_utf8_lossy(bytes);
        if (strip) reference = strip_whole(reference);
        OutputText text(keep, strip);
        for (std::size_t at = 0; at < bytes.size();) {
            // A size of 0 is allowed: it feeds an empty piece, and a later draw moves the loop on.
            const std::size_t size = std::min<std::size_t>(bytes.size() - at, random() % 5);
            text.feed(std::string_view(bytes).substr(at, size));
            at += size;
        }
        text.finish();

        ASSERT_EQ(text.length(), reference.size());
        ASSERT_EQ(text.has_visible(), !util::trim(reference).empty());
        ASSERT_TRUE(reference.starts_with(text.kept())) << testing::PrintToString(text.kept());
        ASSERT_GE(text.kept().size(), std::min(keep, reference.size()));
        // A character has at most 4 bytes, so one that starts at byte keep - 1 can end 3 bytes
        // past the mark.
        ASSERT_LE(text.kept().size(), keep + 3);
        ASSERT_TRUE(util::is_valid_utf8(text.kept()));
    }
}

// The stripper's state carries over any cut, even one inside a character it drops.
TEST(TerminalCodeStripper, AnyCutGivesTheWholeResult) {
    for (std::string_view text : {std::string_view("a\x1b[1;31mred\x1b[0mb"), std::string_view("\x1b(\xE2\x82\xAC" "z"),
                                  std::string_view("\x1b\xF0\x9F\x98\x80y\x1b"), std::string_view("\x1b[\xC3\xA9" "12")}) {
        const std::string whole = strip_whole(text);
        // The cuts include both ends and a == b, so empty first, middle and last pieces are tried
        // too.
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b) {
                SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(text)) << " cut at " << a << ", "
                                                << b);
                TerminalCodeStripper stripper;
                std::string out;
                stripper.feed(text.substr(0, a), out);
                stripper.feed(text.substr(a, b - a), out);
                stripper.feed(text.substr(b), out);
                ASSERT_EQ(out, whole);
            }
        }
    }
}

}  // namespace
}  // namespace nokrem::tools
