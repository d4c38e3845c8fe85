/*
 * Checks three things built on Docker's output: the decoder for framed logs, the splitter for
 * streamed JSON records, and the text made from a capped buffer. The stream tests build the
 * complete byte string first, then feed it to one decoder or splitter in pieces of a chosen size,
 * since cuts can fall anywhere. The output tests append bytes to a buffer and compare the finished
 * text, including the note added when the budget is exceeded.
 */
#include "tools/docker_stream.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/fake_docker.h"
#include "tools/docker_run.h"

namespace nokrem::tools::docker {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character expected wherever a payload is not valid
// text.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// Keeps one decoder for all pieces, so a header or character begun in one piece can be completed
// by the next. The last piece may be shorter, as substr stops at the end. piece_size must be above
// zero or the loop would not advance. finish comes last, once no further bytes can complete what
// is pending.
std::string decode_in_pieces(std::string_view stream, std::size_t piece_size) {
    LogFrameDecoder decoder;
    std::string out;
    auto sink = [&](std::string_view text) { out.append(text); };
    for (std::size_t at = 0; at < stream.size(); at += piece_size) decoder.feed(stream.substr(at, piece_size), sink);
    decoder.finish(sink);
    return out;
}

TEST(DockerLogFrames, GiveStdoutAndStderrPayloadsInArrivalOrderWithoutMarkers) {
    std::string stream = test::log_frame(1, "out\n") + test::log_frame(2, "err\n") + test::log_frame(1, "more\n");
    EXPECT_EQ(decode_in_pieces(stream, stream.size()), "out\nerr\nmore\n");
}

TEST(DockerLogFrames, SurviveEverySplitOfHeadersPayloadsAndCharacters) {
    // Each piece size cuts headers, payloads and the multi-byte characters at other places.
    std::string stream = test::log_frame(1, "h\xC3\xA9llo \xE2\x82\xAC\n") + test::log_frame(2, "") +
                         test::log_frame(2, "\xF0\x9F\x98\x80 err\n") + test::log_frame(1, "end");
    std::string want = "h\xC3\xA9llo \xE2\x82\xAC\n\xF0\x9F\x98\x80 err\nend";
    // Runs from one byte at a time up to the whole stream in a single feed. The frame with an
    // empty payload must add nothing and still let the header after it be found.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(decode_in_pieces(stream, piece), want);
    }
}

TEST(DockerLogFrames, DecodeEachFrameByItselfSoACharacterSplitBetweenFramesIsReplaced) {
    // The euro sign's first two bytes end one frame, its last byte starts the next.
    std::string stream = test::log_frame(1, "a\xE2\x82") + test::log_frame(1, "\xAC" "b");
    // Two marks, not three: the unfinished pair E2 82 counts as one broken character and the lone
    // AC as another.
    std::string want = std::string("a") + std::string(FFFD) + std::string(FFFD) + "b";
    EXPECT_EQ(decode_in_pieces(stream, stream.size()), want);
    EXPECT_EQ(decode_in_pieces(stream, 1), want);
}

TEST(DockerLogFrames, GiveWhatAFrameCutShortHeldAndDropAHalfHeader) {
    std::string frame = test::log_frame(1, "complete\n");
    std::string cut_payload = test::log_frame(1, "partial line that never ends");
    // 15 bytes are the 8-byte header plus 7 payload bytes, which is exactly "partial". The 5 bytes
    // of the next check do not even fill a header, so nothing of that frame appears.
    EXPECT_EQ(decode_in_pieces(frame + cut_payload.substr(0, 15), 4), "complete\npartial");
    EXPECT_EQ(decode_in_pieces(frame + cut_payload.substr(0, 5), 3), "complete\n");
}

TEST(DockerLogFrames, ReadALengthAboveSixteenBits) {
    // 70000 is above 65535, so the length needs more than its two low bytes. The "!" frame behind
    // it shows that the decoder also ends the long payload at the right place.
    std::string payload(70000, 'x');
    std::string got = decode_in_pieces(test::log_frame(1, payload) + test::log_frame(2, "!"), 4096);
    EXPECT_EQ(got, payload + "!");
}

