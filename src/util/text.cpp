/*
 * Cuts, checks, repairs, counts, lower-cases and trims UTF-8 text by looking at its bytes. One
 * decoder of a single sequence sits under both the validity check and the lossy repair, and a bulk
 * scan for ASCII runs lets them pass over bytes that need no decoding. Lower-casing repairs its
 * input first, because GLib's character functions need valid UTF-8. The functions that return a
 * view hand back a part of the caller's own bytes, so the result lives no longer than the text it
 * was cut from.
 */
#include "util/text.h"

#include <cstdint>
#include <cstring>

#include <glib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nokrem::util {

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) return text.size();
    while (index > 0 && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) --index;
    return index;
}

std::string_view cut_to_char_boundary(std::string_view text, std::size_t max_bytes) {
    return text.substr(0, floor_char_boundary(text, max_bytes));
}

Utf8Sequence utf8_sequence_at(std::string_view bytes) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true, false};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range; later bytes are plain continuations
    // A two-byte lead starts at C2: C0 and C1 could only spell ASCII in an overlong form. Together
    // with 80 to BF and F5 to FF they end in the last branch as a bad sequence of one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The bytes so far fit but the text ends here: E2 82 alone gives length 2 and truncated.
        if (k >= bytes.size()) return {k, false, true};
        const unsigned char c = byte(k);
        // The byte that does not fit is left out of the length, so the caller reads it again as a
        // possible lead: E2 41 gives length 1, and the 'A' after it survives a lossy decoding.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false, false};
    }
    return {length, true, false};
}

std::size_t ascii_prefix_length(std::string_view text) {
    // Nearly all text here is ASCII: test 64 or 32 bytes at a time, then eight.
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= text.size(); i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(text.data() + i);
        // A byte outside ASCII has its top bit set, and OR keeps that bit, so one movemask answers
        // for all 64 bytes.
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
#endif
    for (; i + 32 <= text.size(); i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, text.data() + i, sizeof words);
        // Breaking off leaves i at the start of the block, so the narrower loops below find the
        // exact byte. memcpy is used because the text may start at any alignment.
        if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) break;
    }
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = ascii_prefix_length(text); i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text.substr(i));
        if (!sequence.complete) return false;
        i += sequence.length;
        i += ascii_prefix_length(text.substr(i));
    }
    return true;
}

std::string to_valid_utf8_lossy(std::string_view text) {
    std::size_t i = ascii_prefix_length(text);
    if (i == text.size()) return std::string(text);
    std::string out;
    // One bad byte can grow to the three bytes of U+FFFD, so the spare room is a guess and not a
    // bound.
    out.reserve(text.size() + 16);
    out.append(text.substr(0, i));
    while (i < text.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(text.substr(i));
        if (sequence.complete)
            out.append(text.substr(i, sequence.length));
        else
            out += "\xEF\xBF\xBD";
        // The length is at least 1 for a bad sequence too, so the loop moves on with every round.
        i += sequence.length;
    }
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == max_chars) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string to_lower_unicode(std::string_view text) {
    // GLib's own string lower-casing is no use here: it switches to Turkish or
    // Lithuanian rules by the process locale (which GTK sets from the user's) and it
    // stops at the first NUL. This reads the whole text and maps every character
    // exactly as that function does in the C locale.
    const std::string valid = to_valid_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
            ++i;
            continue;
        }
        const gunichar c = g_utf8_get_char(valid.data() + i);
        // Stepping by the lead byte's length alone stays inside the string because the text was
        // repaired above.
        i += static_cast<std::size_t>(g_utf8_skip[byte]);
        if (c == 0x0130) {
            out += "i\u0307";  // capital I with dot above, the one letter that lower-cases to two
            continue;
        }
        gunichar lower = g_unichar_tolower(c);
        if (c == 0x03A3) {
            // Capital sigma takes its final form unless a letter follows.
            const bool letter_follows = i < valid.size() && g_unichar_isalpha(g_utf8_get_char(valid.data() + i));
            lower = letter_follows ? 0x03C3 : 0x03C2;
        }
        char encoded[6];
        out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(lower, encoded)));
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

namespace {

// Unicode White_Space, the set the model's and the user's texts are trimmed by.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the character starting at text[i] (valid UTF-8 assumed); sets `len`.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || i + 1 >= text.size()) { len = 1; return b; }
    // C2 A0 gives (2 << 6) | 0x20 = 0xA0, the no-break space, with a length of 2.
    if ((b & 0xE0) == 0xC0) { len = 2; return ((b & 0x1Fu) << 6) | (text[i + 1] & 0x3F); }
    if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
        len = 3;
        return ((b & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F);
    }
    len = 1;  // four-byte characters are never white space
    return 0xFFFF;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        // The character found by stepping back must end exactly at `end`. In a space followed by a
        // stray byte 80, the step back lands on the space, whose length of 1 falls short of `end`,
        // so trimming stops there and the stray byte is kept.
        if (!is_white_space(decode_at(text, start, len)) || start + len != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}


}  // namespace nokrem::util
