#include "tools/glob_walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/unique_fd.h"
#include "util/text.h"

namespace nokrem::tools::glob {
namespace {

constexpr std::string_view ERROR_WILDCARDS = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view ERROR_RECURSIVE = "recursive wildcards must form a single path component";
constexpr std::string_view ERROR_RANGE = "invalid range pattern";

// A name's characters; a byte that is not part of well-formed UTF-8 becomes a code
// point of its own, INVALID_BYTE plus the byte, so that names are matched as the
// bytes they are: such a byte in a pattern matches the same byte in a name, and
// "?" or "*" step over it as one unit. Overlong forms, surrogates and code points
// past U+10FFFF are not well formed: "E0 80 80" must not become a NUL.
constexpr char32_t INVALID_BYTE = 0x110000;

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const util::Utf8Sequence sequence = util::utf8_sequence_at(text.substr(i));
        if (!sequence.complete) {
            out.push_back(INVALID_BYTE + lead);
            ++i;
            continue;
        }
        // The lead byte keeps the bits its length marker leaves: 7, 5, 4 or 3.
        char32_t c = sequence.length == 1 ? lead : lead & (0x7Fu >> sequence.length);
        for (std::size_t k = 1; k < sequence.length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        out.push_back(c);
        i += sequence.length;
    }
    return out;
}

struct AnySeq {};
struct AnyChar {};
struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool contains(char32_t c) const {
        bool in = std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
        return in != negated;
    }
};
using Token = std::variant<char32_t, AnySeq, AnyChar, CharClass>;

struct Component {
    enum class Kind { literal, wild, recursive } kind = Kind::literal;
    std::string literal;        // kind literal: the exact name
    std::vector<Token> tokens;  // kind wild
    // kind wild with only "*" and well-formed characters: the literal runs as UTF-8,
    // matched on bytes. A run starts with a byte that begins a character and holds
    // whole characters, so wherever it is found in a name it covers whole units of
    // the name's decoding, and the result is the same. A byte that is not UTF-8 could
    // be found inside a character ("82 AC" in "€"), so such runs take the slow path.
    bool bytewise = false;
    std::vector<std::string> byte_runs;  // split at each "*"

    bool matches(std::string_view name) const;
    // "." is the folder reached so far, not one of its entries.
    bool here() const { return kind == Kind::literal && literal == "."; }
    bool up() const { return kind == Kind::literal && literal == ".."; }
};

bool match_bytes(const std::vector<std::string>& runs, std::string_view name) {
    // runs.size() >= 2 (at least one "*"): first run is a prefix, last a suffix,
    // the middle ones found left to right.
    const std::string& first = runs.front();
    const std::string& last = runs.back();
    if (name.size() < first.size() + last.size()) return false;
    if (name.compare(0, first.size(), first) != 0) return false;
    if (name.compare(name.size() - last.size(), last.size(), last) != 0) return false;
    std::size_t pos = first.size();
    std::size_t end = name.size() - last.size();
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        const std::string& run = runs[i];
        if (run.empty()) continue;
        auto found = std::string_view(name.data() + pos, end - pos).find(run);
        if (found == std::string_view::npos) return false;
        pos += found + run.size();
    }
    return true;
}

bool match_tokens(const std::vector<Token>& tokens, const std::vector<char32_t>& text) {
    std::size_t t = 0;
    std::size_t s = 0;
    std::optional<std::size_t> star_token;
    std::size_t star_text = 0;
    while (s < text.size()) {
        if (t < tokens.size()) {
            const Token& token = tokens[t];
            if (std::holds_alternative<AnySeq>(token)) {
                star_token = t++;
                star_text = s;
                continue;
            }
            bool ok = false;
            if (auto c = std::get_if<char32_t>(&token)) ok = *c == text[s];
            else if (std::holds_alternative<AnyChar>(token)) ok = true;
            else ok = std::get<CharClass>(token).contains(text[s]);
            if (ok) {
                ++t;
                ++s;
                continue;
            }
        }
        if (!star_token) return false;
        t = *star_token + 1;
        s = ++star_text;
    }
    while (t < tokens.size() && std::holds_alternative<AnySeq>(tokens[t])) ++t;
    return t == tokens.size();
}

