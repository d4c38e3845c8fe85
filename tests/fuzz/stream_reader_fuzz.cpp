// The line reader and its decoder give the same result however a body is cut into
// pieces: the same lines, the same unfinished rest, the same verdict on a line past
// the limit. The first two bytes choose the limit (small, so it is often reached) and
// the trimming; the rest is the body.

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

    const std::string decoded = decode(body, {});
    if (decode(body, every) != decoded || decode(body, some) != decoded) std::abort();
    if (decoded != nokrem::util::to_valid_utf8_lossy(body)) std::abort();
    return 0;
}
