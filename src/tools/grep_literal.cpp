#include "tools/grep_literal.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"

namespace nokrem::tools::grep {
namespace {

bool is_ascii_punct(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Escapes that stand for something other than one literal byte but whose length is
// known: classes, zero-width assertions, control characters.
bool is_simple_escape(char c) {
    switch (c) {
        case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
        case 'b': case 'B': case 'A': case 'z': case 'n': case 't':
        case 'r': case 'f': case 'v': case 'a':
            return true;
        default:
            return false;
    }
}

// Index just past the "[...]" that starts at `i`, or nullopt when it is not closed.
std::optional<std::size_t> skip_class(std::string_view p, std::size_t i) {
    std::size_t j = i + 1;
    if (j < p.size() && p[j] == '^') ++j;
    if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member
    while (j < p.size()) {
        if (p[j] == '\\') {
            j += 2;
        } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            std::size_t close = p.find(":]", j + 2);
            if (close == std::string_view::npos) return std::nullopt;
            j = close + 2;
        } else if (p[j] == ']') {
            return j + 1;
        } else {
            ++j;
        }
    }
    return std::nullopt;
}

// Index just past the group that opens at `i`, or nullopt for a flag setter
// ("(?i)" changes what follows) or anything unbalanced.
std::optional<std::size_t> skip_group(std::string_view p, std::size_t i) {
    if (i + 1 < p.size() && p[i + 1] == '?') {
        std::size_t k = i + 2;
        if (k < p.size() && (p[k] == 'P' || p[k] == '<')) {
            // named group
        } else {
            while (k < p.size() && p[k] != ':' && p[k] != ')') ++k;
            if (k >= p.size() || p[k] == ')') return std::nullopt;
        }
    }
    int depth = 0;
    std::size_t j = i;
    while (j < p.size()) {
        char c = p[j];
        if (c == '\\') {
            if (j + 1 < p.size() && p[j + 1] == 'Q') return std::nullopt;
            j += 2;
        } else if (c == '[') {
            auto end = skip_class(p, j);
            if (!end) return std::nullopt;
            j = *end;
        } else if (c == '(') {
            ++depth;
            ++j;
        } else if (c == ')') {
            ++j;
            if (--depth == 0) return j;
        } else {
            ++j;
        }
    }
    return std::nullopt;
}

struct Repeat {
    bool optional = false;  // may match zero times
    bool repeated = false;  // may match more than once
    std::size_t end = 0;    // index past the operator
};

// The repetition operator at `i`, if any; nullopt when the text there cannot be read.
std::optional<Repeat> read_repeat(std::string_view p, std::size_t i) {
    Repeat r{false, false, i};
    if (i >= p.size()) return r;
    char c = p[i];
    if (c == '*' || c == '?' || c == '+') {
        r.optional = c != '+';
        r.repeated = c != '?';
        r.end = i + 1;
    } else if (c == '{') {
        std::size_t j = i + 1;
        std::size_t min_digits = 0;
        bool min_zero = true;
        while (j < p.size() && p[j] >= '0' && p[j] <= '9') {
            if (p[j] != '0') min_zero = false;
            ++j;
            ++min_digits;
        }
        if (min_digits == 0) return std::nullopt;
        if (j < p.size() && p[j] == ',') {
            ++j;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
        }
        if (j >= p.size() || p[j] != '}') return std::nullopt;
        r.optional = min_zero;
        r.repeated = true;
        r.end = j + 1;
    } else {
        return r;
    }
    if (r.end < p.size() && p[r.end] == '?') ++r.end;  // non-greedy
    if (r.end < p.size() && (p[r.end] == '*' || p[r.end] == '+' || p[r.end] == '?' || p[r.end] == '{')) {
        return std::nullopt;
    }
    return r;
}

// How often a byte turns up in source text and prose, roughly, 0 for the rarest:
// the literal is looked for by its rarest byte, which memchr skips to fastest.
int byte_commonness(unsigned char b) {
    static constexpr std::string_view by_rank = " etaoinsrlcd_\n\tpumfh(),;*=gbx.>-y/wvk0\"1{}ESTRAIDNLCOPM2:&[]#!<3FBUGH48'+5X6|79zWVqKjYZJ\\%Q?@$^`~";
    if (b >= 0x80 || b == '\0') return 0;
    auto at = by_rank.find(static_cast<char>(b));
    return at == std::string_view::npos ? 1 : static_cast<int>(by_rank.size() - at) + 1;
}

using util::ascii_lower;
using util::ascii_upper;

}  // namespace

Literal required_literal(std::string_view p) {
    std::string best;
    std::string run;
    bool whole = true;
    auto finish = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    std::size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        std::optional<std::string> literal;
        std::size_t next = i + 1;
        if (c == '|' || c == ')' || c == '*' || c == '+' || c == '?' || c == '{') {
            return Literal{};
        } else if (c == '\\') {
            if (i + 1 >= p.size()) return {};
            char d = p[i + 1];
            if (is_ascii_punct(d) && d != '_') literal = std::string(1, d);
            else if (!is_simple_escape(d)) return {};
            next = i + 2;
        } else if (c == '[') {
            auto end = skip_class(p, i);
            if (!end) return {};
            next = *end;
        } else if (c == '(') {
            auto end = skip_group(p, i);
            if (!end) return {};
            next = *end;
        } else if (c == '.' || c == '^' || c == '$' || c == '\r' || c == '\n') {
            // Matches something other than itself; a line's own end is no part of its text.
        } else {
            std::size_t length = util::utf8_char_length(c);
            if (i + length > p.size()) return {};
            literal = std::string(p.substr(i, length));
            next = i + length;
        }
        auto repeat = read_repeat(p, next);
        if (!repeat) return {};
        i = repeat->end;
        if (!literal || repeat->optional) {
            whole = false;
            finish();
            continue;
        }
        run += *literal;
        // After "b+" the next byte need not follow this "b" directly in the text.
        if (repeat->repeated) {
            whole = false;
            finish();
        }
    }
    finish();
    return Literal{best, whole && !best.empty()};
}

