/*
 * Pins down the exact text two helpers of the web fetch path return: html_to_text, which turns
 * markup into folded plain text, and truncate_fetched_text, which shortens a text and appends a
 * note. The tests call them as pure functions with no fixture or shared state. Expected values are
 * whole strings, so a change in blank-line folding or in the wording of the note fails here.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tools/html_text.h"
#include "tools/web_fetch.h"

using namespace nokrem;
using tools::html_to_text;
using tools::truncate_fetched_text;

TEST(HtmlToText, ConvertsMarkupToFoldedPlainText) {
    // The row name goes into the failure trace. Every non-empty result ends with one line feed,
    // even for input without one.
    struct Case { std::string_view name, in, want; };
    // Entities are decoded after tags are removed and in one ordered run: "&amp;lt;b&amp;gt;"
    // first becomes "&lt;b&gt;" and then "<b>", which stays in the text because no tag removal
    // follows.
    for (auto [name, in, want] : std::initializer_list<Case>{
             {"blank runs fold to one", "<p>Hello</p>\n\n\n\n<p>World</p>", "Hello\n\nWorld\n"},
             {"leading blank line kept once", "\n\n<b>x</b>", "\nx\n"},
             {"lines trimmed, CRLF breaks", "  a  \r\n\tb\r\n", "a\nb\n"},
             {"script and style removed with attributes", "a<script type=\"x\">var s = '<p>';</script>b<style>p{}</style>c",
              "abc\n"},
             {"matching ignores ASCII case", "x<SCRIPT>1</Script>y<StYlE>2</STYLE>z", "xyz\n"},
             {"tag name merely starting with nav is a nav block", "a<navbar>menu</nav>b", "ab\n"},
             {"unclosed script swallows the rest", "keep<script>lost\n<p>lost too</p>", "keep\n"},
             {"closing tag before an opening one is only a tag", "a</script>b<script>c</script>d", "abd\n"},
             {"lone closing bracket dropped, angle inside tag keeps it open", "a>b<i <x>c", "abc\n"},
             {"entities decoded in order", "&amp;lt;b&amp;gt; &quot;q&quot; &#39;s&apos; x&nbsp;y&#160;z",
              "<b> \"q\" 's' x y z\n"},
             {"decoded tags stay", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>\n"},
             {"non-ASCII text untouched", "<p>Grüße — 日本</p>", "Grüße — 日本\n"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(html_to_text(in), want);
    }
}

TEST(TruncateFetchedText, LeavesTextWithinTheLimitAlone) {
    EXPECT_EQ(truncate_fetched_text("abc", 3), "abc");
    EXPECT_EQ(truncate_fetched_text("", 0), "");
}

TEST(TruncateFetchedText, CutsAtTheLastLineFeedBeforeTheLimit) {
    std::string text;
    while (text.size() < 20000) text += std::string(99, 'x') + "\n";
    // 200 lines of 100 bytes already make 20000, so this only fixes the size the note must report.
    text.resize(20000);
    std::string out = truncate_fetched_text(text, 12000);
    // Lines are 100 bytes, so the last line feed before byte 12000 sits at 11999.
    EXPECT_EQ(out, text.substr(0, 11999) +
                       "\n\n[Content truncated at 12000 chars — 20000 total. Use a larger max_chars to see more.]");
}

TEST(TruncateFetchedText, WithoutLineFeedCutsOnACharacterBoundary) {
    // The literal is split before "cd" because a hex escape would otherwise take the c as a
    // further digit. Limit 3 falls inside é, so the cut moves back to byte 2; the total of 6
    // counts bytes, not characters.
    std::string text = "ab\xC3\xA9" "cd";  // "abécd", é is two bytes at 2..3
    EXPECT_EQ(truncate_fetched_text(text, 3),
              "ab\n\n[Content truncated at 3 chars — 6 total. Use a larger max_chars to see more.]");
    // The line feed sits at byte 1, the limit itself, so "a" is all that fits.
    EXPECT_EQ(truncate_fetched_text("a\nbc", 1),
              "a\n\n[Content truncated at 1 chars — 4 total. Use a larger max_chars to see more.]");
}

TEST(TruncateFetchedText, ZeroKeepsOnlyTheNote) {
    // With nothing kept the note still starts with its blank line, and the total is 5 + 1 + 5 =
    // 11.
    EXPECT_EQ(truncate_fetched_text("hello\nworld", 0),
              "\n\n[Content truncated at 0 chars — 11 total. Use a larger max_chars to see more.]");
}
