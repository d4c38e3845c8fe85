// A command's output as random bytes read in random pieces: the streaming lossy
// decoder must give the whole decoding, the terminal-code stripper the whole
// stripping, and the tools' output text the length, visibility and beginning of
// the whole text, whatever the cuts and however little is kept.
//
// Input: one byte of settings (bit 0: strip codes; the rest: the kept size), one
// byte seeding the piece sizes, then the output.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output_text.h"
#include "util/text.h"
#include "util/utf8_stream.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "output_text_fuzz: %s\n", what);
    std::abort();
}

std::vector<std::string_view> pieces(std::string_view bytes, unsigned seed) {
    std::vector<std::string_view> out;
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t at = 0; at < bytes.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = std::min<std::size_t>(bytes.size() - at, (state >> 16) % 7);
        out.push_back(bytes.substr(at, size));
        at += size;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool strip = (data[0] & 1) != 0;
    const std::size_t keep = data[0] >> 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto cut = pieces(bytes, data[1]);

    const std::string decoded = nokrem::util::to_valid_utf8_lossy(bytes);
    nokrem::util::LossyUtf8Stream decoder;
    std::string streamed;
    for (auto piece : cut) decoder.feed(piece, streamed);
    decoder.finish(streamed);
    check(streamed == decoded, "streamed decoding differs from the whole decoding");

    std::string whole = decoded;
    if (strip) {
        whole.clear();
        nokrem::tools::TerminalCodeStripper().feed(decoded, whole);
        nokrem::tools::TerminalCodeStripper stripper;
        std::string stripped;
        for (auto piece : pieces(decoded, data[1] ^ 0x5a)) stripper.feed(piece, stripped);
        check(stripped == whole, "stripping in pieces differs from stripping the whole text");
    }

    nokrem::tools::OutputText text(keep, strip);
    for (auto piece : cut) text.feed(piece);
    text.finish();
    check(text.length() == whole.size(), "length is not the whole text's");
    check(text.has_visible() == !nokrem::util::trim(whole).empty(), "visibility is not the whole text's");
    check(std::string_view(whole).starts_with(text.kept()), "kept text is not the whole text's beginning");
    check(text.kept().size() >= std::min(keep, whole.size()), "kept less than asked");
    check(text.kept().size() <= keep + 3, "kept more than one character past the size");
    return 0;
}
