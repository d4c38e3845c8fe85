#pragma once
// Lossy UTF-8 decoding of a byte stream read in pieces (a child's output, a
// download): the text comes out as the pieces arrive, the same as decoding the
// whole stream at once, wherever the pieces were cut.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace nokrem::util {

class LossyUtf8Stream {
public:
    // Appends to `out` the whole characters that `bytes` completes, each maximal
    // ill-formed subsequence as one U+FFFD (as to_valid_utf8_lossy does). A sequence
    // that runs into the end of `bytes` waits for the next piece.
    void feed(std::string_view bytes, std::string& out);

    // The end of the stream: a sequence still waiting becomes one U+FFFD.
    void finish(std::string& out);

private:
    std::array<char, 4> pending_{};
    std::size_t pending_size_ = 0;
};

}  // namespace nokrem::util
