#pragma once
// A command's output as the shell and coding-agent tools show it, built while the
// output is read so that a long output is never held whole: each stream decoded
// lossily (every ill-formed sequence one U+FFFD, wherever the reads cut it), for
// the coding agent cleaned of terminal codes, its first bytes kept and the length
// of all of it counted. Totals and cuts then read as if the whole text had been
// kept. Any thread; one object per stream and run.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "util/utf8_stream.h"

namespace nokrem::tools {

// Drops terminal escape sequences from text fed in pieces: ESC "[" up to and
// including the next ASCII letter (to the end when none comes), ESC "(" or ")"
// with the one character after it, ESC with any other character, a final lone ESC.
// The pieces may be cut anywhere, even inside a character.
class TerminalCodeStripper {
public:
    void feed(std::string_view text, std::string& out);

private:
    enum class State { text, escape, control, skip };
    State state_ = State::text;
    // Bytes of the character being dropped that are still to come.
    std::size_t skip_bytes_ = 0;
};

class OutputText {
public:
    // Keeps at least the first `keep` bytes of the text (whole characters, so a few
    // more at most).
    explicit OutputText(std::size_t keep, bool strip_terminal_codes = false);

    void feed(std::string_view bytes);
    // The end of the stream; call once, before reading the figures.
    void finish();

    const std::string& kept() const { return kept_; }
    // The length in bytes of the whole text.
    std::uint64_t length() const { return length_; }
    // Whether some character of the whole text is not Unicode white space.
    bool has_visible() const { return has_visible_; }

private:
    void take(std::string_view text);

    std::size_t keep_;
    bool strip_;
    util::LossyUtf8Stream decoder_;
    TerminalCodeStripper stripper_;
    std::string decoded_;
    std::string cleaned_;
    std::string kept_;
    std::uint64_t length_ = 0;
    bool has_visible_ = false;
};

struct TextRun {
    int exit_code = 0;
    OutputText out;
    OutputText err;
};

// run_captured with both streams read into OutputTexts, nothing else kept.
std::expected<TextRun, platform::RunError> run_as_text(const platform::SpawnOptions& options,
                                                       std::optional<std::chrono::milliseconds> time_limit,
                                                       std::size_t keep, bool strip_terminal_codes = false);

}  // namespace nokrem::tools
