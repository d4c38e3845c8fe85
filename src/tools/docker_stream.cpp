/*
 * Turns engine replies, which arrive cut at arbitrary places, into log text or whole JSON records,
 * and bounds the text kept. The decoder and the splitter carry their state from one feed to the
 * next, so pieces must come in order. After the last piece, finish releases what the decoder still
 * holds.
 */
#include "tools/docker_stream.h"

#include <algorithm>

namespace nokrem::tools::docker {
namespace {

constexpr std::size_t FRAME_HEADER_BYTES = 8;
// Enough held bytes beyond the budget to see where a character crossing it ends.
constexpr std::size_t MAX_CHAR_BYTES = 4;

}  // namespace

void LogFrameDecoder::emit(std::string_view payload, const TextSink& sink) {
    decoded_.clear();
    utf8_.feed(payload, decoded_);
    if (!decoded_.empty()) sink(decoded_);
}

void LogFrameDecoder::end_frame(const TextSink& sink) {
    decoded_.clear();
    utf8_.finish(decoded_);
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
            // The length is big-endian in bytes 4 to 7: 00 00 01 2C gives 300.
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
    // A full header here means an unfinished payload, since end_frame clears the header of each
    // completed frame.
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
        // Brackets inside strings must not count: in `{"a":"}"}` only the last brace ends the
        // record. An escaped quote doesn't end the string either.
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
            // When the sink stops the reading, the rest of the piece is dropped.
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
    // The check also keeps the subtraction from wrapping. With a budget of 30000 and 30000 bytes
    // held, 10 more bytes add 4 to the held text and 10 to the total.
    if (held_.size() < limit) held_.append(text.substr(0, limit - held_.size()));
}

}  // namespace nokrem::tools::docker
