#pragma once
// UTF-8 aware text helpers shared by every subsystem.

#include <cstddef>
#include <string>
#include <string_view>

namespace nokrem::util {

// The longest prefix of `text` that is at most `max_bytes` long and ends on a
// character boundary (never splits a UTF-8 sequence).
std::string_view cut_to_char_boundary(std::string_view text, std::size_t max_bytes);

// The largest index <= `index` that is a character boundary of `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// How the UTF-8 sequence at the start of non-empty `bytes` reads. When `complete`,
// `length` bytes form one well-formed character. Otherwise `length` is the longest
// well-formed prefix (at least 1 byte), the part one U+FFFD replaces in lossy
// decoding, and `truncated` says that prefix ran into the end of `bytes`, so more
// bytes could still complete it.
struct Utf8Sequence {
    std::size_t length;
    bool complete;
    bool truncated;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes);

// The byte length of the character a lead byte starts, read from its high bits
// alone; 1 for a byte that starts none (a continuation byte, F8 to FF). Whether the
// bytes after it really continue it is utf8_sequence_at's question.
constexpr std::size_t utf8_char_length(char lead) {
    const auto b = static_cast<unsigned char>(lead);
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
}

// The length of the leading run of ASCII bytes in `text`.
std::size_t ascii_prefix_length(std::string_view text);

// True when `text` is well-formed UTF-8 (NUL bytes included).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by one U+FFFD, the usual
// lossy decoding; NUL bytes are kept.
std::string to_valid_utf8_lossy(std::string_view text);

// Number of Unicode characters in valid UTF-8 `text`.
std::size_t char_count(std::string_view text);

// The first `max_chars` characters of valid UTF-8 `text`.
std::string_view take_chars(std::string_view text, std::size_t max_chars);

// Unicode lower case (full case mapping of GLib, without its locale tailoring): the
// same in every process locale, and NUL bytes are kept and read past.
std::string to_lower_unicode(std::string_view text);

// ASCII-only case of one byte; every other byte is left as it is, whatever the locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII-only lower case.
std::string to_lower_ascii(std::string_view text);

// Leading and trailing Unicode white space removed.
std::string_view trim(std::string_view text);

// Leading and trailing ASCII blanks (space, \t, \n, \v, \f, \r) removed, in every locale.
std::string_view trim_ascii(std::string_view text);

}  // namespace nokrem::util
