// The line reader and its decoder give the same result however a body is cut into
// pieces: the same lines, the same unfinished rest, the same verdict on a line past
// the limit. The first two bytes choose the limit (small, so it is often reached) and
// the trimming; the rest is the body. The same body, gathered within the same limit,
// is its longest prefix of whole pieces that fits; and taken as a reply's type and
// start, it is said on one short line of valid UTF-8 without control characters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/stream_reader.h"
#include "util/text.h"

using namespace nokrem::net;

namespace {

struct Outcome {
    std::vector<std::string> lines;
    std::string pending;
    bool too_long = false;
    bool going = true;
    bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view body, const std::vector<std::size_t>& cuts, StreamReaderOptions options) {
    LineReader reader(options);
    Outcome out;
    std::size_t from = 0;
    auto feed = [&](std::string_view piece) {
        if (!out.going) return;
        out.going = reader.feed(piece, [&](std::string_view line) {
            out.lines.emplace_back(line);
            return true;
        });
        if (reader.pending().size() > options.max_line) std::abort();
    };
    for (std::size_t cut : cuts) {
        feed(body.substr(from, cut - from));
        from = cut;
    }
    feed(body.substr(from));
    out.pending = reader.pending();
    out.too_long = reader.line_too_long();
    return out;
}

std::string decode(std::string_view body, const std::vector<std::size_t>& cuts) {
    nokrem::util::LossyUtf8Stream decoder;
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.feed(body.substr(from, cut - from), out);
        from = cut;
    }
    decoder.feed(body.substr(from), out);
    decoder.finish(out);
    return out;
}

void check_gathering(std::string_view body, const std::vector<std::size_t>& cuts, std::size_t limit) {
    std::string gathered;
    std::size_t from = 0;
    std::size_t fitting = 0;  // the end of the pieces that fit so far
    bool full = false;
    auto take = [&](std::size_t to) {
        const bool fits = append_within(gathered, body.substr(from, to - from), limit);
        if (fits && !full) fitting = to;
        full = full || !fits;
        from = to;
    };
    for (std::size_t cut : cuts) take(cut);
    take(body.size());
    // Once a piece did not fit, a later, smaller one may: each is judged alone.
    if (!full && gathered != body) std::abort();
    if (gathered.size() > limit || gathered.compare(0, fitting, body.substr(0, fitting)) != 0) std::abort();
    // The string's own smallest buffer aside, the buffer never grows past the limit.
    if (gathered.capacity() > std::max<std::size_t>(limit, 30)) std::abort();
}

void check_no_events_text(std::string_view body) {
    Response reply;
    reply.headers.emplace_back("Content-Type", std::string(body));
    reply.body_start = std::string(body.substr(0, REPLY_START_BYTES));
    const std::string text = no_events_text(reply);
    if (nokrem::util::to_valid_utf8_lossy(text) != text) std::abort();
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) std::abort();
    if (text.find("  ") != std::string::npos) std::abort();
    const std::size_t frame = std::string_view("the reply held no events (Content-Type \"\", body \"\")").size();
    if (text.size() > frame + 2 * (80 + std::string_view("\u2026").size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    StreamReaderOptions options;
    options.max_line = 1 + data[0] % 64;
    options.trim = static_cast<LineTrim>(data[1] % 3);
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Cuts everywhere, and cuts chosen from the body's own bytes.
    std::vector<std::size_t> every, some;
    std::uint64_t state = size;
    for (std::size_t i = 1; i < body.size(); ++i) {
        every.push_back(i);
        state = state * 6364136223846793005ULL + static_cast<unsigned char>(body[i]) + 1442695040888963407ULL;
        if ((state >> 61) == 0) some.push_back(i);
    }
    const Outcome whole = read(body, {}, options);
    if (read(body, every, options) != whole || read(body, some, options) != whole) std::abort();

    check_gathering(body, some, options.max_line);
    check_no_events_text(body);

    const std::string decoded = decode(body, {});
    if (decode(body, every) != decoded || decode(body, some) != decoded) std::abort();
    if (decoded != nokrem::util::to_valid_utf8_lossy(body)) std::abort();
    return 0;
}
