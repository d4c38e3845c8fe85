#include "tools/docker_stream.h"

#include <algorithm>

namespace nokrem::tools::docker {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr std::size_t FRAME_HEADER_BYTES = 8;
// Enough held bytes beyond the budget to see where a character crossing it ends.
constexpr std::size_t MAX_CHAR_BYTES = 4;

struct Lead {
    std::size_t length;  // 0: the byte starts no character
    unsigned char second_low;
    unsigned char second_high;
};

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): the
// length a lead byte announces and the range its second byte must fall in.
Lead lead_of(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Appends the decoded text of `bytes`; returns how many bytes at the end begin a
// character that is valid so far but unfinished (those are not decoded).
std::size_t decode_lossy(std::string_view bytes, std::string& out) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
            out.append(bytes.substr(i, j - i));
            i = j;
            continue;
        }
        Lead lead = lead_of(b);
        if (lead.length == 0) {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        std::size_t accepted = 1;
        while (accepted < lead.length && i + accepted < n) {
            auto c = static_cast<unsigned char>(bytes[i + accepted]);
            unsigned char low = accepted == 1 ? lead.second_low : 0x80;
            unsigned char high = accepted == 1 ? lead.second_high : 0xBF;
            if (c < low || c > high) break;
            ++accepted;
        }
        if (accepted == lead.length) {
            out.append(bytes.substr(i, accepted));
        } else if (i + accepted == n) {
            return n - i;
        } else {
            out.append(REPLACEMENT);  // one for the whole invalid subpart
        }
        i += accepted;
    }
    return 0;
}

}  // namespace

void Utf8LossyDecoder::feed(std::string_view bytes, std::string& out) {
    std::string joined;
    std::string_view input = bytes;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(bytes);
        input = joined;
    }
    std::size_t unfinished = decode_lossy(input, out);
    pending_.assign(input.substr(input.size() - unfinished));
}

void Utf8LossyDecoder::flush(std::string& out) {
    // What is pending is a valid start of one character: one invalid subpart.
    if (!pending_.empty()) out.append(REPLACEMENT);
    pending_.clear();
}

void LogFrameDecoder::emit(std::string_view payload, const TextSink& sink) {
    decoded_.clear();
    utf8_.feed(payload, decoded_);
    if (!decoded_.empty()) sink(decoded_);
}

void LogFrameDecoder::end_frame(const TextSink& sink) {
    decoded_.clear();
    utf8_.flush(decoded_);
    if (!decoded_.empty()) sink(decoded_);
    header_.clear();
    remaining_ = 0;
}

void LogFrameDecoder::feed(std::string_view piece, const TextSink& sink) {
    while (!piece.empty()) {
        if (header_.size() < FRAME_HEADER_BYTES) {
            std::size_t take = std::min(FRAME_HEADER_BYTES - header_.size(), piece.size());
            header_.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (header_.size() < FRAME_HEADER_BYTES) return;
            remaining_ = 0;
            for (std::size_t i = 4; i < FRAME_HEADER_BYTES; ++i)
                remaining_ = (remaining_ << 8) | static_cast<unsigned char>(header_[i]);
            if (remaining_ == 0) end_frame(sink);
            continue;
        }
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece.size()));
        emit(piece.substr(0, take), sink);
        piece.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) end_frame(sink);
    }
}

void LogFrameDecoder::finish(const TextSink& sink) {
    if (header_.size() == FRAME_HEADER_BYTES) {
        end_frame(sink);
    } else {
        header_.clear();  // a header cut short announces nothing
    }
}

bool JsonRecordSplitter::feed(std::string_view piece, const RecordSink& sink) {
    for (char c : piece) {
        if (depth_ == 0) {
            if (c == '{' || c == '[') {
                depth_ = 1;
                current_.assign(1, c);
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                stray_ = true;
            }
            continue;
        }
        current_.push_back(c);
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            continue;
        }
        if (c == '"') {
            in_string_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            bool go_on = sink(current_);
            current_.clear();
            if (!go_on) return false;
        }
    }
    return true;
}

void OutputBuffer::append(std::string_view text) {
    total_ += text.size();
    std::size_t limit = budget_ + MAX_CHAR_BYTES;
    if (held_.size() < limit) held_.append(text.substr(0, limit - held_.size()));
}

}  // namespace nokrem::tools::docker
