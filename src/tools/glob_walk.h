#pragma once
// The glob matcher of the glob and grep tools: "*", "?", "[...]" and "[!...]" in a
// component, "**" standing alone for zero or more folder levels; case-sensitive;
// wildcards also match names that begin with ".". The walk is depth first, each
// folder's entries in ascending byte order, a folder's matches right after it.
// "**" never descends through a symbolic link, so a link loop cannot trap the walk.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nokrem::tools::glob {

class Pattern;

struct CompiledPattern {
    std::shared_ptr<const Pattern> pattern;
};

// The error names the character position of the fault in `pattern`.
std::expected<CompiledPattern, std::string> compile(std::string_view pattern);

enum class EntryKind { directory, regular, other };

struct Match {
    // Joined with "/"; relative to the current folder unless the pattern is absolute.
    const std::string& path;
    // Symbolic links are followed here.
    EntryKind kind;
};

// Calls `visit` for every match in walk order until it returns false. Unreadable
// folders are skipped.
void walk(const CompiledPattern& pattern, const std::function<bool(const Match&)>& visit);

}  // namespace nokrem::tools::glob