bool Component::matches(std::string_view name) const {
    switch (kind) {
        case Kind::literal:
            return name == literal;
        case Kind::wild:
            return bytewise ? match_bytes(byte_runs, name) : match_tokens(tokens, decode(name));
        case Kind::recursive:
            return false;
    }
    return false;
}

// The inverse of decode: a byte that was not well-formed UTF-8 goes back as itself.
void append_utf8(std::string& out, char32_t c) {
    if (c >= INVALID_BYTE) {
        out.push_back(static_cast<char>(c - INVALID_BYTE));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_separator(char32_t c) { return c == '/' || c == '\\'; }

std::string syntax_error(std::size_t position, std::string_view message) {
    return fmt::format("Pattern syntax error near position {}: {}", position, message);
}

}  // namespace

class Pattern {
public:
    bool absolute = false;
    bool dirs_only = false;
    std::vector<Component> components;
};

namespace {

// Compiles one component, chars [begin, end) of the whole pattern (positions in
// errors count in the whole pattern).
std::expected<Component, std::string> compile_component(const std::vector<char32_t>& chars, std::size_t begin,
                                                         std::size_t end) {
    Component component;
    bool wild = false;
    std::size_t i = begin;
    while (i < end) {
        char32_t c = chars[i];
        if (c == '*') {
            std::size_t run = 0;
            while (i + run < end && chars[i + run] == '*') ++run;
            if (run > 2) return std::unexpected(syntax_error(i + 2, ERROR_WILDCARDS));
            if (run == 2) {
                if (i != begin || i + 2 != end) return std::unexpected(syntax_error(i, ERROR_RECURSIVE));
                component.kind = Component::Kind::recursive;
                return component;
            }
            component.tokens.emplace_back(AnySeq{});
            wild = true;
            ++i;
        } else if (c == '?') {
            component.tokens.emplace_back(AnyChar{});
            wild = true;
            ++i;
        } else if (c == '[') {
            CharClass cls;
            std::size_t j = i + 1;
            if (j < end && chars[j] == '!') {
                cls.negated = true;
                ++j;
            }
            // The first character of the list may be "]" itself.
            std::size_t close = j + 1;
            while (close < end && chars[close] != ']') ++close;
            if (j >= end || close >= end) return std::unexpected(syntax_error(i, ERROR_RANGE));
            for (std::size_t k = j; k < close; ++k) {
                if (k + 2 < close && chars[k + 1] == '-') {
                    cls.ranges.emplace_back(chars[k], chars[k + 2]);
                    k += 2;
                } else {
                    cls.ranges.emplace_back(chars[k], chars[k]);
                }
            }
            component.tokens.emplace_back(std::move(cls));
            wild = true;
            i = close + 1;
        } else {
            component.tokens.emplace_back(c);
            ++i;
        }
    }
    if (!wild) {
        component.kind = Component::Kind::literal;
        for (const Token& token : component.tokens) append_utf8(component.literal, std::get<char32_t>(token));
        component.tokens.clear();
        return component;
    }
    component.kind = Component::Kind::wild;
    component.bytewise = std::all_of(component.tokens.begin(), component.tokens.end(), [](const Token& t) {
        auto c = std::get_if<char32_t>(&t);
        return (c && *c < INVALID_BYTE) || std::holds_alternative<AnySeq>(t);
    });
    if (component.bytewise) {
        component.byte_runs.emplace_back();
        for (const Token& token : component.tokens) {
            if (auto ch = std::get_if<char32_t>(&token)) append_utf8(component.byte_runs.back(), *ch);
            else component.byte_runs.emplace_back();
        }
    }
    return component;
}

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ULL ^ id.dev);
    }
};

// The walk follows the pattern through the folder tree. Taken alone, the tree's own
// entries never lead back to a folder already seen. A link to a folder or a ".."
// component can: such a folder, and every folder below it, is "tracked" and entered
// at most once for each position of the pattern in one walk, known by device and
// inode. So no pattern makes the walk longer than (positions + 1) passes over the
// tree, while a link beside its target ("src" and "src-link") still shows both.
struct Walker {
    const Pattern& pattern;
    const std::function<bool(const Match&)>& visit;
    const std::function<void(const std::string&)>& observe;
    std::size_t n;
    // Positions of the pattern each tracked folder was entered at.
    std::unordered_map<FolderId, std::vector<bool>, FolderIdHash> entered;
    FolderPrefetch::Shared* prefetch = nullptr;

