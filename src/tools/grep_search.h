#pragma once
// The search behind the grep tool: files are read in bounded pieces, searched by a
// pool of threads, and their hits merged back in walk order, so the answer is the
// one a single thread reading each file whole would give.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/glob_walk.h"

namespace nokrem::tools::grep {

inline constexpr std::size_t DEFAULT_PIECE_SIZE = std::size_t{1} << 20;
// The longest line searched, as for the line streams the program reads elsewhere.
// Such a line is held in memory whole, since the expression must see all of it;
// a file with a longer line is no text to search and is skipped.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{16} << 20;

struct Tuning {
    // Threads searching files; 0 means one per CPU the process may run on. The
    // calling thread, which walks, searches too when they fall behind, and alone when
    // the system starts none of them.
    std::size_t threads = 0;
    // Bytes read from a file at once; a longer line grows the room up to max_line.
    std::size_t piece_size = DEFAULT_PIECE_SIZE;
    std::size_t max_line = MAX_LINE_BYTES;
    // Files handed out ahead of the first one not merged yet, and bytes of found lines
    // that may wait to be merged before the walk stops handing out more. They bound
    // the memory the hits waiting hold, and the work thrown away once the limit is
    // reached; a window of many files keeps the threads busy while one slow file holds
    // up the merge.
    std::uint64_t window = 8192;
    std::size_t waiting_bytes = std::size_t{4} << 20;
    // Tests only: false leaves every pattern to RE2 alone, without the Hyperscan
    // prefilter, so that both ways can be held to the same answers.
    bool prefilter = true;
    // Tests only. Called on the calling thread before each search thread is started:
    // what it throws stands for a thread the system refuses.
    std::function<void()> before_thread_start;
    // Tests only. Called on the searching thread before each file of a walk.
    std::function<void(const std::string& path)> before_file;
};

struct Query {
    std::string pattern;
    bool case_insensitive = false;
    std::uint64_t context = 0;
    std::uint64_t limit = 0;
    const std::optional<std::string>* project_path = nullptr;
};

// The bound of grep's answer, as the other tools bound theirs: ordinary answers,
// the default 50 matches with several lines of context each, stay well within it,
// while matches in lines of many MB or a context that takes in a whole file would
// fill the model's context, the page and memory. Past it the answer is cut.
inline constexpr std::size_t MAX_ANSWER_BYTES = 100000;

struct Result {
    // Match groups of the first `limit` matches, joined by line feeds in the answer;
    // once they pass MAX_ANSWER_BYTES no more are kept, and the last may be cut.
    std::vector<std::string> lines;
    std::size_t bytes = 0;    // of the lines joined
    std::uint64_t count = 0;  // every match of every file searched
};

// The engine's error text when the pattern does not compile.
std::optional<std::string> pattern_error(const Query& query);

// One regular file; any thread, blocks until done. A file that cannot be read, is
// not UTF-8 text, holds a line longer than max_line or, with a size that reads 0,
// more than the cap of such files, adds nothing.
Result search_file(const Query& query, const std::string& path, const Tuning& tuning = {});

// Every regular file of the walk, in walk order, stopping once `limit` matches are
// shown; blocks the caller, which walks while the pool searches and searches too
// when the pool falls behind. An exception on any of the threads (memory running
// out) is thrown here once every thread has stopped.
Result search_walk(const Query& query, const glob::CompiledPattern& files, const Tuning& tuning = {});

}  // namespace nokrem::tools::grep
