#pragma once
// The cheap first step of the grep tool: a run of bytes that every match of a
// regular expression must contain, so lines without it are never handed to RE2.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nokrem::tools::grep {

struct Literal {
    // The longest run of bytes that every match contains; empty when none is known.
    std::string text;
    // Every match is exactly `text`: a line holding it needs no further check.
    bool whole = false;
};

// Reads `pattern` in RE2 syntax, case-sensitive. Conservative: a construct it does not
// fully understand gives no literal rather than a wrong one.
Literal required_literal(std::string_view pattern);

// True when every letter of `literal` matches, ignoring case, exactly its two ASCII
// forms, so a byte-wise search that folds ASCII case finds what the expression does.
bool folds_within_ascii(std::string_view literal);

// Finds a literal by its two rarest bytes, looked for together 16 places at a time
// where the processor compares 16 bytes at once, and a compare around each place
// where both are found; elsewhere by memchr on its rarest byte, falling back to
// memmem when that byte proves common in the text at hand. With `fold`,
// ASCII letters match either case (the caller checks folds_within_ascii). One object
// per thread: it learns from the text it has searched.
class LiteralFinder {
public:
    LiteralFinder(std::string literal, bool fold);

    bool empty() const { return literal_.empty(); }

    // The first occurrence in data[from, size), or size.
    std::size_t find(const char* data, std::size_t size, std::size_t from);

private:
    bool equal_at(const char* text) const;
    std::size_t find_by_blocks(const char* data, std::size_t size, std::size_t from) const;

    std::string literal_;
    bool fold_;
    std::size_t rare_ = 0;
    std::size_t second_ = 0;  // the next rarest byte's place, or rare_ in a one-byte literal
    // Bytes looked at and false hits of the rare byte, over the object's life.
    std::uint64_t scanned_ = 0;
    std::uint64_t misses_ = 0;
};

}  // namespace nokrem::tools::grep
