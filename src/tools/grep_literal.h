#pragma once
// The cheap first step of the grep tool: a run of bytes that every match of a
// regular expression must contain, so lines without it are never handed to RE2.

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

}  // namespace nokrem::tools::grep
