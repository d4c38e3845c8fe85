#include "tools/grep_prefilter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nokrem::tools::grep {
namespace {

#if defined(NOKREM_HAVE_HYPERSCAN)
constexpr bool BUILT_WITH_HYPERSCAN = true;
#else
constexpr bool BUILT_WITH_HYPERSCAN = false;
#endif

// Whether a pattern gets a prefilter at all: where it does not, RE2 searches alone.
// Patterns that both engines read alike and that Hyperscan builds quickly get one;
// those with many any-character atoms, or a counted repeat of one, would take
// Hyperscan from a fraction of a second to seconds to build, longer than RE2 alone
// takes to search a large tree.
TEST(GrepPrefilter, IsMadeOnlyForPatternsBothEnginesReadAlikeAndHyperscanBuildsQuickly) {
    struct Row {
        std::string pattern;
        bool case_insensitive;
        bool made;
    };
    const std::vector<Row> rows = {
        {"(mutex|spin)_lock[a-z_]*\\(", false, true},
        {"[A-Z][a-z]+ [A-Z][a-z]+", false, true},
        {"a.b.c.d.e.f.g.h.i", false, true},  // eight any-character atoms
        {"a[^x][^y][^z]b[^q][^r]c\\W\\D", false, true},
        {"(ab){10}x", false, true},   // a repeated group of narrow atoms
        {"[a-z]{1000}", false, true},  // a narrow class repeated
        {"[.]{20}", false, true},      // a dot in a class is a dot
        {"\\.{20}", false, true},
        {"[^]a]b", false, true},       // "]" first in a class is a member
        {"a.b.c.d.e.f.g.h.i.j", false, false},  // nine
        {".{12}", false, false},
        {"a.{5}b.{5}c.{5}d", false, false},
        {"[^a]{12}b", false, false},
        {"[^]a]{3}", false, false},
        {"\\W{3}", false, false},
        {"(a.b){10}", false, false},
        {"x.{2,}y", false, false},
        {"[a-z]+", true, false},    // case folded beyond ASCII by RE2
        {"\\p{L}+", false, false},  // Unicode tables may differ
        {"(?s)a.b", false, false},
        {"x*", false, false},  // may match nothing: no byte to find it by
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(Prefilter::compile(row.pattern, row.case_insensitive) != nullptr, BUILT_WITH_HYPERSCAN && row.made);
    }
}

}  // namespace
}  // namespace nokrem::tools::grep
