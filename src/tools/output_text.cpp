/*
 * Turns a command's raw output into bounded, displayable text while it is still arriving. Bytes
 * from each stream pass through a UTF-8 decoder, then optionally through the terminal code
 * stripper, and end in take(), which counts everything but stores only the front. Decoder and
 * stripper state survive between calls, so each stream needs its own object, fed in order and
 * finished once before its figures are read.
 */
#include "tools/output_text.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace nokrem::tools {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void TerminalCodeStripper::feed(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        switch (state_) {
            case State::text: {
                const void* found = std::memchr(text.data() + i, '\x1b', text.size() - i);
                const std::size_t escape = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                                                 : text.size();
                out.append(text.substr(i, escape - i));
                i = escape;
                if (i < text.size()) {
                    state_ = State::escape;
                    ++i;
                }
                break;
            }
            case State::escape: {
                const char c = text[i];
                if (c == '[') {
                    state_ = State::control;
                    ++i;
                } else if (c == '(' || c == ')') {
                    // The character after the bracket goes too, whatever its length.
                    state_ = State::skip;
                    skip_bytes_ = 0;
                    ++i;
                } else {
                    // The byte is not consumed here, because State::skip must read the character's
                    // length from it. A second ESC is dropped the same way, so ESC ESC "[31m"
                    // leaves "[31m" in the text.
                    state_ = State::skip;
                    skip_bytes_ = 0;
                }
                break;
            }
            case State::control:
                // No byte of a multi-byte character is an ASCII letter.
                while (i < text.size() && !is_ascii_letter(text[i])) ++i;
                if (i < text.size()) {
                    state_ = State::text;
                    ++i;
                }
                break;
            case State::skip:
                // Zero means a new character starts here; otherwise the previous piece ended
                // inside one and its remaining bytes are still owed.
                if (skip_bytes_ == 0) {
                    skip_bytes_ = util::utf8_char_length(text[i]);
                }
                {
                    const std::size_t taken = std::min(skip_bytes_, text.size() - i);
                    i += taken;
                    skip_bytes_ -= taken;
                }
                if (skip_bytes_ == 0) state_ = State::text;
                break;
        }
    }
}

OutputText::OutputText(std::size_t keep, bool strip_terminal_codes) : keep_(keep), strip_(strip_terminal_codes) {}

void OutputText::feed(std::string_view bytes) {
    decoded_.clear();
    decoder_.feed(bytes, decoded_);
    if (!strip_) return take(decoded_);
    cleaned_.clear();
    stripper_.feed(decoded_, cleaned_);
    take(cleaned_);
}

void OutputText::finish() {
    // An incomplete sequence held by the decoder comes out now and takes the same route as fed
    // text. The stripper needs no closing step: an unfinished escape sequence has simply produced
    // nothing.
    decoded_.clear();
    decoder_.finish(decoded_);
    if (!strip_) return take(decoded_);
    cleaned_.clear();
    stripper_.feed(decoded_, cleaned_);
    take(cleaned_);
}

void OutputText::take(std::string_view text) {
    // `text` holds whole characters only: the decoder never hands on part of one,
    // and the stripper drops or keeps each character whole.
    length_ += text.size();
    if (!has_visible_ && !util::trim(text).empty()) has_visible_ = true;
    // Length and visibility are updated before this return, so they still cover text past the
    // limit. The test also keeps the subtraction below from wrapping, since kept_ may exceed keep_
    // by a character's tail.
    if (kept_.size() >= keep_) return;
    // With 4 bytes of room and "abcé", take starts at 4, inside the two-byte "é", and moves on to
    // 5.
    std::size_t take = std::min(text.size(), keep_ - kept_.size());
    while (take < text.size() && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) ++take;
    kept_.append(text.substr(0, take));
}

std::expected<TextRun, platform::RunError> run_as_text(const platform::SpawnOptions& options,
                                                       std::optional<std::chrono::milliseconds> time_limit,
                                                       std::size_t keep, bool strip_terminal_codes) {
    TextRun text{0, OutputText(keep, strip_terminal_codes), OutputText(keep, strip_terminal_codes)};
    // Stream 1 goes to out and any other number to err.
    auto observe = [&text](int stream, std::string_view bytes) { (stream == 1 ? text.out : text.err).feed(bytes); };
    auto run = platform::run_captured(options, time_limit, 0, observe);
    // On failure the text gathered so far is discarded with the local TextRun.
    if (!run) return std::unexpected(run.error());
    text.exit_code = run->exit_code;
    text.out.finish();
    text.err.finish();
    return text;
}

}  // namespace nokrem::tools