    using States = std::vector<std::size_t>;  // sorted, unique pattern positions
    // A folder's place in the walk: the index of each entry taken from the root down.
    // Keys compare in walk order.
    using Key = std::vector<std::uint32_t>;

    const Component& at(std::size_t i) const { return pattern.components[i]; }

    // A position that takes an entry of the folder: "." never does.
    bool takes_entry(std::size_t i) const { return i < n && !at(i).here(); }

    // Adds the positions reached without taking an entry: past "**" (zero levels)
    // and, when the place is a folder, past "." (the folder itself).
    States closure(const States& states, bool folder) const {
        std::vector<bool> reached(n + 1, false);
        for (std::size_t i : states) reached[i] = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (reached[i] && (at(i).kind == Component::Kind::recursive || (folder && at(i).here()))) reached[i + 1] = true;
        }
        States out;
        for (std::size_t i = 0; i <= n; ++i) {
            if (reached[i]) out.push_back(i);
        }
        return out;
    }

    bool has_here(const States& states) const {
        return std::any_of(states.begin(), states.end(), [&](std::size_t i) { return i < n && at(i).here(); });
    }

    // The folder a path leads to, links followed.
    static std::optional<FolderId> folder_id(const std::string& dir) {
        struct stat info {};
        if (::stat(fs_path(dir), &info) != 0) return std::nullopt;
        return FolderId{info.st_dev, info.st_ino};
    }

    // Keeps the positions a tracked folder was not yet entered at, and notes them.
    // `id`: the folder, when it was looked up ahead.
    bool admit(const std::string& dir, States& states, std::optional<FolderId> id) {
        if (!id) id = folder_id(dir);
        if (!id) return false;
        std::vector<bool>& seen = entered[*id];
        seen.resize(n, false);
        States kept;
        for (std::size_t i : states) {
            if (!takes_entry(i) || seen[i]) continue;
            seen[i] = true;
            kept.push_back(i);
        }
        states = std::move(kept);
        return !states.empty();
    }

    struct Entry {
        std::string name;
        unsigned char type;  // DT_* of readdir; DT_UNKNOWN resolved lazily
        // Of a link, what it points at, when the thread that listed the folder ahead
        // looked.
        std::optional<EntryKind> target = std::nullopt;
    };

    static std::string child_path(const std::string& parent, const std::string& name) {
        if (parent.empty()) return name;
        if (parent == "/") return "/" + name;
        return parent + "/" + name;
    }

    // The path a match is shown as: the current folder is ".".
    static const std::string& as_shown(const std::string& path) {
        static const std::string here = ".";
        return path.empty() ? here : path;
    }

    static EntryKind kind_of(const std::string& path) {
        struct stat info {};
        if (::stat(fs_path(path), &info) != 0) return EntryKind::other;
        return S_ISDIR(info.st_mode) ? EntryKind::directory : S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
    }

    // What the links the walk will take in a folder listed ahead point at, so that the
    // walk need not look.
    void resolve_links(const std::string& dir, std::vector<Entry>& entries, const States& states) const {
        for (Entry& entry : entries) {
            if (entry.type == DT_LNK && !next_states(states, entry).empty()) entry.target = kind_of(child_path(dir, entry.name));
        }
    }

    static const char* fs_path(const std::string& path) { return path.empty() ? "." : path.c_str(); }

    static unsigned char type_of(mode_t mode) {
        return S_ISDIR(mode) ? DT_DIR : S_ISLNK(mode) ? DT_LNK : S_ISREG(mode) ? DT_REG : DT_FIFO;  // DT_FIFO: "other"
    }

    // The folder's entries with the types the file system gives for free. Read with
    // getdents64 on a plain descriptor: opendir would add an fstat per folder.
    static bool list_folder(const std::string& dir, std::vector<Entry>& entries) {
        platform::UniqueFd fd(::open(fs_path(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return false;
        alignas(dirent64) char buffer[32768];
        while (true) {
            ssize_t got = ::getdents64(fd.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                auto* d = reinterpret_cast<const dirent64*>(buffer + at);
                at += d->d_reclen;
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                entries.push_back(Entry{d->d_name, d->d_type});
            }
        }
        return true;
    }

    std::vector<Entry> entries_of(const std::string& dir, const States& states) const {
        std::vector<Entry> entries;
        bool literal_only = true;
        bool wants_up = false;
        for (std::size_t i : states) {
            if (!takes_entry(i)) continue;
            if (at(i).kind != Component::Kind::literal) literal_only = false;
            if (at(i).up()) wants_up = true;
        }
        if (literal_only) {
            // Named entries need no listing: "/usr/include/**" must not read "/".
            for (std::size_t i : states) {
                if (!takes_entry(i)) continue;
                const std::string& name = at(i).literal;
                // No name holds a NUL, and the system call would stop at it.
                if (name.find('\0') != std::string::npos) continue;
                if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })) continue;
                struct stat info {};
                if (::lstat(fs_path(child_path(dir, name)), &info) != 0) continue;
                entries.push_back(Entry{name, type_of(info.st_mode)});
            }
        } else {
            if (!list_folder(dir, entries)) return entries;
            if (wants_up) entries.push_back(Entry{"..", DT_DIR});
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return entries;
    }

    // The positions an entry of a folder reached at `states` takes the walk to,
    // before "**" and "." are closed over; empty when it matches nothing.
    States next_states(const States& states, const Entry& entry) const {
        // ".." is taken only by a ".." of the pattern: no wildcard matches it and
        // "**" never climbs through it.
        const bool up = entry.name == "..";
        const bool real_dir = entry.type == DT_DIR && !up;
        States next;
        for (std::size_t i : states) {
            if (!takes_entry(i)) continue;
            const Component& component = at(i);
            if (component.kind == Component::Kind::recursive) {
                if (real_dir) next.push_back(i);
            } else if (up ? component.up() : component.matches(entry.name)) {
                next.push_back(i + 1);
            }
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        return next;
    }

    bool goes_on(const States& states) const {
        return std::any_of(states.begin(), states.end(), [&](std::size_t i) { return takes_entry(i); });
    }

    // The positions that take entries: all that a folder's listing depends on.
    States taking(const States& states) const {
        States out;
        for (std::size_t i : states) {
            if (takes_entry(i)) out.push_back(i);
        }
        return out;
    }

    // The subfolders of a folder that the walk may enter next, with the positions it
    // reaches each at before a tracked one is admitted, as walk_dir works them out:
    // real folders only, as a link or an unknown type needs a look at the file system
    // first.
    template <typename Each>
    void real_subfolders(const std::string& dir, const std::vector<Entry>& entries, const States& states,
                              Each&& each) const {
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const Entry& entry = entries[index];
            if (entry.type != DT_DIR || entry.name == "..") continue;
            States next = next_states(states, entry);
            if (next.empty()) continue;
            States closed = closure(next, false);
            if (has_here(closed)) closed = closure(next, true);
            if (goes_on(closed)) each(index, child_path(dir, entry.name), std::move(closed));
        }
    }

    // A folder listed ahead, taken by the walk.
    struct Ahead {
        States states;  // those it was listed for
        std::optional<FolderId> id;
        std::vector<Entry> entries;
    };
    // The folder's listing made ahead, if one was made; waiting listings the walk has
    // passed are dropped.
    std::optional<Ahead> take_ahead(const std::string& dir, const Key& key);
    // After the walk listed a folder itself: its subfolders may be listed ahead.
    void queue_subfolders(const std::string& dir, const std::vector<Entry>& entries, const States& states, bool tracked,
                          const Key& key);

    // Returns false when the visitor asked to stop.
    bool walk_dir(const std::string& dir, States states, bool tracked, const Key& key) {
        std::optional<Ahead> ahead;
        if (prefetch) ahead = take_ahead(dir, key);
        if (tracked && !admit(dir, states, ahead ? ahead->id : std::nullopt)) return true;
        if (observe) observe(dir);
        std::vector<Entry> entries;
        // A tracked folder met before at some positions is entered at fewer than it was
        // listed for, and its listing may differ.
        if (ahead && taking(ahead->states) == taking(states)) {
            entries = std::move(ahead->entries);
        } else {
            entries = entries_of(dir, states);
            if (prefetch) queue_subfolders(dir, entries, states, tracked, key);
        }
        for (std::size_t index = 0; index < entries.size(); ++index) {
            Entry& entry = entries[index];
            // Most entries match nothing: their path is made only when needed.
            std::string path;
            if (entry.type == DT_UNKNOWN) {
                path = child_path(dir, entry.name);
                struct stat info {};
                if (::lstat(fs_path(path), &info) != 0) continue;
                entry.type = type_of(info.st_mode);
            }
            const bool real_dir = entry.type == DT_DIR && entry.name != "..";
            States next = next_states(states, entry);
            if (next.empty()) continue;
            if (path.empty()) path = child_path(dir, entry.name);

            // Links are followed to learn what they point at, only when needed.
            std::optional<EntryKind> kind;
            auto resolve_kind = [&]() {
                if (kind) return *kind;
                if (entry.type == DT_DIR) kind = EntryKind::directory;
                else if (entry.type == DT_REG) kind = EntryKind::regular;
                else if (entry.type == DT_LNK) kind = entry.target ? *entry.target : kind_of(path);
                else kind = EntryKind::other;
                return *kind;
            };
            States closed = closure(next, false);
            if (has_here(closed)) closed = closure(next, resolve_kind() == EntryKind::directory);
            if (closed.back() == n && (!pattern.dirs_only || resolve_kind() == EntryKind::directory)) {
                const std::string& shown = as_shown(path);
                if (!visit(Match{shown, resolve_kind()})) return false;
            }
            if (goes_on(closed) && resolve_kind() == EntryKind::directory) {
                const bool child_tracked = tracked || !real_dir;
                Key child_key;
                if (prefetch) {
                    child_key = key;
                    child_key.push_back(static_cast<std::uint32_t>(index));
                }
                if (!walk_dir(path, std::move(closed), child_tracked, child_key)) return false;
            }
        }
        return true;
    }
};

