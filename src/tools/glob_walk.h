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

#include <atomic>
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

// Lists folders ahead of one walk on other threads, so the walk itself, which stays
// on its own thread, rarely waits for the file system. Its order and answers stay
// those of a walk without it: the real subfolders of folders listed are listed
// ahead, at most a bounded number at a time, nearest to the walk first; where the
// walk enters one at other positions than it was listed for, having met it before
// through a link or "..", it lists it itself.
class FolderPrefetch {
public:
    // `wake` is called when listings wait to be done, with no lock of this object held,
    // after has_work() has become true.
    explicit FolderPrefetch(std::function<void()> wake);
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // Any thread: true when a listing waits that list_one() would do.
    bool has_work() const { return runnable_.load(std::memory_order_seq_cst); }
    // Any thread: does one waiting listing; false when there was none to do.
    bool list_one();
    // Any thread: the walk is over or given up; waiting listings are dropped. Must
    // not throw.
    void stop() noexcept;

    struct Shared;

private:
    friend void walk(const CompiledPattern&, const std::function<bool(const Match&)>&,
                     const std::function<void(const std::string&)>&, FolderPrefetch*);
    std::unique_ptr<Shared> shared_;
    std::atomic<bool> runnable_{false};
};

// Calls `visit` for every match in walk order until it returns false. Unreadable
// folders are skipped. `observe`, when set, is told of each folder the walk lists or
// looks names up in, so that tests can count the work a pattern causes. `prefetch`,
// when set, lists folders ahead for this one walk; threads other than the walk's
// call its list_one() until the walk returns.
void walk(const CompiledPattern& pattern, const std::function<bool(const Match&)>& visit,
          const std::function<void(const std::string& folder)>& observe = {}, FolderPrefetch* prefetch = nullptr);

}  // namespace nokrem::tools::glob
