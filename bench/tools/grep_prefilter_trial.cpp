// Usage: grep_prefilter_trial <root> [min_atom_len] [runs] [pattern...]
// Compares two first passes for grep patterns without a required literal, on one
// thread over the text files of a tree held in memory (files with a NUL or "\r" are
// left out): the grep tool's Hyperscan prefilter, and RE2's own prefilter tree
// (FilteredRE2's atoms of at least min_atom_len bytes, default 3, each found with the
// grep tool's literal finder, then FirstMatch on every line holding one). In both,
// RE2 decides every line handed on. Beside them: RE2 alone, searching many lines at
// once, as the grep tool does when there is no prefilter, and for a pattern that has
// a required literal after all, the grep tool's search for it. Every way must count
// the lines a line-by-line RE2 search counts; the exit status is 1 when one does not.
// Prints a table of the median CPU milliseconds of `runs` runs (default 3) of each
// way, with the lines each handed to RE2; the time spent finding atoms is the last
// run's. Over the kernel tree that bench/tools/compare_peers.py fetches:
//   build/release/bench/tools/grep_prefilter_trial build/bench/linux-source/tree/linux-source-6.1 2

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "tools/grep_literal.h"
#include "tools/grep_prefilter.h"

namespace {

using nokrem::tools::grep::LiteralFinder;
using nokrem::tools::grep::Prefilter;

const std::vector<std::string> DEFAULT_PATTERNS = {
    R"((alloc|free)_pages)",
    R"(\b(EINVAL|ENOMEM|EFAULT)\b)",
    R"([A-Z]{4}_[A-Z]{4})",
    R"((u8|u16|u32|u64) [a-z]+\[)",
    R"(0x[0-9a-f]{8})",
    R"((EINVAL|ENOMEM|EFAULT|EBUSY|EAGAIN))",
    R"((kmalloc|kzalloc|kcalloc|vmalloc|kvmalloc)\()",
    R"((spin_lock|mutex_lock|rcu_read_lock|down_read)\()",
    R"(\b[a-z]+_[a-z]+_[a-z]+_[a-z]+\()",
    R"([0-9]{6,})",
};

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

RE2::Options options() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
}

std::size_t line_end(const std::string& d, std::size_t from) {
    auto* found = static_cast<const char*>(std::memchr(d.data() + from, '\n', d.size() - from));
    return found ? static_cast<std::size_t>(found - d.data()) : d.size();
}

std::size_t line_start(const std::string& d, std::size_t floor, std::size_t at) {
    auto* found = static_cast<const char*>(::memrchr(d.data() + floor, '\n', at - floor));
    return found ? static_cast<std::size_t>(found - d.data()) + 1 : floor;
}

bool line_matches(const std::string& d, std::size_t start, std::size_t end, const RE2& re) {
    return RE2::PartialMatch(re2::StringPiece(d.data() + start, end - start), re);
}

struct Counts {
    std::uint64_t matches = 0;
    std::uint64_t candidates = 0;  // lines handed to RE2
};

Counts line_by_line(const std::vector<std::string>& files, const RE2& re) {
    Counts c;
    for (const auto& d : files) {
        for (std::size_t p = 0; p < d.size();) {
            std::size_t e = line_end(d, p);
            ++c.candidates;
            c.matches += line_matches(d, p, e, re);
            p = e + 1;
        }
    }
    return c;
}

// RE2 over many lines at once in multi-line mode, each hit's line checked alone.
Counts region(const std::vector<std::string>& files, const RE2& re, const RE2& multi) {
    Counts c;
    for (const auto& d : files) {
        re2::StringPiece text(d);
        re2::StringPiece found;
        const bool open_last_line = !d.empty() && d.back() != '\n';
        std::size_t p = 0;
        while (p < d.size()) {
            if (!multi.Match(text, p, d.size(), RE2::UNANCHORED, &found, 1)) break;
            std::size_t at = static_cast<std::size_t>(found.data() - d.data());
            if (at == d.size() && !open_last_line) break;
            std::size_t start = line_start(d, p, at);
            std::size_t end = line_end(d, at);
            ++c.candidates;
            if (line_matches(d, start, end, re)) {
                ++c.matches;
                p = end + 1;
                continue;
            }
            std::size_t last = found.empty() ? at : at + found.size() - 1;
            std::size_t q = end + 1;
            while (q < d.size() && q <= last) {
                std::size_t e = line_end(d, q);
                ++c.candidates;
                c.matches += line_matches(d, q, e, re);
                q = e + 1;
            }
            p = q;
        }
    }
    return c;
}

