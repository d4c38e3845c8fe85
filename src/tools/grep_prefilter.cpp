#include "tools/grep_prefilter.h"

#include <cstdlib>
#include <string_view>

#if defined(NOKREM_HAVE_HYPERSCAN)
#include <hs/hs.h>
#endif

namespace nokrem::tools::grep {

#if defined(NOKREM_HAVE_HYPERSCAN)

namespace {

// Constructs whose meaning Hyperscan and RE2 might not share, so that a line RE2
// matches could be passed over: inline flags ("(?i)" folds letters beyond ASCII in
// RE2, "(?s)" lets "." take a line's end), Unicode classes (whose tables may differ),
// "\C" (a single byte), "\A" and "\z" (the ends of the whole text, which a scan of
// many lines does not share with each line), and "\S" or "\s" in a negated class
// ("\s" takes a vertical tab in Hyperscan, not in RE2). Conservative: an escaped
// character before "(?" also leaves the pattern to RE2.
bool shares_meaning(std::string_view pattern) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] == '(' && pattern[i + 1] == '?' && (i + 2 >= pattern.size() || pattern[i + 2] != ':')) return false;
        if (pattern[i] == '\\') {
            const char next = pattern[i + 1];
            if (next == 'p' || next == 'P' || next == 'C' || next == 'A' || next == 'z' || next == 'S') return false;
            ++i;
        }
    }
    return !(pattern.find("[^") != std::string_view::npos && pattern.find("\\s") != std::string_view::npos);
}

// Atoms that take nearly any character: in UTF-8 mode each becomes a small automaton
// of its own, and Hyperscan's compile time grows steeply with many of them in a row
// or with one repeated a counted number of times (seconds for ".{1000}" or
// "a.{5}b.{5}c.{5}d"), where RE2 alone starts searching at once. Patterns with more
// than this many such atoms, or with a counted repeat of one (or of a group, when the
// pattern holds any), are left to RE2.
constexpr std::size_t MOST_WIDE_ATOMS = 8;

bool quick_to_compile(std::string_view pattern) {
    std::size_t wide = 0;
    bool group_repeated = false;
    bool previous_wide = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
            if (previous_wide) return false;
            if (i > 0 && pattern[i - 1] == ')') group_repeated = true;
        }
        bool is_wide = false;
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            is_wide = next == 'W' || next == 'S' || next == 'D';
        } else if (c == '[') {
            // A class is one atom: skip to its end ("]" first in it is a member).
            const bool negated = i + 1 < pattern.size() && pattern[i + 1] == '^';
            std::size_t j = i + (negated ? 2 : 1);
            if (j < pattern.size() && pattern[j] == ']') ++j;
            for (; j < pattern.size() && pattern[j] != ']'; ++j) {
                if (pattern[j] == '\\') ++j;
            }
            i = j;
            is_wide = negated;
        } else {
            is_wide = c == '.';
        }
        if (is_wide) ++wide;
        // The digits and commas of a count leave the atom it counts in place.
        if (c != '{' && c != '}' && !(c >= '0' && c <= '9') && c != ',') previous_wide = is_wide;
    }
    return wide <= MOST_WIDE_ATOMS && !(group_repeated && wide > 0);
}

// Prefilter mode: Hyperscan may loosen the pattern (it reports a superset of the
// places where matches end), never tighten it. UTF-8 as the lines are; "^" and "$"
// at every line's start and end.
constexpr unsigned FLAGS = HS_FLAG_PREFILTER | HS_FLAG_UTF8 | HS_FLAG_MULTILINE;

}  // namespace

struct Prefilter::Database {
    hs_database_t* db = nullptr;
    ~Database() {
        if (db) hs_free_database(db);
    }
};

struct Prefilter::Scanner::Scratch {
    hs_scratch_t* scratch = nullptr;
    ~Scratch() {
        if (scratch) hs_free_scratch(scratch);
    }
};

std::shared_ptr<const Prefilter> Prefilter::compile(const std::string& pattern, bool case_insensitive) {
    // RE2 folds case beyond ASCII ("k" and the Kelvin sign): left to RE2.
    if (case_insensitive || !shares_meaning(pattern) || !quick_to_compile(pattern) || pattern.find('\0') != std::string::npos) return nullptr;
    hs_compile_error_t* error = nullptr;
    hs_expr_info_t* info = nullptr;
    if (hs_expression_info(pattern.c_str(), FLAGS, &info, &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return nullptr;
    }
    // A match that may be empty has no byte to find it by; matches told out of order
    // would be passed over by a scan that goes line by line.
    const bool usable = info->min_width > 0 && !info->unordered_matches;
    std::free(info);
    if (!usable) return nullptr;
    auto database = std::make_unique<Database>();
    if (hs_compile(pattern.c_str(), FLAGS, HS_MODE_BLOCK, nullptr, &database->db, &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return nullptr;
    }
    return std::shared_ptr<const Prefilter>(new Prefilter(std::move(database)));
}

Prefilter::Scanner::Scanner(const Prefilter& prefilter) : prefilter_(prefilter), scratch_(std::make_unique<Scratch>()) {
    if (hs_alloc_scratch(prefilter_.database_->db, &scratch_->scratch) != HS_SUCCESS) scratch_->scratch = nullptr;
}

bool Prefilter::Scanner::scan(const char* data, std::size_t size, const std::function<bool(std::size_t end)>& at) {
    if (scratch_->scratch == nullptr) return false;
    struct Context {
        const std::function<bool(std::size_t)>& at;
    } context{at};
    auto on_match = [](unsigned, unsigned long long, unsigned long long to, unsigned, void* raw) -> int {
        return static_cast<Context*>(raw)->at(static_cast<std::size_t>(to)) ? 0 : 1;
    };
    const hs_error_t done =
        hs_scan(prefilter_.database_->db, data, static_cast<unsigned>(size), 0, scratch_->scratch, on_match, &context);
    return done == HS_SUCCESS || done == HS_SCAN_TERMINATED;
}

#else

struct Prefilter::Database {};
struct Prefilter::Scanner::Scratch {};

std::shared_ptr<const Prefilter> Prefilter::compile(const std::string&, bool) { return nullptr; }

Prefilter::Scanner::Scanner(const Prefilter& prefilter) : prefilter_(prefilter) {}

bool Prefilter::Scanner::scan(const char*, std::size_t, const std::function<bool(std::size_t)>&) { return false; }

#endif

Prefilter::Prefilter(std::unique_ptr<Database> database) : database_(std::move(database)) {}
Prefilter::~Prefilter() = default;
Prefilter::Scanner::~Scanner() = default;

}  // namespace nokrem::tools::grep
