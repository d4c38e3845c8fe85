#pragma once
// The search behind the grep tool: files are read in bounded pieces, searched by a
// pool of threads, and their hits merged back in walk order, so the answer is the
// one a single thread reading each file whole would give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/glob_walk.h"

namespace nokrem::tools::grep {

inline constexpr std::size_t DEFAULT_PIECE_SIZE = std::size_t{1} << 20;

struct Tuning {
    // Threads searching files; 0 means one per hardware thread.
    std::size_t threads = 0;
    // Bytes read from a file at once. A line longer than this is searched through a
    // read-only mapping of its byte range, so memory stays bounded by the piece.
    std::size_t piece_size = DEFAULT_PIECE_SIZE;
};

struct Query {
    std::string pattern;
    bool case_insensitive = false;
    std::uint64_t context = 0;
    std::uint64_t limit = 0;
    const std::optional<std::string>* project_path = nullptr;
};

struct Result {
    std::vector<std::string> lines;  // match groups of the first `limit` matches
    std::uint64_t count = 0;         // every match of every file searched
};

// The engine's error text when the pattern does not compile.
std::optional<std::string> pattern_error(const Query& query);

// One regular file; any thread, blocks until done. A file that cannot be read or is
// not UTF-8 text adds nothing.
Result search_file(const Query& query, const std::string& path, const Tuning& tuning = {});

// Every regular file of the walk, in walk order, stopping once `limit` matches are
// shown; blocks the caller, which walks while the pool searches.
Result search_walk(const Query& query, const glob::CompiledPattern& files, const Tuning& tuning = {});

}  // namespace nokrem::tools::grep