// Takes the prefetch's lock, trying for a moment before going to sleep: it is held
// for a few map operations at a time, while the walk and every listing thread take
// it for each folder, and a sleep and wake-up would cost far more than the wait.
void lock_soon(std::unique_lock<std::mutex>& lock) {
    for (int tries = 0; tries < 64; ++tries) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

}  // namespace

// Listings are made ahead of the real subfolders of folders listed: their entries
// follow from the positions they are reached at alone, whatever the walk has seen
// before, so a listing made ahead for the positions the walk enters a folder at is
// the one the walk would make. A folder below a link or ".." is tracked: the walk
// may enter it at fewer positions, having met it before, or not at all; it then
// lists it itself or passes it by. Each is known by its key, its place in the walk,
// and the walk takes keys in ascending order.
struct FolderPrefetch::Shared {
    // Listings made ahead and not taken yet, or being made: a bound on the memory
    // they hold however far the walk falls behind.
    static constexpr std::size_t MAX_AHEAD = 512;

    struct Job {
        std::string dir;
        Walker::States states;
        bool tracked = false;
    };
    struct Listing {
        std::string dir;
        Walker::States states;
        std::optional<FolderId> id;  // looked up for a tracked folder
        std::vector<Walker::Entry> entries;
        bool done = false;
        bool abandoned = false;  // its thread failed: the walk lists the folder itself
    };

