// Input: a pattern, a NUL byte, then lines of text. Every line the pattern matches
// must hold the literal found for it; a whole literal must match exactly its lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <re2/re2.h>

#include "tools/grep_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    std::string_view pattern = input.substr(0, split);
    std::string_view text = input.substr(split + 1);
    RE2::Options options;
    options.set_log_errors(false);
    RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!re.ok()) return 0;
    auto literal = nokrem::tools::grep::required_literal(pattern);
    if (literal.text.empty()) return 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        bool matches = RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re);
        bool holds = line.find(literal.text) != std::string_view::npos;
        if ((matches && !holds) || (literal.whole && matches != holds)) std::abort();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
