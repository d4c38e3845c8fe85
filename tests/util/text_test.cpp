#include <gtest/gtest.h>

#include <vector>

#include <glib.h>

#include "support/locale_scope.h"
#include "util/text.h"

using namespace nokrem::util;
using nokrem::test::LocaleScope;
using namespace std::string_view_literals;

TEST(Text, CutsOnlyOnCharacterBoundaries) {
    struct Case { std::string_view in; std::size_t max; std::string_view want; };
    // "é" is two bytes, "€" three, "😀" four.
    for (auto [in, max, want] : std::initializer_list<Case>{
             {"abc", 5, "abc"}, {"abc", 3, "abc"}, {"abc", 0, ""}, {"aé", 2, "a"}, {"aé", 3, "aé"},
             {"€€", 4, "€"}, {"😀x", 3, ""}, {"😀x", 4, "😀"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(cut_to_char_boundary(in, max), want);
    }
}

TEST(Text, CountsAndTakesCharactersNotBytes) {
    EXPECT_EQ(char_count("aé€😀"), 4u);
    EXPECT_EQ(take_chars("aé€😀", 2), "aé");
    EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\n abc \r\n"), "abc");
    EXPECT_EQ(trim("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim("\v\xC2\x85" "a b"), "a b");           // vertical tab, next line
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("é"), "é");
}

TEST(Text, RepairsInvalidUtf8AndLowercasesUnicode) {
    EXPECT_FALSE(is_valid_utf8("a\xFF"));
    EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
    struct Case { std::string_view in; std::string_view want; };
    for (auto [in, want] : std::initializer_list<Case>{
             {"a\xFF" "b", "a\uFFFD" "b"},
             {"\xE2\x82", "\uFFFD"},                   // a cut three-byte character: one replacement
             {"\xE2\x82" "x", "\uFFFD" "x"},
             {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong lead: each byte on its own
             {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
             {"\xC0\xAF", "\uFFFD\uFFFD"},
             {std::string_view("\0\xC3\xA9", 3), std::string_view("\0\xC3\xA9", 3)}}) {
        EXPECT_EQ(to_valid_utf8_lossy(in), want);
    }
    EXPECT_EQ(to_lower_unicode("ÄBC İ"), "äbc i̇");
    EXPECT_EQ(to_lower_ascii("ÄBC"), "Äbc");
}

TEST(Text, FindsUtf8FaultsAtEveryOffsetOfALongAsciiRun) {
    // The ASCII run is skipped in blocks of 64 and 32 bytes, then words of eight; a
    // fault must be seen at any offset within and around each.
    std::vector<std::size_t> lengths;
    for (std::size_t ascii = 0; ascii <= 17; ++ascii) lengths.push_back(ascii);
    for (std::size_t block : {32, 64, 96, 128, 192}) lengths.insert(lengths.end(), {block - 1, block, block + 1});
    for (std::size_t ascii : lengths) {
        SCOPED_TRACE(ascii);
        const std::string run(ascii, 'a');
        EXPECT_TRUE(is_valid_utf8(run + "\xC3\xA9" + run));
        EXPECT_FALSE(is_valid_utf8(run + "\xC3"));
        EXPECT_FALSE(is_valid_utf8(run + "\xC3\xA9" + run + "\x80"));
        EXPECT_EQ(to_valid_utf8_lossy(run + "\xFF" + run), run + "\uFFFD" + run);
    }
}

TEST(Text, TellsACutUtf8SequenceFromABrokenOne) {
    struct Case { std::string_view in; std::size_t length; bool complete; bool truncated; };
    for (auto [in, length, complete, truncated] : std::initializer_list<Case>{
             {"a", 1, true, false},
             {"\xE2\x82\xAC!", 3, true, false},
             {"\xE2\x82", 2, false, true},        // more bytes could still finish it
             {"\xE2\x82" "A", 2, false, false},   // "A" cannot continue it
             {"\xF0", 1, false, true},
             {"\xF0\x80", 1, false, false},       // overlong: the lead alone is replaced
             {"\xFF", 1, false, false}}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(in)));
        const Utf8Sequence sequence = utf8_sequence_at(in);
        EXPECT_EQ(sequence.length, length);
        EXPECT_EQ(sequence.complete, complete);
        EXPECT_EQ(sequence.truncated, truncated);
    }
}

TEST(Text, ReadsACharactersLengthFromItsLeadByteAlone) {
    struct Case { char lead; std::size_t length; };
    for (auto [lead, length] : std::initializer_list<Case>{
             {'\0', 1}, {'\x7F', 1},
             {'\x80', 1}, {'\xBF', 1},  // continuation bytes start nothing
             {'\xC0', 2}, {'\xDF', 2}, {'\xE0', 3}, {'\xEF', 3}, {'\xF0', 4}, {'\xF7', 4},
             {'\xF8', 1}, {'\xFF', 1}}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(lead)));
        EXPECT_EQ(utf8_char_length(lead), length);
    }
}

TEST(Text, LowerCasesAlikeInEveryLocaleAndReadsPastNul) {
    struct Case { std::string_view in; std::string_view want; };
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        LocaleScope scope(locale);
        for (auto [in, want] : std::initializer_list<Case>{
                 {"PICTURE.GIF", "picture.gif"},         // Turkish rules would give a dotless "ı"
                 {"\u0130STANBUL", "i\u0307stanbul"},    // and a plain "i" here
                 {"I\u0307", "i\u0307"},                  // and fold the combining dot away
                 {"\uFF29", "\uFF49"},                    // fullwidth I
                 {"A\0LET ME"sv, "a\0let me"sv},          // the text goes on after a NUL
                 {"\0"sv, "\0"sv},
                 {"\u039F\u0394\u039F\u03A3 \u03A3\u0391", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1"},  // final sigma
                 {"\u01C5", "\u01C6"},                    // a title-case letter
                 {"\xFFI", "\uFFFDi"}}) {
            SCOPED_TRACE(in);
            EXPECT_EQ(to_lower_unicode(in), want);
        }
    }
}

TEST(Text, TurkishLocaleReallyChangesGlibsOwnLowerCasing) {
    // Guards the locale tests above: they prove something only while the locale is in force.
    LocaleScope scope("tr_TR.UTF-8");
    gchar* lower = g_utf8_strdown("I", -1);
    EXPECT_STREQ(lower, "\u0131");
    g_free(lower);
}

TEST(Text, LowerCasesEveryCharacterAsGlibDoesInTheCLocale) {
    // Every code point, each once before a letter and once before a blank (the two
    // contexts capital sigma depends on), against GLib's own function where its
    // locale rules are off.
    std::string all;
    for (gunichar c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char encoded[6];
        const std::string one(encoded, static_cast<std::size_t>(g_unichar_to_utf8(c, encoded)));
        all += one + "a" + one + " ";
    }
    gchar* expected = g_utf8_strdown(all.c_str(), static_cast<gssize>(all.size()));
    EXPECT_TRUE(to_lower_unicode(all) == expected);
    g_free(expected);
}

TEST(Text, TrimsAsciiBlanksOnly) {
    struct Case { std::string_view in; std::string_view want; };
    for (auto [in, want] : std::initializer_list<Case>{
             {" \t\n\v\f\rabc \r\n", "abc"},
             {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is not an ASCII blank
             {"\xC2\x85", "\xC2\x85"},
             {"   ", ""}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(trim_ascii(in), want);
    }
}