    Shared(std::function<void()> wake_, std::atomic<bool>& runnable_) : wake(std::move(wake_)), runnable(runnable_) {}

    std::function<void()> wake;
    std::atomic<bool>& runnable;
    // The walk, for its pattern only, which stays the same; set while it runs, which
    // ends only once no listing is being made.
    const Walker* walker = nullptr;
    std::size_t listing_now = 0;
    std::mutex mutex;
    std::condition_variable listed;
    bool stopped = false;
    std::map<Walker::Key, Job> queued;          // nearest to the walk first
    std::map<Walker::Key, Listing> listings;    // made ahead, or being made
    Walker::Key walked;                         // the last folder the walk took

    // Under the lock.
    void update_runnable() {
        // In one order with the waiting threads' count of sleepers (see the wake callback).
        runnable.store(walker != nullptr && !stopped && !queued.empty() && listings.size() < MAX_AHEAD,
                       std::memory_order_seq_cst);
    }

    // Called by the walk as it ends, however it ends.
    void finish() {
        std::unique_lock lock(mutex);
        stopped = true;
        queued.clear();
        update_runnable();
        listed.wait(lock, [&] { return listing_now == 0; });
        walker = nullptr;
        listings.clear();
    }

    // The subfolders of a folder just listed that may be listed ahead. Made without
    // the lock, which every listing thread and the walk take in turn.
    static std::vector<std::pair<Walker::Key, Job>> subfolders(const Walker& walker, const Walker::Key& key,
                                                               const std::string& dir,
                                                               const std::vector<Walker::Entry>& entries,
                                                               const Walker::States& states, bool tracked) {
        std::vector<std::pair<Walker::Key, Job>> jobs;
        walker.real_subfolders(dir, entries, states, [&](std::size_t index, std::string path, Walker::States next) {
            Walker::Key child = key;
            child.push_back(static_cast<std::uint32_t>(index));
            jobs.emplace_back(std::move(child), Job{std::move(path), std::move(next), tracked});
        });
        return jobs;
    }

