/*
 * Pins down how JSON text is read and written. The two readers, parse and parse_strict, are run
 * over the same inputs for depth and raw NUL bytes, and strict parsing is also checked for
 * repeated keys. The writers are compared with dump() byte for byte, and numbers are written and
 * read back under several locales. The rest covers the typed member readers and the choice of the
 * hosted service's base address.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/locale_scope.h"
#include "util/hosted_service.h"
#include "util/json.h"

using namespace nokrem::util;

TEST(Json, StrictParseRejectsDuplicateKeysAtAnyDepth) {
    // The same key may appear in an outer and an inner object; a repeat within one object is what
    // is refused, even inside an array.
    EXPECT_TRUE(parse_strict(R"({"a":1,"b":{"a":2}})").has_value());
    EXPECT_FALSE(parse_strict(R"({"a":1,"a":2})").has_value());
    EXPECT_FALSE(parse_strict(R"([{"x":{"y":1,"y":1}}])").has_value());
    EXPECT_FALSE(parse_strict("[1] x").has_value());
}

namespace {

// `depth` containers of one kind around `inner`: [[[0]]] or {"k":{"k":{"k":0}}}.
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "0") {
    std::string text;
    // The opening character just selects the piece to repeat: a brace brings its key along, and
    // anything else gives a bracket. The closing side is one character per level, so it can be
    // appended in one call.
    for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? std::string_view(R"({"k":)") : std::string_view("[");
    text += inner;
    text.append(depth, close);
    return text;
}

}  // namespace

TEST(Json, ParseRefusesNestingBeyondTheLimitAndKeepsEverythingUpToIt) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Half the levels are arrays and half are objects, which shows that both kinds share one
    // count. With the limit of 512 that is 256 and 256, and the extra bracket in a later case
    // makes 513.
    const std::string mixed_at_limit = nested(MAX_JSON_DEPTH / 2, '[', ']', nested(MAX_JSON_DEPTH / 2, '{', '}'));
    for (const auto& [text, accepted] : std::initializer_list<Case>{
             {nested(MAX_JSON_DEPTH, '[', ']'), true},
             {nested(MAX_JSON_DEPTH + 1, '[', ']'), false},
             {nested(MAX_JSON_DEPTH, '{', '}'), true},
             {nested(MAX_JSON_DEPTH + 1, '{', '}'), false},
             {mixed_at_limit, true},
             {"[" + mixed_at_limit + "]", false},
             // Far beyond the limit and never closed: refused for the depth, before the syntax.
             {std::string(1'000'000, '['), false},
         }) {
        // The text is cut to 40 characters because one case is a million bytes long; the length
        // tells the cases apart.
        SCOPED_TRACE(text.substr(0, 40) + "... length " + std::to_string(text.size()));
        // Both readers must keep the same signature, since the list needs one pointer type.
        // Running both also holds the strict one to the same limit.
        for (auto* reader : {&parse, &parse_strict}) {
            auto value = reader(text);
            ASSERT_EQ(value.has_value(), accepted) << (value ? "" : value.error().message);
            if (!accepted) {
                EXPECT_TRUE(value.error().too_deep);
                EXPECT_EQ(value.error().message, "JSON nested deeper than 512 levels");
            }
        }
    }
    // A value read at the limit is whole: it survives a copy and a round trip through text.
    auto deepest = parse(nested(MAX_JSON_DEPTH, '[', ']', "7"));
    ASSERT_TRUE(deepest);
    Json copy = *deepest;
    EXPECT_EQ(dump(copy), nested(MAX_JSON_DEPTH, '[', ']', "7"));
}

TEST(Json, SyntaxErrorsAreNotMistakenForDepth) {
    // An unfinished array, a missing colon, a lone surrogate escape, text after the value and
    // empty input. All must be reported as parse errors with the depth flag unset, as callers can
    // tell the two apart by that flag.
    for (std::string_view text : {"[1,", "{\"a\" 1}", "\"\\ud800\"", "[1] x", ""}) {
        SCOPED_TRACE(text);
        auto value = parse(text);
        ASSERT_FALSE(value);
        EXPECT_FALSE(value.error().too_deep);
        EXPECT_NE(value.error().message.find("parse error"), std::string::npos) << value.error().message;
    }
}

// The library stops at a NUL outside a string as if the text ended there; the
// readers must not: a raw NUL anywhere makes the text invalid like any other byte.
TEST(Json, ARawNulAnywhereIsASyntaxError) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string_view where;  // "line L, column C" of the NUL, when the error names it
    };
    // The s suffix keeps the bytes after a NUL, which a plain literal would lose when turned into
    // a string. Columns count from 1 within the line: in the third case the second line has eight
    // characters before the NUL, so it stands in column 9. An empty place means that just the
    // parse error is checked.
    for (const auto& [text, where] : std::initializer_list<Case>{
             {"{}\0xyz"s, "line 1, column 3"},
             {"{}\0"s, "line 1, column 3"},
             {"[1,\n{\"a\":2}]\0{not json"s, "line 2, column 9"},
             {"\"a\"  \0"s, "line 1, column 6"},
             {"\0{}"s, ""},
             {"[1,\0 2]"s, ""},
             {"{\"a\0\":1}"s, ""},
             {"\"\0\""s, ""},
         }) {
        SCOPED_TRACE(testing::PrintToString(text));
        for (auto* reader : {&parse, &parse_strict}) {
            auto value = reader(text);
            ASSERT_FALSE(value) << dump(*value);
            EXPECT_FALSE(value.error().too_deep);
            EXPECT_NE(value.error().message.find("parse error"), std::string::npos) << value.error().message;
            if (!where.empty()) {
                EXPECT_NE(value.error().message.find(where), std::string::npos) << value.error().message;
            }
        }
    }
    // Escaped, a NUL is an ordinary character.
    auto escaped = parse(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped);
    // The length is given because the constructor would otherwise stop at the NUL and yield "a".
    EXPECT_EQ((*escaped)[0].get<std::string>(), std::string("a\0b", 3));
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    Json value = std::string("a\xFF");
    // The stray byte FF comes out as EF BF BD, the UTF-8 form of the replacement character.
    EXPECT_EQ(dump(value), "\"a\xEF\xBF\xBD\"");
}

// The appending writers must give the very bytes dump() gives: every byte below 0x20,
// the two that JSON escapes, DEL and valid multi-byte characters, and invalid UTF-8.
TEST(Json, AppendedTextsAreWhatDumpWrites) {
    std::string every_byte_below_0x80;
    // The counter is an int because 0x80 does not fit a signed char, and the loop would then not
    // end.
    for (int c = 0; c < 0x80; ++c) every_byte_below_0x80 += static_cast<char>(c);
    // Besides valid characters of two, three and four bytes, the list has a sequence cut short, an
    // encoded surrogate, an overlong form and a lone FF.
    const std::vector<std::string> texts = {
        "", "plain", every_byte_below_0x80, "\"quoted\" back\\slash/",
        "\u00e9\u20ac\U0001F600 and \u00ff", "cut \xE2\x82", "lone \xED\xA0\x80 surrogate", "over\xC0\xAFlong", "\xFF",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // Starting with a bracket shows that the writer adds to the string and leaves what is
        // there alone.
        std::string out = "[";
        dump_string_to(out, text);
        EXPECT_EQ(out, "[" + dump(Json(text)));
        // The text serves as a value and as a key, so keys are held to the same escaping. The
        // large number is the highest unsigned 64-bit value, which a signed or floating path would
        // change.
        const Json value = {{"text", text},
                            {text, {{"n", 1.5}, {"big", 18446744073709551615u}, {"e", 1e300}}},
                            {"list", {1, -2, nullptr, true, Json::array(), Json::object()}}};
        out.clear();
        dump_to(out, value);
        EXPECT_EQ(out, dump(value));
    }
}

TEST(Json, F32IsWrittenShortestInRecordsAndWidenedInGenericValues) {
    OrderedJson record;
    // Widening 0.7f to double exposes its rounding error, as the last line shows. The record has
    // to carry the shortest text that still names the same float.
    record["temperature"] = f32_shortest(0.7f);
    EXPECT_EQ(dump(record), R"({"temperature":0.7})");
    EXPECT_EQ(dump(Json(static_cast<double>(0.7f))), "0.699999988079071");
}

TEST(Json, NumbersAreWrittenAndReadAlikeInEveryLocale) {
    struct Case { float value; std::string_view text; };
    for (const char* locale : nokrem::test::TEST_LOCALES) {
        SCOPED_TRACE(locale);
        nokrem::test::LocaleScope scope(locale);
        // The cases include the largest finite float, a small one that needs an exponent, and
        // zero, which keeps its ".0" and so remains a floating-point number when read back.
        for (auto [value, text] : std::initializer_list<Case>{
                 {0.7f, "0.7"}, {1.5f, "1.5"}, {0.3f, "0.3"}, {-2.25f, "-2.25"}, {1e-7f, "1e-07"},
                 {3.4028235e38f, "3.4028235e+38"}, {0.0f, "0.0"}}) {
            SCOPED_TRACE(text);
            OrderedJson record;
            record["t"] = f32_shortest(value);
            EXPECT_EQ(dump(record), "{\"t\":" + std::string(text) + "}");
            auto parsed = parse(text);
            ASSERT_TRUE(parsed);
            // The text is read as a double and narrowed, and must give back exactly the float that
            // was written.
            EXPECT_EQ(static_cast<float>(parsed->get<double>()), value);
        }
        EXPECT_EQ(dump(Json(static_cast<double>(0.7f))), "0.699999988079071");
    }
    // The case above proves something only while the decimal comma is in force.
    nokrem::test::LocaleScope german("de_DE.UTF-8");
    // Where the comma is the decimal sign, strtod stops at the point and reads just the 0. Any
    // other result means that the German locale is not in force and the loop above had no decimal
    // comma to withstand.
    EXPECT_EQ(std::strtod("0.7", nullptr), 0.0);
}

TEST(Json, MemberReadersTreatOtherTypesAsAbsent) {
    Json in = Json::parse(R"({"s":"x","n":3,"neg":-1,"f":1.0,"e":1e2,"b":true,"null":null,"str_num":"3"})");
    EXPECT_EQ(get_string(in, "s"), "x");
    EXPECT_EQ(get_string(in, "n"), std::nullopt);
    EXPECT_EQ(get_unsigned(in, "n"), 3u);
    // Whole values written as 1.0 or 1e2 are floating-point numbers to the parser, so they count
    // as absent like the negative one and the number inside a string.
    for (auto key : {"neg", "f", "e", "null", "str_num", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(get_unsigned(in, key), std::nullopt);
    }
    EXPECT_EQ(get_bool(in, "b"), true);
    EXPECT_EQ(get_bool(in, "null"), std::nullopt);
    // A value that is no object has no members, so the reader gives nothing instead of failing.
    EXPECT_EQ(get_string(Json("not an object"), "s"), std::nullopt);
}

TEST(HostedService, OnlyTheBuiltInAddressIsRedirected) {
    EXPECT_EQ(effective_base_url("https://example.test/v1"), "https://example.test/v1");
    // The built-in address stands for whatever hosted_base_url() gives at the time, while the
    // custom address above passes through unchanged.
    EXPECT_EQ(effective_base_url(BUILTIN_HOSTED_BASE_URL), hosted_base_url());
}