// The grep tool's use of its Hyperscan prefilter, as in FileSearcher::prefiltered.
Counts hyperscan(const std::vector<std::string>& files, const RE2& re, Prefilter::Scanner& scanner) {
    constexpr std::size_t MOST_PLACES_IN_A_DECIDED_LINE = 64;
    Counts c;
    for (const auto& d : files) {
        std::size_t p = 0;
        std::size_t resume = 0;
        std::size_t repeats = 0;
        bool restart = false;
        auto at = [&](std::size_t end) {
            const std::size_t last = resume + end - 1;
            if (last < p) {
                restart = ++repeats > MOST_PLACES_IN_A_DECIDED_LINE;
                return !restart;
            }
            repeats = 0;
            std::size_t start = line_start(d, p, last);
            std::size_t e = line_end(d, last);
            ++c.candidates;
            c.matches += line_matches(d, start, e, re);
            p = e + 1;
            return true;
        };
        while (p < d.size()) {
            resume = p;
            repeats = 0;
            restart = false;
            if (!scanner.scan(d.data() + resume, d.size() - resume, at)) {
                std::fprintf(stderr, "hyperscan scan failed\n");
                std::exit(1);
            }
            if (!restart) break;
        }
    }
    return c;
}

// The grep tool's way for a pattern with a required literal: lines holding it go to RE2.
Counts literal(const std::vector<std::string>& files, const RE2& re, LiteralFinder& finder) {
    Counts c;
    for (const auto& d : files) {
        std::size_t p = 0;
        while (p < d.size()) {
            std::size_t at = finder.find(d.data(), d.size(), p);
            if (at == d.size()) break;
            std::size_t start = line_start(d, p, at);
            std::size_t end = line_end(d, at);
            ++c.candidates;
            c.matches += line_matches(d, start, end, re);
            p = end + 1;
        }
    }
    return c;
}

// RE2's prefilter tree: each atom is looked for (ignoring ASCII case, as the atoms
// are lowercased) once per line at most; each line holding any goes to FirstMatch,
// which evaluates the tree on the atoms found and runs RE2 when it passes.
// `finding_ms` gets the CPU time spent looking for atoms.
Counts filtered(const std::vector<std::string>& files, const re2::FilteredRE2& f, std::vector<LiteralFinder>& finders,
                double& finding_ms) {
    Counts c;
    std::vector<std::pair<std::size_t, int>> hits;
    std::vector<int> ids;
    finding_ms = 0;
    for (const auto& d : files) {
        const double finding = cpu_ms();
        hits.clear();
        for (std::size_t i = 0; i < finders.size(); ++i) {
            std::size_t p = 0;
            while (p < d.size()) {
                std::size_t at = finders[i].find(d.data(), d.size(), p);
                if (at == d.size()) break;
                hits.emplace_back(at, static_cast<int>(i));
                p = line_end(d, at) + 1;
            }
        }
        std::sort(hits.begin(), hits.end());
        finding_ms += cpu_ms() - finding;
        std::size_t floor = 0;
        for (std::size_t h = 0; h < hits.size();) {
            std::size_t start = line_start(d, floor, hits[h].first);
            std::size_t end = line_end(d, hits[h].first);
            ids.clear();
            for (; h < hits.size() && hits[h].first < end; ++h) ids.push_back(hits[h].second);
            ++c.candidates;
            c.matches += f.FirstMatch(re2::StringPiece(d.data() + start, end - start), ids) >= 0;
            floor = end + 1;
        }
    }
    return c;
}

std::vector<std::string> load(const std::string& root, std::size_t& left_out) {
    std::vector<std::string> files;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.find('\0') != std::string::npos || data.find('\r') != std::string::npos) {
            ++left_out;
            continue;
        }
        files.push_back(std::move(data));
    }
    return files;
}