    // Under the lock: queues those the walk has not passed; true when there were any.
    bool queue(std::vector<std::pair<Walker::Key, Job>>& jobs) {
        if (stopped) return false;
        bool any = false;
        for (auto& [key, job] : jobs) {
            if (!(walked < key)) continue;
            queued.insert_or_assign(std::move(key), std::move(job));
            any = true;
        }
        update_runnable();
        return any;
    }
};

FolderPrefetch::FolderPrefetch(std::function<void()> wake)
    : shared_(std::make_unique<Shared>(std::move(wake), runnable_)) {}

FolderPrefetch::~FolderPrefetch() = default;

bool FolderPrefetch::list_one() {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex, std::defer_lock);
    lock_soon(lock);
    if (!runnable_.load(std::memory_order_relaxed)) return false;
    auto first = s.queued.begin();
    Walker::Key key = first->first;
    Shared::Job job = std::move(first->second);
    s.queued.erase(first);
    s.listings.insert_or_assign(key, Shared::Listing{job.dir, job.states, std::nullopt, {}, false, false});
    ++s.listing_now;
    s.update_runnable();
    const Walker& walker = *s.walker;
    lock.unlock();

    // The walk may drop the listing while it is made, once it has passed the folder.
    bool more = false;
    try {
        std::optional<FolderId> id = job.tracked ? Walker::folder_id(job.dir) : std::nullopt;
        std::vector<Walker::Entry> entries = walker.entries_of(job.dir, job.states);
        walker.resolve_links(job.dir, entries, job.states);
        auto jobs = Shared::subfolders(walker, key, job.dir, entries, job.states, job.tracked);
        lock_soon(lock);
        more = s.queue(jobs);
        if (auto listing = s.listings.find(key); listing != s.listings.end()) {
            listing->second.id = id;
            listing->second.entries = std::move(entries);
            listing->second.done = true;
        }
    } catch (...) {
        // Memory ran out: the walk lists this folder itself, and the thread fails.
        if (!lock.owns_lock()) lock_soon(lock);
        if (auto listing = s.listings.find(key); listing != s.listings.end()) listing->second.abandoned = true;
        --s.listing_now;
        lock.unlock();
        s.listed.notify_all();
        throw;
    }
    --s.listing_now;
    lock.unlock();
    s.listed.notify_all();
    if (more) s.wake();
    return true;
}

void FolderPrefetch::stop() noexcept {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.stopped = true;
        s.queued.clear();
        s.update_runnable();
    }
    s.listed.notify_all();
}

