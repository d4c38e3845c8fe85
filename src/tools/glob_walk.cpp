#include "tools/glob_walk.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace nokrem::tools::glob {
namespace {

constexpr std::string_view ERROR_WILDCARDS = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view ERROR_RECURSIVE = "recursive wildcards must form a single path component";
constexpr std::string_view ERROR_RANGE = "invalid range pattern";

// A name's characters; a byte that is not part of well-formed UTF-8 becomes a code
// point no pattern character can equal.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        std::size_t len = 0;
        char32_t c = 0;
        if (b < 0x80) {
            len = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        }
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            out.push_back(0x110000 + b);
            ++i;
        } else {
            out.push_back(c);
            i += len;
        }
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
    // kind wild with only literals and "*": the literal runs as UTF-8, matched on
    // bytes (a run always starts on a character boundary, so this is exact).
    bool bytewise = false;
    std::vector<std::string> byte_runs;  // split at each "*"

    bool matches(std::string_view name) const;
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

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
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
        return std::holds_alternative<char32_t>(t) || std::holds_alternative<AnySeq>(t);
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

struct Walker {
    const Pattern& pattern;
    const std::function<bool(const Match&)>& visit;
    std::size_t n;

    using States = std::vector<std::size_t>;  // sorted, unique pattern positions

    void close_over(States& states) const {
        for (std::size_t k = 0; k < states.size(); ++k) {
            std::size_t i = states[k];
            if (i < n && pattern.components[i].kind == Component::Kind::recursive &&
                std::find(states.begin(), states.end(), i + 1) == states.end()) {
                states.push_back(i + 1);
            }
        }
        std::sort(states.begin(), states.end());
        states.erase(std::unique(states.begin(), states.end()), states.end());
    }

    struct Entry {
        std::string name;
        unsigned char type;  // DT_* of readdir; DT_UNKNOWN resolved lazily
    };

    static std::string child_path(const std::string& parent, const std::string& name) {
        if (parent.empty()) return name == "." ? std::string() : name;
        if (parent == "/") return "/" + name;
        return parent + "/" + name;
    }

    static std::string as_shown(const std::string& path) { return path.empty() ? std::string(".") : path; }

    static const char* fs_path(const std::string& path) { return path.empty() ? "." : path.c_str(); }

    std::vector<Entry> entries_of(const std::string& dir, const States& states) const {
        std::vector<Entry> entries;
        bool literal_only = true;
        for (std::size_t i : states) {
            if (i < n && pattern.components[i].kind != Component::Kind::literal) literal_only = false;
        }
        if (literal_only) {
            // Named entries need no listing: "/usr/include/**" must not read "/".
            for (std::size_t i : states) {
                if (i >= n) continue;
                const std::string& name = pattern.components[i].literal;
                if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; })) continue;
                struct stat info {};
                if (::lstat(fs_path(child_path(dir, name)), &info) != 0) continue;
                unsigned char type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
                if (type == DT_UNKNOWN) type = DT_FIFO;  // "other"
                entries.push_back(Entry{name, type});
            }
        } else {
            DIR* handle = ::opendir(fs_path(dir));
            if (!handle) return entries;
            while (dirent* d = ::readdir(handle)) {
                if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                entries.push_back(Entry{d->d_name, d->d_type});
            }
            ::closedir(handle);
            for (std::size_t i : states) {
                if (i < n && pattern.components[i].kind == Component::Kind::literal &&
                    (pattern.components[i].literal == "." || pattern.components[i].literal == "..")) {
                    entries.push_back(Entry{pattern.components[i].literal, DT_DIR});
                }
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return entries;
    }

    // Returns false when the visitor asked to stop.
    bool walk_dir(const std::string& dir, const States& states) {
        for (Entry& entry : entries_of(dir, states)) {
            std::string path = child_path(dir, entry.name);
            if (entry.type == DT_UNKNOWN) {
                struct stat info {};
                if (::lstat(fs_path(path), &info) != 0) continue;
                entry.type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_FIFO;
            }
            const bool real_dir = entry.type == DT_DIR;
            States next;
            for (std::size_t i : states) {
                if (i >= n) continue;
                const Component& component = pattern.components[i];
                if (component.kind == Component::Kind::recursive) {
                    if (real_dir) next.push_back(i);
                } else if (component.matches(entry.name)) {
                    next.push_back(i + 1);
                }
            }
            if (next.empty()) continue;
            close_over(next);

            // Links are followed to learn what they point at, only when needed.
            std::optional<EntryKind> kind;
            auto resolve_kind = [&]() {
                if (kind) return *kind;
                if (entry.type == DT_DIR) kind = EntryKind::directory;
                else if (entry.type == DT_REG) kind = EntryKind::regular;
                else if (entry.type == DT_LNK) {
                    struct stat info {};
                    if (::stat(fs_path(path), &info) != 0) kind = EntryKind::other;
                    else kind = S_ISDIR(info.st_mode) ? EntryKind::directory : S_ISREG(info.st_mode) ? EntryKind::regular : EntryKind::other;
                } else {
                    kind = EntryKind::other;
                }
                return *kind;
            };
            if (next.back() == n && (!pattern.dirs_only || resolve_kind() == EntryKind::directory)) {
                std::string shown = as_shown(path);
                if (!visit(Match{shown, resolve_kind()})) return false;
            }
            if (next.front() < n && resolve_kind() == EntryKind::directory) {
                if (!walk_dir(path, next)) return false;
            }
        }
        return true;
    }
};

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

void walk(const CompiledPattern& compiled, const std::function<bool(const Match&)>& visit) {
    const Pattern& pattern = *compiled.pattern;
    Walker walker{pattern, visit, pattern.components.size()};
    Walker::States start{0};
    walker.close_over(start);
    std::string root = pattern.absolute ? "/" : "";
    if (start.back() == walker.n) {
        std::string shown = Walker::as_shown(root);
        if (!visit(Match{shown, EntryKind::directory})) return;
    }
    if (start.front() < walker.n) walker.walk_dir(root, start);
}

}  // namespace nokrem::tools::glob