TEST(JsonRecordSplitter, SplitsRecordsBackToBackAndAcrossPieces) {
    // Records are parted by CRLF, by LF and by nothing at all. Braces, brackets and escaped quotes
    // inside strings must not count as structure, or a record would end too early.
    std::string stream =
        "{\"status\":\"Pulling\"}\r\n{\"status\":\"a } in \\\"text\\\" {\",\"progressDetail\":{}}\n"
        "{\"StatusCode\":3,\"Error\":null}{\"list\":[1,{\"x\":\"]\"}]}";
    std::vector<std::string> want = {"{\"status\":\"Pulling\"}",
                                     "{\"status\":\"a } in \\\"text\\\" {\",\"progressDetail\":{}}",
                                     "{\"StatusCode\":3,\"Error\":null}", "{\"list\":[1,{\"x\":\"]\"}]}"};
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        JsonRecordSplitter splitter;
        std::vector<std::string> got;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            splitter.feed(std::string_view(stream).substr(at, piece), [&](std::string_view record) {
                // Copied into a string so that the later comparison does not depend on the view
                // outliving this call.
                got.emplace_back(record);
                return true;
            });
        EXPECT_EQ(got, want);
        EXPECT_FALSE(splitter.malformed());
    }
}

TEST(JsonRecordSplitter, StopsWhenTheSinkSaysSoAndNoticesMalformedStreams) {
    JsonRecordSplitter stopping;
    int seen = 0;
    // Both records arrive in one piece, yet the second must not reach the sink after it has
    // returned false; feed passes that refusal on to its caller.
    EXPECT_FALSE(stopping.feed("{\"error\":\"x\"}{\"a\":1}", [&](std::string_view) {
        ++seen;
        return false;
    }));
    EXPECT_EQ(seen, 1);

    JsonRecordSplitter cut;
    // The second record is still open when the input ends, which counts as malformed although the
    // first one was delivered.
    cut.feed("{\"a\":1}{\"b\":", [](std::string_view) { return true; });
    EXPECT_TRUE(cut.malformed());

    JsonRecordSplitter stray;
    stray.feed("not json", [](std::string_view) { return true; });
    EXPECT_TRUE(stray.malformed());
}

std::string output_text_of(std::string_view text) {
    OutputBuffer buffer(OUTPUT_BUDGET);
    buffer.append(text);
    return make_output_text(buffer);
}

TEST(DockerRunOutput, IsNoOutputTrimmedOrCutAtTheBudget) {
    // Despite the word "chars", the total counts bytes: 29999 letters plus a three-byte euro sign
    // are reported as 30002.
    const std::string note_30001 = "\n\n[Output truncated at 30000 chars \u2014 total was 30001 chars]";
    std::string ascii_30000(30000, 'a');
    ascii_30000[0] = ' ';
    ascii_30000[29999] = '\n';
    struct Case {
        std::string_view name;
        std::string in;
        std::string want;
    };
    // The placeholder stands for no bytes at all, so a lone line feed is trimmed to an empty text
    // instead. Trimming applies up to the budget: 30000 bytes with a blank at either end give
    // 29998. Past the budget the leading space stays and counts towards the 30000 bytes kept.
    for (const auto& c : std::initializer_list<Case>{
             {"nothing", "", "(no output)"},
             {"a line feed alone", "\n", ""},
             {"unicode blanks around", "\u3000 hello\nworld \u00A0\n", "hello\nworld"},
             {"exactly the budget is trimmed", ascii_30000, std::string(29998, 'a')},
             {"one byte over is cut and not trimmed", " " + std::string(30000, 'b'),
              " " + std::string(29999, 'b') + note_30001},
             {"a character across the budget is left out", std::string(29999, 'c') + "\xE2\x82\xAC",
              std::string(29999, 'c') + "\n\n[Output truncated at 30000 chars \u2014 total was 30002 chars]"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(output_text_of(c.in), c.want);
    }
}

TEST(DockerRunOutput, HoldsOnlyTheBudgetWhileCountingEveryByte) {
    OutputBuffer buffer(OUTPUT_BUDGET);
    std::string piece(1000, 'z');
    for (int i = 0; i < 5000; ++i) buffer.append(piece);
    EXPECT_EQ(buffer.total_bytes(), 5'000'000u);
    // Allows four bytes of slack over the budget. The count and the final text would also be right
    // if all 5,000,000 bytes were stored, so this line is what checks the memory bound.
    EXPECT_LE(buffer.held().size(), OUTPUT_BUDGET + 4);
    EXPECT_EQ(make_output_text(buffer),
              std::string(30000, 'z') + "\n\n[Output truncated at 30000 chars \u2014 total was 5000000 chars]");
}

}  // namespace
}  // namespace nokrem::tools::docker
