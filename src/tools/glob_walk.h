#pragma once
// The glob matcher of the glob and grep tools: "*", "?", "[...]" and "[!...]" in a
// component, "**" standing alone for zero or more folder levels; case-sensitive;
// wildcards also match names that begin with ".". Names are matched as the bytes
// they are: a byte that is not UTF-8 matches itself, and "?" or "*" take it as one
// character. The walk is depth first, each folder's entries in ascending byte order,
// a folder's matches right after it.
//
// A "." component is the folder reached so far ("a/." is "a" when "a" is a folder)
// and a ".." component its parent; no wildcard and no "**" ever takes "." or "..",
// so the walk climbs only one level for each ".." written. "**" never descends
// through a symbolic link; other components do, but a folder reached through a link
// or "..", and what lies below it, is entered at most once for each position of the
// pattern in one walk. So every walk ends after a number of folder visits bounded by
// the tree and the pattern's length.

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
// folders are skipped. `observe`, when set, is told of each folder the walk lists or
// looks names up in, so that tests can count the work a pattern causes.
void walk(const CompiledPattern& pattern, const std::function<bool(const Match&)>& visit,
          const std::function<void(const std::string& folder)>& observe = {});

}  // namespace nokrem::tools::glob
