#include "util/utf8_stream.h"

#include <algorithm>

#include "util/text.h"

namespace nokrem::util {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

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
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t ascii = ascii_prefix_length(bytes.substr(i));
        out.append(bytes.substr(i, ascii));
        i += ascii;
        if (i == bytes.size()) break;
        const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(i));
        if (sequence.truncated) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), sequence.length, pending_.begin());
            pending_size_ = sequence.length;
            return;
        }
        if (sequence.complete)
            out.append(bytes.substr(i, sequence.length));
        else
            out.append(REPLACEMENT);
        i += sequence.length;
    }
}

void LossyUtf8Stream::finish(std::string& out) {
    if (pending_size_ > 0) out.append(REPLACEMENT);
    pending_size_ = 0;
}

}  // namespace nokrem::util
