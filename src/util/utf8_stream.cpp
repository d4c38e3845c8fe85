#include "util/utf8_stream.h"

#include <algorithm>

#include "util/text.h"

namespace nokrem::util {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Decodes `data` into `out`. Returns where an unfinished last character starts (it
// waits for the next piece), or data.size() when everything was used.
std::size_t decode_into(std::string_view data, std::string& out) {
    const std::size_t n = data.size();
    std::size_t run = 0;  // start of the valid bytes not yet copied
    std::size_t i = 0;
    while (true) {
        // Model output and command output are mostly ASCII: skip such runs in bulk.
        i += ascii_prefix_length(data.substr(i));
        if (i >= n) break;
        const Utf8Sequence sequence = utf8_sequence_at(data.substr(i));
        if (sequence.complete) {
            i += sequence.length;
            continue;
        }
        out.append(data.substr(run, i - run));
        if (sequence.truncated) return i;
        out += REPLACEMENT;  // one for the whole maximal invalid subpart
        i += sequence.length;
        run = i;
    }
    out.append(data.substr(run, n - run));
    return n;
}

}  // namespace

void LossyUtf8Stream::feed(std::string_view bytes, std::string& out) {
    if (pending_size_ > 0) {
        // A waiting sequence is a well-formed prefix of at most three bytes, so three
        // more bytes settle it one way or the other.
        std::array<char, 7> joined{};
        std::copy_n(pending_.begin(), pending_size_, joined.begin());
        const std::size_t borrowed = std::min<std::size_t>(bytes.size(), 3);
        std::copy_n(bytes.begin(), borrowed, joined.begin() + pending_size_);
        const std::string_view head(joined.data(), pending_size_ + borrowed);
        const Utf8Sequence sequence = utf8_sequence_at(head);
        if (sequence.truncated) {
            std::copy_n(head.begin(), head.size(), pending_.begin());
            pending_size_ = head.size();
            return;
        }
        if (sequence.complete)
            out.append(head.substr(0, sequence.length));
        else
            out.append(REPLACEMENT);
        // The sequence ends at or past the waiting bytes: they were its well-formed
        // prefix, and a prefix fails no earlier than its end.
        bytes.remove_prefix(sequence.length - pending_size_);
        pending_size_ = 0;
    }
    const std::size_t used = decode_into(bytes, out);
    // What is left is a well-formed prefix cut by the end of the piece: three bytes at most.
    pending_size_ = bytes.size() - used;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), pending_size_, pending_.begin());
}

void LossyUtf8Stream::finish(std::string& out) {
    if (pending_size_ > 0) out.append(REPLACEMENT);
    pending_size_ = 0;
}

}  // namespace nokrem::util
