// Input: a pattern, a NUL byte, then lines of text. Every line the pattern matches
// must hold the literal found for it; a whole literal must match exactly its lines.
// The pattern's bytes are also looked for in the text by the literal finder, hit
// after hit, folding ASCII case when the pattern's length is odd, and every hit
// must be the one a plain scan finds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "tools/grep_literal.h"
#include "util/text.h"

namespace {

std::size_t plain_find(std::string_view text, std::string_view literal, std::size_t from, bool fold) {
    for (std::size_t at = from; at + literal.size() <= text.size(); ++at) {
        bool equal = true;
        for (std::size_t k = 0; k < literal.size() && equal; ++k) {
            char a = text[at + k];
            char b = literal[k];
            equal = fold ? nokrem::util::ascii_lower(a) == nokrem::util::ascii_lower(b) : a == b;
        }
        if (equal) return at;
    }
    return text.size();
}

void check_finder(std::string_view literal, std::string_view text) {
    if (literal.empty()) return;
    const bool fold = literal.size() % 2 == 1;
    nokrem::tools::grep::LiteralFinder finder{std::string(literal), fold};
    for (std::size_t from = 0;;) {
        std::size_t got = finder.find(text.data(), text.size(), from);
        if (got != plain_find(text, literal, from, fold)) std::abort();
        if (got == text.size()) break;
        from = got + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    std::string_view pattern = input.substr(0, split);
    std::string_view text = input.substr(split + 1);
    check_finder(pattern, text);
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