template <typename F>
std::pair<double, Counts> timed(int runs, F&& f) {
    std::vector<double> times;
    Counts counts;
    for (int r = 0; r < runs; ++r) {
        double start = cpu_ms();
        counts = f();
        times.push_back(cpu_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], counts};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <root> [min_atom_len] [runs] [pattern...]\n", argv[0]);
        return 2;
    }
    const int min_atom_len = argc > 2 ? std::stoi(argv[2]) : 3;
    const int runs = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    std::vector<std::string> patterns(argv + std::min(argc, 4), argv + argc);
    if (patterns.empty()) patterns = DEFAULT_PATTERNS;

    std::size_t left_out = 0;
    auto files = load(argv[1], left_out);
    std::size_t bytes = 0;
    for (const auto& d : files) bytes += d.size();
    std::printf("%zu files, %.0f MB (%zu with NUL or CR left out); min_atom_len %d; median CPU ms of %d runs\n\n",
                files.size(), bytes / 1e6, left_out, min_atom_len, runs);
    std::printf("| pattern | matching lines | RE2 alone | required literal (candidates) | Hyperscan (candidates) "
                "| FilteredRE2 (candidates) | atoms | same answers |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");

    bool all_agree = true;
    for (const auto& pattern : patterns) {
        RE2 re(pattern, options());
        RE2 multi("(?m)" + pattern, options());
        if (!re.ok() || !multi.ok()) {
            std::printf("| `%s` | bad pattern |\n", pattern.c_str());
            continue;
        }
        const Counts reference = line_by_line(files, re);

        auto [region_ms, region_counts] = timed(runs, [&] { return region(files, re, multi); });
        bool agree = region_counts.matches == reference.matches;

        // As the grep tool chooses: a literal of two bytes or more is looked for first,
        // and only patterns without one get the Hyperscan prefilter.
        const auto required = nokrem::tools::grep::required_literal(pattern);
        std::string literal_cell = "none";
        if (required.text.size() >= 2) {
            LiteralFinder finder(required.text, false);
            auto [ms, counts] = timed(runs, [&] { return literal(files, re, finder); });
            agree = agree && counts.matches == reference.matches;
            literal_cell = "`" + required.text + "` " + std::to_string(static_cast<long>(ms)) + " (" +
                           std::to_string(counts.candidates) + ")";
        }

        // A "\\b" at the end makes Hyperscan tell matches out of order, and the grep
        // tool then has no prefilter; left out, the prefilter finds a superset of the
        // same ends. Tried here, marked "*".
        std::string hs_cell = "no prefilter";
        auto prefilter = Prefilter::compile(pattern, false);
        const bool trimmed = !prefilter && pattern.ends_with("\\b") && !pattern.ends_with("\\\\b");
        if (trimmed) prefilter = Prefilter::compile(pattern.substr(0, pattern.size() - 2), false);
        if (prefilter) {
            Prefilter::Scanner scanner(*prefilter);
            auto [ms, counts] = timed(runs, [&] { return hyperscan(files, re, scanner); });
            agree = agree && counts.matches == reference.matches;
            hs_cell = std::to_string(static_cast<long>(ms)) + (trimmed ? "*" : "") + " (" +
                      std::to_string(counts.candidates) + ")";
        }

        std::string f_cell = "no atoms";
        std::string atom_cell;
        re2::FilteredRE2 f(min_atom_len);
        int id = 0;
        f.Add(pattern, options(), &id);
        std::vector<std::string> atoms;
        f.Compile(&atoms);
        // An ASCII pattern gives ASCII atoms, lowercased: a search that folds ASCII
        // case finds every place the pattern's own letters are.
        const bool ascii = std::all_of(pattern.begin(), pattern.end(), [](char ch) { return (ch & 0x80) == 0; });
        for (const auto& a : atoms) atom_cell += (atom_cell.empty() ? "" : " ") + ("`" + a + "`");
        if (!atoms.empty() && ascii) {
            std::vector<LiteralFinder> finders;
            for (const auto& a : atoms) finders.emplace_back(a, true);
            double finding_ms = 0;
            auto [ms, counts] = timed(runs, [&] { return filtered(files, f, finders, finding_ms); });
            agree = agree && counts.matches == reference.matches;
            f_cell = std::to_string(static_cast<long>(ms)) + " (" + std::to_string(counts.candidates) +
                     "; atoms found in " + std::to_string(static_cast<long>(finding_ms)) + ")";
        } else if (!atoms.empty()) {
            f_cell = "not an ASCII pattern";
        }
        all_agree = all_agree && agree;
        std::printf("| `%s` | %lu | %ld | %s | %s | %s | %s | %s |\n", pattern.c_str(),
                    static_cast<unsigned long>(reference.matches), static_cast<long>(region_ms), literal_cell.c_str(),
                    hs_cell.c_str(), f_cell.c_str(), atom_cell.c_str(), agree ? "yes" : "NO");
        std::fflush(stdout);
    }
    return all_agree ? 0 : 1;
}
