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
    if (case_insensitive || !shares_meaning(pattern) || pattern.find('\0') != std::string::npos) return nullptr;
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