bool folds_within_ascii(std::string_view literal) {
    // Unicode folds "k" with the Kelvin sign and "s" with the long s, so those two stay out.
    return std::all_of(literal.begin(), literal.end(), [](char c) {
        char lower = ascii_lower(c);
        return static_cast<unsigned char>(c) < 0x80 && lower != 'k' && lower != 's';
    });
}

LiteralFinder::LiteralFinder(std::string literal, bool fold) : literal_(std::move(literal)), fold_(fold) {
    auto commonness = [&](std::size_t i) { return byte_commonness(static_cast<unsigned char>(ascii_lower(literal_[i]))); };
    for (std::size_t i = 1; i < literal_.size(); ++i) {
        if (commonness(i) < commonness(rare_)) rare_ = i;
    }
    second_ = rare_;
    for (std::size_t i = 0; i < literal_.size(); ++i) {
        if (i == rare_) continue;
        // Two places far apart are less often both found by chance than two beside each other.
        if (second_ == rare_ || commonness(i) < commonness(second_) ||
            (commonness(i) == commonness(second_) && std::max(i, rare_) - std::min(i, rare_) >
                                                           std::max(second_, rare_) - std::min(second_, rare_))) {
            second_ = i;
        }
    }
}

#if defined(__SSE2__)
namespace {

// Compares 16 bytes with one literal byte; a letter in either case when folding.
struct ByteProbe {
    __m128i want;
    __m128i fold;  // 0x20 in every lane for a letter searched in either case, else 0

    ByteProbe(char c, bool fold_case) {
        const bool letter = fold_case && ascii_lower(c) != ascii_upper(c);
        want = _mm_set1_epi8(letter ? ascii_lower(c) : c);
        fold = _mm_set1_epi8(letter ? 0x20 : 0);
    }

    __m128i at(const char* p) const {
        return _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold), want);
    }
};

}  // namespace

std::size_t LiteralFinder::find_by_blocks(const char* data, std::size_t size, std::size_t from) const {
    const std::size_t n = literal_.size();
    const ByteProbe first(literal_[rare_], fold_);
    const ByteProbe second(literal_[second_], fold_);
    const std::size_t reach = std::max(rare_, second_) + 16;  // bytes a block of 16 places reads
    std::size_t at = from;
    for (; at + reach <= size; at += 16) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(first.at(data + at + rare_), second.at(data + at + second_))));
        while (mask != 0) {
            const std::size_t hit = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (hit + n <= size && equal_at(data + hit)) return hit;
            mask &= mask - 1;
        }
    }
    for (; at + n <= size; ++at) {
        if (equal_at(data + at)) return at;
    }
    return size;
}
#else
std::size_t LiteralFinder::find_by_blocks(const char*, std::size_t size, std::size_t) const { return size; }
#endif

std::size_t LiteralFinder::find(const char* data, std::size_t size, std::size_t from) {
    const std::size_t n = literal_.size();
    if (size - from < n) return size;
#if defined(__SSE2__)
    return find_by_blocks(data, size, from);
#endif
    if (!fold_ && misses_ > 64 && misses_ * 256 > scanned_) {
        const void* hit = ::memmem(data + from, size - from, literal_.data(), n);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
    }
    const char rare = literal_[rare_];
    const char lower = fold_ ? ascii_lower(rare) : rare;
    const char upper = fold_ ? ascii_upper(rare) : rare;
    std::size_t pos = from + rare_;  // where the rare byte of a hit at `from` sits
    const std::size_t last = size - n + rare_;
    // Next places of the rare byte in each case, looked up again only once passed.
    const char* next_lower = nullptr;
    const char* next_upper = nullptr;
    auto next = [&](const char*& cached, char c) {
        if (cached == nullptr || cached < data + pos) {
            cached = static_cast<const char*>(std::memchr(data + pos, c, last + 1 - pos));
            if (cached == nullptr) cached = data + last + 1;
        }
        return cached;
    };
    while (pos <= last) {
        const char* hit = next(next_lower, lower);
        if (upper != lower) hit = std::min(hit, next(next_upper, upper));
        if (hit > data + last) break;
        std::size_t at = static_cast<std::size_t>(hit - data) - rare_;
        scanned_ += at + rare_ + 1 - pos;
        if (equal_at(data + at)) return at;
        ++misses_;
        pos = at + rare_ + 1;
    }
    scanned_ += size - std::min(pos, size);
    return size;
}

bool LiteralFinder::equal_at(const char* text) const {
    if (!fold_) return std::memcmp(text, literal_.data(), literal_.size()) == 0;
    for (std::size_t i = 0; i < literal_.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(literal_[i])) return false;
    }
    return true;
}

}  // namespace nokrem::tools::grep
