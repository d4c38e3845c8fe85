#pragma once
// A fast first pass for patterns that name no literal every match holds: character
// classes, alternations of many words. The whole pattern, loosened where need be,
// is run over many lines at once by Hyperscan, which finds every place a match may
// end; only the lines holding such a place go to RE2, which decides every match.
// Hyperscan is built for x86-64 only; where the build has none, or a pattern is
// one whose meaning the two engines might not share, there is no prefilter and RE2
// searches alone.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace nokrem::tools::grep {

class Prefilter {
public:
    // Null when there is no prefilter for the pattern (see above).
    static std::shared_ptr<const Prefilter> compile(const std::string& pattern, bool case_insensitive);
    ~Prefilter();

    // What one thread scans with; made once per thread.
    class Scanner {
    public:
        explicit Scanner(const Prefilter& prefilter);
        ~Scanner();
        Scanner(const Scanner&) = delete;
        Scanner& operator=(const Scanner&) = delete;

        // Calls `at` with the offset past the end of each place in data[0, size) where
        // a match of the pattern, taken line by line, may end, in increasing order; a
        // line's match always gives one. Lines start at data[0] and after each "\n".
        // `at` returns false to stop the scan. False when the scan failed, and every
        // line must then be left to RE2.
        bool scan(const char* data, std::size_t size, const std::function<bool(std::size_t end)>& at);

    private:
        const Prefilter& prefilter_;
        struct Scratch;
        std::unique_ptr<Scratch> scratch_;
    };

private:
    struct Database;
    explicit Prefilter(std::unique_ptr<Database> database);
    std::unique_ptr<Database> database_;
};

}  // namespace nokrem::tools::grep