namespace {

std::optional<Walker::Ahead> Walker::take_ahead(const std::string& dir, const Key& key) {
    FolderPrefetch::Shared& s = *prefetch;
    std::unique_lock lock(s.mutex, std::defer_lock);
    lock_soon(lock);
    const bool was_full = s.listings.size() >= FolderPrefetch::Shared::MAX_AHEAD;
    // Folders before this one in walk order that the walk did not enter.
    s.queued.erase(s.queued.begin(), s.queued.lower_bound(key));
    s.listings.erase(s.listings.begin(), s.listings.lower_bound(key));
    s.walked = key;
    std::optional<Ahead> ahead;
    if (auto listing = s.listings.find(key); listing != s.listings.end() && listing->second.dir == dir) {
        s.listed.wait(lock, [&] { return listing->second.done || listing->second.abandoned || s.stopped; });
        if (listing->second.done) {
            ahead = Ahead{std::move(listing->second.states), listing->second.id, std::move(listing->second.entries)};
            s.listings.erase(listing);
        } else if (listing->second.abandoned) {
            s.listings.erase(listing);
        }
    } else {
        // Not started yet: the walk lists it now rather than wait for a thread.
        s.queued.erase(key);
    }
    s.update_runnable();
    // Taking listings may make room for more ahead.
    const bool more = was_full && s.runnable.load(std::memory_order_relaxed);
    lock.unlock();
    if (more) s.wake();
    return ahead;
}

void Walker::queue_subfolders(const std::string& dir, const std::vector<Entry>& entries, const States& states,
                              bool tracked, const Key& key) {
    auto jobs = FolderPrefetch::Shared::subfolders(*this, key, dir, entries, states, tracked);
    if (jobs.empty()) return;
    FolderPrefetch::Shared& s = *prefetch;
    std::unique_lock lock(s.mutex, std::defer_lock);
    lock_soon(lock);
    const bool more = s.queue(jobs);
    lock.unlock();
    if (more) s.wake();
}

}  // namespace

std::expected<CompiledPattern, std::string> compile(std::string_view text) {
    std::vector<char32_t> chars = decode(text);
    auto compiled = std::make_shared<Pattern>();
    std::size_t i = 0;
    if (!chars.empty() && is_separator(chars[0])) {
        compiled->absolute = true;
        i = 1;
    }
    if (!chars.empty() && is_separator(chars.back()) && chars.size() > 1) compiled->dirs_only = true;
    while (i < chars.size()) {
        std::size_t end = i;
        while (end < chars.size() && !is_separator(chars[end])) ++end;
        if (end > i) {
            auto component = compile_component(chars, i, end);
            if (!component) return std::unexpected(component.error());
            // Two "**" in a row mean the same as one.
            bool repeat = component->kind == Component::Kind::recursive && !compiled->components.empty() &&
                          compiled->components.back().kind == Component::Kind::recursive;
            if (!repeat) compiled->components.push_back(std::move(*component));
        }
        i = end + 1;
    }
    return CompiledPattern{std::move(compiled)};
}

void walk(const CompiledPattern& compiled, const std::function<bool(const Match&)>& visit,
          const std::function<void(const std::string& folder)>& observe, FolderPrefetch* prefetch) {
    const Pattern& pattern = *compiled.pattern;
    Walker walker{pattern, visit, observe, pattern.components.size(), {}};
    struct FinishAtEnd {
        FolderPrefetch::Shared* shared;
        ~FinishAtEnd() {
            if (shared) shared->finish();
        }
    } finish_at_end{prefetch ? prefetch->shared_.get() : nullptr};
    if (prefetch) {
        std::lock_guard lock(prefetch->shared_->mutex);
        prefetch->shared_->walker = &walker;
        walker.prefetch = prefetch->shared_.get();
    }
    Walker::States start = walker.closure({0}, true);
    std::string root = pattern.absolute ? "/" : "";
    if (start.back() == walker.n) {
        const std::string& shown = Walker::as_shown(root);
        if (!visit(Match{shown, EntryKind::directory})) return;
    }
    if (std::any_of(start.begin(), start.end(), [&](std::size_t i) { return walker.takes_entry(i); })) {
        walker.walk_dir(root, std::move(start), false, {});
    }
}

}  // namespace nokrem::tools::glob
