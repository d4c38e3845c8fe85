#pragma once
// Readers for the Docker engine's streamed replies, fed piece by piece as the bytes
// arrive: the multiplexed log stream of a container without a terminal, and the
// streams of JSON records (pull progress, wait). Each instance serves one stream on
// one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/utf8_stream.h"

namespace nokrem::tools::docker {

// The multiplexed log stream: frames of an 8-byte header (stream type, three zero
// bytes, big-endian payload length) and the payload. Standard output and standard
// error come out alike, in arrival order; each frame's payload is decoded as UTF-8
// by itself, so a character split across two frames becomes replacement characters
// while one split across two pieces of the same frame survives.
class LogFrameDecoder {
public:
    using TextSink = std::function<void(std::string_view text)>;

    // Feeds one piece of the stream; headers, payloads and characters may be split
    // anywhere.
    void feed(std::string_view piece, const TextSink& sink);
    // The stream has ended; a frame cut short gives what it had.
    void finish(const TextSink& sink);

private:
    void emit(std::string_view payload, const TextSink& sink);
    void end_frame(const TextSink& sink);

    std::string header_;
    std::uint64_t remaining_ = 0;
    util::LossyUtf8Stream utf8_;
    std::string decoded_;
};

// Splits a stream of JSON values (objects or arrays, written back to back with or
// without separators) into the text of each value.
class JsonRecordSplitter {
public:
    using RecordSink = std::function<bool(std::string_view record)>;

    // Feeds one piece; calls `sink` for each record completed by it. Returns false
    // as soon as `sink` does.
    bool feed(std::string_view piece, const RecordSink& sink);
    // True when the stream so far ends inside a record or held text outside any
    // record (a reply that is no stream of JSON values).
    bool malformed() const { return stray_ || !current_.empty(); }

private:
    std::string current_;
    bool stray_ = false;
    int depth_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

// The run's output, bounded: only the first `budget` bytes (and the few more that
// show where the character crossing the budget ends) are held, while every byte is
// counted.
class OutputBuffer {
public:
    explicit OutputBuffer(std::size_t budget) : budget_(budget) {}

    void append(std::string_view text);
    std::size_t total_bytes() const { return total_; }
    const std::string& held() const { return held_; }
    std::size_t budget() const { return budget_; }

private:
    std::size_t budget_;
    std::size_t total_ = 0;
    std::string held_;
};

}  // namespace nokrem::tools::docker
