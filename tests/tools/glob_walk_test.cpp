/*
 * Checks glob::compile and glob::walk for what they match, in which order, and how much work they
 * do. Patterns are relative, so each test first moves into its tree with InFolder and then walks
 * it. Hand-written answers cover a tree full of link loops and names that are not UTF-8; random
 * trees without links are compared with a separate reference matcher; and walks helped by listing
 * threads are compared with plain ones. The closing test runs the glob and grep tools over the
 * same trees.
 */
#include "tools/glob_walk.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/listing_threads.h"
#include "support/temp_env.h"
#include "tools/glob_grep.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

// Runs the current folder change for one test only.
struct InFolder {
    // Set before the constructor body changes the folder. Because an InFolder is declared after
    // the TempEnv whose tree it enters, it is destroyed first, and the process has left the tree
    // by the time the TempEnv goes.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
};

struct Walked {
    std::vector<std::string> matches;
    std::size_t folder_visits = 0;       // every time the walk went into a folder
    std::size_t most_visits_of_one = 0;  // the same folder, known by device and inode
    // The number of parts between slashes in the pattern, which the tests use to bound how often
    // one folder may be entered.
    std::size_t components = 0;
};

// Walks a pattern to its end, collecting the matches and counting the folders entered. A pattern
// that does not compile fails the test and yields an empty result, so the caller can go on.
Walked walk_counted(const std::string& text) {
    Walked out;
    auto compiled = glob::compile(text);
    EXPECT_TRUE(compiled.has_value()) << text;
    if (!compiled) return out;
    // Counts the slashes; the line after adds one, so "a/b" has two components. A backslash is not
    // counted, although the walker takes it as a separator too.
    for (char c : text) out.components += c == '/';
    ++out.components;
    std::map<std::pair<dev_t, ino_t>, std::size_t> visits;
    glob::walk(
        *compiled,
        [&](const glob::Match& match) {
            out.matches.push_back(match.path);
            return true;
        },
        [&](const std::string& folder) {
            // An empty name stands for the current folder. stat follows links, so "here1", "here2"
            // and the tree itself all count as one folder under the same device and inode.
            struct stat info {};
            EXPECT_EQ(::stat(folder.empty() ? "." : folder.c_str(), &info), 0) << folder;
            ++out.folder_visits;
            out.most_visits_of_one = std::max(out.most_visits_of_one, ++visits[{info.st_dev, info.st_ino}]);
        });
    return out;
}

// Turns a list into one string, so that a mismatch prints as a readable listing. An empty list
// becomes "", which the tables use for "no matches".
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string repeated(const std::string& part, std::size_t times, const std::string& last) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part + "/";
    return out + last;
}

// A tree whose links lead back into it: to itself, to its parent, to an ancestor,
// and two links to one folder.
class GlobWalk : public ::testing::Test {
protected:
    test::TempEnv env;
    fs::path tree = env.root() / "tree";

    // A relative link target is resolved from the folder that holds the link: ".." in "a/up" leads
    // to the tree, and "b" in "twin1" to the tree's own "b".
    void SetUp() override {
        test::write_file(tree / "x.c", "");
        test::write_file(tree / "a/deep/x.c", "");
        test::write_file(tree / "b/x.c", "");
        fs::create_directory_symlink(".", tree / "here1");
        fs::create_directory_symlink(".", tree / "here2");
        fs::create_directory_symlink("..", tree / "a/up");
        fs::create_directory_symlink(tree, tree / "a/deep/top");
        fs::create_directory_symlink("b", tree / "twin1");
        fs::create_directory_symlink("b", tree / "twin2");
    }
};

TEST_F(GlobWalk, DotsAndLinkLoopsEndWithEachFolderVisitedBoundedTimes) {
    InFolder in(tree);
    struct Case {
        std::string pattern;
        std::string want;
    };
    // The pattern with "here?" could be met by 2^40 different paths, all ending at the same file.
    // Only the first in byte order is expected.
    const std::string chain = repeated("here1", 40, "x.c");
    for (const auto& c : std::initializer_list<Case>{
             // "." is the folder itself: "**/." names every folder once, as "**" does.
             {"**/.", ".\na\na/deep\nb"},
             {"**", ".\na\na/deep\nb"},
             {"./a/./deep/.", "a/deep"},
             {"x.c/.", ""},
             // ".." climbs one level for each ".." written, never through "**".
             {"**/..", "..\na/..\na/deep/..\nb/.."},
             {"a/deep/../../b/x.c", "a/deep/../../b/x.c"},
             // "b/.." is the tree again, already entered at that position by "a/..".
             {"**/../x.c", "a/../x.c"},
             // "**" does not follow links, so "**/*" lists the links but not through them.
             {"**/*", "a\na/deep\na/deep/top\na/deep/x.c\na/up\nb\nb/x.c\nhere1\nhere2\ntwin1\ntwin2\nx.c"},
             // Named links are followed, loops included.
             {"a/up/a/up/a/up/x.c", "a/up/a/up/a/up/x.c"},
             {"a/deep/top/b/x.c", "a/deep/top/b/x.c"},
             // A second link to a folder already entered through a link adds nothing;
             // the folder's own entry still counts.
             {"*/x.c", "b/x.c\nhere1/x.c\ntwin1/x.c"},
             // Two links to "." doubled the work with every component.
             {repeated("here?", 40, "x.c"), chain},
         }) {
        // The longest pattern has 243 characters; its beginning is enough to tell the cases apart.
        SCOPED_TRACE(c.pattern.substr(0, 60));
        Walked walked = walk_counted(c.pattern);
        EXPECT_EQ(joined(walked.matches), c.want);
        // A folder may be entered again for each position in the pattern, but not for each path
        // that leads to it. Forty "here?" and "x.c" make 41 components, so the tree may be entered
        // at most 42 times.
        EXPECT_LE(walked.most_visits_of_one, walked.components + 1);
    }
}

TEST_F(GlobWalk, ManyWildcardComponentsCostLinearWork) {
    InFolder in(tree);
    // The tree has four real folders and six links; each component adds at most
    // one pass over it.
    std::size_t last = 0;
    for (std::size_t k : {8, 16, 32}) {
        SCOPED_TRACE(k);
        Walked walked = walk_counted(repeated("*", k, "x.c"));
        // Links such as "here1" lead back to the tree, so an x.c can be reached at whatever depth
        // the stars ask for.
        EXPECT_FALSE(walked.matches.empty());
        // The pattern has k stars and "x.c", k + 1 components, so k + 2 is the same bound as in
        // the test above. Over four real folders that allows 40 visits for k = 8 and 136 for k =
        // 32.
        EXPECT_LE(walked.most_visits_of_one, k + 2);
        EXPECT_LE(walked.folder_visits, 4 * (k + 2));
        // Visits must also grow with k; a counter that stood still would pass the upper bounds
        // without showing anything.
        EXPECT_GT(walked.folder_visits, last);
        last = walked.folder_visits;
    }
}

// A name is compared character by character where its bytes are valid UTF-8 and byte by byte where
// they are not. So "?" takes the lone byte E9 as well as the two-byte "é", but neither of these
// matches the other.
TEST_F(GlobWalk, NamesAreMatchedAsTheirBytes) {
    test::write_file(tree / "latin\xE9/a.c", "");
    test::write_file(tree / "caf\xC3\xA9/b.c", "");
    test::write_file(tree / "euro/x\xE2\x82\xAC", "");
    test::write_file(tree / std::string("nul\xE0\x80\x80/n.c"), "");
    InFolder in(tree);
    struct Case {
        std::string pattern;
        std::string want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"latin\xE9/*.c", "latin\xE9/a.c"},
             {"latin?/a.c", "latin\xE9/a.c"},
             {"lat*\xE9/a.c", "latin\xE9/a.c"},
             {"latin[\xE9]/a.c", "latin\xE9/a.c"},
             {"latin[!\xE9]/a.c", ""},
             {"latin\xC3\xA9/a.c", ""},
             {"caf?/b.c", "caf\xC3\xA9/b.c"},
             {"caf\xE9/b.c", ""},
             {"caf\xC3*/b.c", ""},
             // The last two bytes of "€" are not a character of the name.
             {"euro/*\x82\xAC", ""},
             {"euro/x?", "euro/x\xE2\x82\xAC"},
             {"euro/*\xE2\x82\xAC", "euro/x\xE2\x82\xAC"},
             // An overlong NUL is three bytes, not the end of the name.
             {"nul\xE0\x80\x80/*.c", "nul\xE0\x80\x80/n.c"},
             {"nul?\?\?/*.c", "nul\xE0\x80\x80/n.c"},
             {"x.c\xE0\x80\x80", ""},
             {"a\xE0\x80\x80/deep", ""},
             {std::string("x.c\0", 4), ""},
         }) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(joined(walk_counted(c.pattern).matches), c.want);
    }
}

// A plain reference of the matching rules, written apart from the walker: strict
// UTF-8 by code point ranges, wildcards by backtracking, "**" and "." over a path's
// components. On a tree without links both must give the same answer.
namespace reference {

// Splits text into units that compare as single characters. A valid sequence gives its code point;
// any other byte gives 0x110000 plus its value, above the last code point 0x10FFFF, so it cannot
// equal a real character. "é" (C3 A9) becomes 0xE9, while the lone byte E9 becomes 0x1100E9.
std::vector<char32_t> units(std::string_view text) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t taken = 0;
        char32_t code = p[i];
        if (p[i] < 0x80) taken = 1;
        // Tries two, three and four bytes in turn and stops at the first length that decodes. The
        // size check keeps a sequence cut off by the end of the text from being read past it.
        for (std::size_t len = 2; taken == 0 && len <= 4 && i + len <= text.size(); ++len) {
            // The mask covers the length marker of a lead byte. For length 2 it is 0xE0 and the
            // marker must be 0xC0; for length 3 it is 0xF0 and 0xE0.
            const unsigned char lead_mask = static_cast<unsigned char>(0xFF << (7 - len));
            if ((p[i] & lead_mask) != static_cast<unsigned char>(lead_mask << 1)) continue;
            char32_t c = p[i] & (0x7F >> len);
            bool ok = true;
            for (std::size_t k = 1; k < len; ++k) {
                ok = ok && (p[i + k] & 0xC0) == 0x80;
                c = (c << 6) | (p[i + k] & 0x3F);
            }
            // The smallest code point that needs each length, indexed by the length. E0 80 80
            // decodes to 0, below 0x800, so it is refused as overlong; ED A0 80 decodes to 0xD800
            // and is refused as a surrogate.
            const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && c >= least[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) {
                taken = len;
                code = c;
            }
        }
        out.push_back(taken == 0 ? 0x110000 + p[i] : code);
        // After a bad byte only that byte is skipped, so decoding resumes at the very next one and
        // E0 80 80 ends up as three units.
        i += taken == 0 ? 1 : taken;
    }
    return out;
}

// Matches one path component from positions pi and ni onwards, by trying the alternatives in turn.
// The pattern must be one that compiles: a range without its "]" would send the search for the end
// past the pattern.
bool name_matches(const std::vector<char32_t>& pat, std::size_t pi, const std::vector<char32_t>& name, std::size_t ni) {
    if (pi == pat.size()) return ni == name.size();
    // A star either matches nothing more or takes one character and stays in place. It is tested
    // before the end of the name, since a closing star may match the empty rest.
    if (pat[pi] == '*') return name_matches(pat, pi + 1, name, ni) || (ni < name.size() && name_matches(pat, pi, name, ni + 1));
    if (ni == name.size()) return false;
    if (pat[pi] == '?') return name_matches(pat, pi + 1, name, ni + 1);
    if (pat[pi] == '[') {
        std::size_t j = pi + 1;
        bool negated = pat[j] == '!';
        if (negated) ++j;
        // The search for the end starts after the first member, so in "[]]" the first "]" is a
        // member and the second closes the range.
        std::size_t close = j + 1;
        while (pat[close] != ']') ++close;
        bool in = false;
        for (std::size_t k = j; k < close; ++k) {
            // A dash makes a range only with a member on both sides. In "[a-c]" the three members
            // are taken together; in "[-]" the dash stands for itself.
            if (k + 2 < close && pat[k + 1] == '-') {
                in = in || (name[ni] >= pat[k] && name[ni] <= pat[k + 2]);
                k += 2;
            } else {
                in = in || name[ni] == pat[k];
            }
        }
        return in != negated && name_matches(pat, close + 1, name, ni + 1);
    }
    return pat[pi] == name[ni] && name_matches(pat, pi + 1, name, ni + 1);
}

// One entry of the tree: its path split into components, counted from the tree's root. The root
// itself has an empty path.
struct Node {
    std::vector<std::string> path;
    bool dir;
};

// Tells whether the components from i onwards match what is left of the path after its first j
// parts. There is no rule for "..", so patterns compared with it must not contain one.
bool path_matches(const std::vector<std::string>& comps, std::size_t i, const Node& node, std::size_t j) {
    const std::size_t len = node.path.size();
    // Whatever has a further part below it must be a folder; only at the full length does the
    // entry's own kind decide.
    auto folder_at = [&](std::size_t consumed) { return consumed < len || node.dir; };
    if (i == comps.size()) return j == len;
    if (comps[i] == "**") {
        // "**" takes no part at all or one more folder and then tries again. It cannot take a
        // file, so "**" alone lists folders only.
        return path_matches(comps, i + 1, node, j) || (j < len && folder_at(j + 1) && path_matches(comps, i, node, j + 1));
    }
    // "." uses up no part of the path but requires a folder at that point, which is why "x.c/."
    // finds nothing.
    if (comps[i] == ".") return folder_at(j) && path_matches(comps, i + 1, node, j);
    return j < len && name_matches(units(comps[i]), 0, units(node.path[j]), 0) && path_matches(comps, i + 1, node, j + 1);
}

}  // namespace reference

TEST(GlobWalkRandom, AgreesWithAPlainReferenceOnTreesWithoutLinks) {
    // Beside plain names these hold a lone byte, the tail of "€" without its lead byte, an
    // overlong form and an encoded surrogate, plus characters that have a meaning inside a range.
    const std::vector<std::string> names{"a", "b", "ab", ".a", "a.c", "b.c", "\xE9", "x\xE9y", "\xC3\xA9", "x\xC3\xA9y",
                                         "[", "]", "-", "!", "\xE2\x82\xAC", "\x82\xAC", "\xE0\x80\x80", "\xED\xA0\x80"};
    // Each entry must compile, since the reference relies on closed ranges, and ".." is left out
    // because it has no rule for it.
    const std::vector<std::string> parts{"*",  "?",  "**",    ".",     "a",      "b",          "*.c",  "?b",
                                         "[a-c]", "[!a]*", "\xE9", "*\xE9*", "\xC3\xA9", "x?y", "[]]", ".*",
                                         "[\xE9]", "*\x82\xAC", "?\xAC", "\xE0\x80\x80", "[!\xC3\xA9]", "*[-]*"};
    std::size_t compared = 0;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // Fixed seeds give the same trees and patterns on each run with the same standard library,
        // so a failure under a traced seed can be repeated.
        std::mt19937 random(seed);
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
        test::TempEnv env;
        fs::path root = env.root() / "tree";
        fs::create_directories(root);
        std::vector<reference::Node> nodes{{{}, true}};
        // The list grows while it is read, so entries are reached by index: a push_back may move
        // them and would leave a reference or iterator dangling. The loop ends because entries
        // three levels down get no children.
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (!nodes[k].dir || nodes[k].path.size() == 3) continue;
            for (std::size_t e = pick(5); e > 0; --e) {
                reference::Node child{nodes[k].path, pick(2) == 0};
                child.path.push_back(names[pick(names.size())]);
                fs::path where = root;
                for (const auto& part : child.path) where /= part;
                // The same name may be drawn twice in one folder; the second is dropped, or the
                // list would hold an entry twice.
                if (fs::exists(where)) continue;
                if (child.dir) fs::create_directory(where);
                else test::write_file(where, "");
                nodes.push_back(child);
            }
        }
        // Comparing by components gives the walker's depth-first order. "a/b" comes before "a.c"
        // because "a" is shorter than "a.c", whereas the joined strings would sort the other way
        // round.
        std::sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
        InFolder in(root);
        for (int round = 0; round < 150; ++round) {
            std::vector<std::string> comps;
            std::string text;
            for (std::size_t c = 1 + pick(4); c > 0; --c) {
                comps.push_back(parts[pick(parts.size())]);
                // About one separator in four is a backslash. The reference sees only the split
                // components, so both kinds must act alike in the walker.
                text += (text.empty() ? "" : pick(4) == 0 ? "\\" : "/") + comps.back();
            }
            const bool dirs_only = pick(5) == 0;
            if (dirs_only) text += "/";
            std::vector<std::string> want;
            for (const auto& node : nodes) {
                // A trailing slash restricts the answer to folders. It is no component of its own,
                // so it is checked here rather than in path_matches.
                if (dirs_only && !node.dir) continue;
                if (!reference::path_matches(comps, 0, node, 0)) continue;
                std::string shown;
                for (const auto& part : node.path) shown += (shown.empty() ? "" : "/") + part;
                // The root has no parts to join, and the walker reports it as ".".
                want.push_back(shown.empty() ? "." : shown);
            }
            SCOPED_TRACE(text);
            ASSERT_EQ(joined(walk_counted(text).matches), joined(want));
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6u * 150u);
}

// A walk whose folders other threads list ahead, stopped after `stop_after` matches.
// What it found and the folders it went into, in order.
std::pair<std::vector<std::string>, std::vector<std::string>> walk_listed_ahead(const std::string& text,
                                                                                std::size_t threads,
                                                                                std::size_t stop_after) {
    // The first list holds the matches, the second the folders entered.
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    auto compiled = glob::compile(text);
    EXPECT_TRUE(compiled.has_value()) << text;
    if (!compiled) return out;
    // Stays alive until the walk has returned, since the walk uses its prefetch throughout.
    test::ListingThreads listing(threads);
    glob::walk(
        *compiled,
        [&](const glob::Match& match) {
            out.first.push_back(match.path);
            // The match that reaches the limit is already stored, so stopping after 1 yields
            // exactly one match.
            return out.first.size() < stop_after;
        },
        [&](const std::string& folder) { out.second.push_back(folder); }, listing.prefetch());
    return out;
}

// Folders listed ahead on other threads change nothing: the same matches and the
// same folders entered, in the same order, through links, loops, "." and "..", in a
// tree with more folders than are ever listed ahead at once, and when the walk stops
// early.
TEST_F(GlobWalk, FoldersListedAheadLeaveTheWalkAsItWas) {
    for (int i = 0; i < 700; ++i) test::write_file(tree / fmt::format("wide/d{:03}/f{}.c", i, i % 3), "");
    test::write_file(tree / "wide/d007/deeper/g.c", "");
    fs::create_directory_symlink("../b", tree / "wide/d010/tob");
    InFolder in(tree);
    const std::vector<std::string> patterns{
        "**/*", "**", "**/.", "**/..", "**/*.c", "*/x.c", "**/../x.c", "a/deep/top/b/x.c", "wide/*/f1.c",
        "wide/d00?/**", "**/top/**/x.c", "a/up/**/x.c", "twin?/**", "./wide/./d010/tob/..", repeated("here?", 6, "x.c"),
        "**/d007/*/", "wide/**/f2.c",
    };
    for (const auto& pattern : patterns) {
        auto compiled = glob::compile(pattern);
        ASSERT_TRUE(compiled.has_value());
        // The plain walk, run without listing threads, sets the order of matches and folders that
        // the runs below must repeat.
        std::vector<std::string> matches;
        std::vector<std::string> folders;
        glob::walk(
            *compiled,
            [&](const glob::Match& match) {
                matches.push_back(match.path);
                return true;
            },
            [&](const std::string& folder) { folders.push_back(folder); });
        for (std::size_t threads : {1, 4}) {
            // Stops at the first match, at a later one, and not at all: one more than the number
            // of matches is never reached.
            for (std::size_t stop_after : {std::size_t{1}, std::size_t{37}, matches.size() + 1}) {
                SCOPED_TRACE(fmt::format("{} threads {} stop after {}", pattern, threads, stop_after));
                auto [got, entered] = walk_listed_ahead(pattern, threads, stop_after);
                std::vector<std::string> want(matches.begin(),
                                              matches.begin() + static_cast<std::ptrdiff_t>(std::min(stop_after, matches.size())));
                EXPECT_EQ(joined(got), joined(want));
                // The folders are compared only for a full run, because the plain walk went to its
                // end and a stopped one enters fewer.
                if (stop_after > matches.size()) {
                    EXPECT_EQ(joined(entered), joined(folders));
                }
            }
        }
    }
}

// The same faults where the model meets them: the glob and grep tools, with and
// without a project folder.
TEST_F(GlobWalk, ToolsEndOnLoopsAndFindNamesThatAreNotUtf8) {
    fs::path latin = env.root() / "latin\xE9";
    test::write_file(latin / "m.c", "fn main\n");
    test::write_file(latin / "sub/s.c", "fn sub\n");
    // SetUp writes this file empty; the line gives the grep through the loops something to find.
    test::write_file(tree / "a/deep/x.c", "fn deep\n");
    struct Case {
        const char* name;
        bool grep;
        Json input;
        std::optional<std::string> project;
        std::string want;
    };
    // The UTF-8 bytes of U+FFFD, the replacement character. The last case expects it in the answer
    // in place of the byte E9 in the folder's name.
    const std::string repl = "\xEF\xBF\xBD";
    // An empty want asks only for some result, where the exact listing through the loops is not
    // the point. Seven stars can reach a/deep/x.c as "here1" five times, then "a" and "deep".
    const std::vector<Case> cases{
        {"glob **/. in a project", false, {{"pattern", "**/."}}, tree.string(), ".\na\na/deep\nb"},
        {"glob . in a project", false, {{"pattern", "."}}, tree.string(), "."},
        {"glob **/.. in a project", false, {{"pattern", "**/.."}}, tree.string(), "..\na/..\na/deep/..\nb/.."},
        {"glob many stars in a project", false, {{"pattern", repeated("*", 24, "x.c")}}, tree.string(), ""},
        {"grep **/. in a project", true, {{"pattern", "fn"}, {"glob", "**/."}}, tree.string(), "No matches found for pattern: fn"},
        {"grep **/.. in a project", true, {{"pattern", "fn"}, {"glob", "**/.."}}, tree.string(), "No matches found for pattern: fn"},
        {"grep through loops", true, {{"pattern", "fn"}, {"glob", "*/*/*/*/*/*/*/x.c"}}, tree.string(), ""},
        {"glob **/. alone", false, {{"pattern", "**/."}}, std::nullopt, ".\na\na/deep\nb"},
        {"glob **/.. alone", false, {{"pattern", "**/.."}}, std::nullopt, "..\na/..\na/deep/..\nb/.."},
        {"grep **/. alone", true, {{"pattern", "fn"}, {"glob", "**/."}}, std::nullopt, "No matches found for pattern: fn"},
        {"glob in a folder not UTF-8", false, {{"pattern", "**/*.c"}}, latin.string(), "m.c\nsub/s.c"},
        {"grep in a folder not UTF-8", true, {{"pattern", "fn"}}, latin.string(), "m.c:1> fn main\nsub/s.c:1> fn sub"},
        {"glob named by path", false, {{"pattern", "*.c"}, {"path", latin.string()}}, std::nullopt,
         (env.root() / ("latin" + repl) / "m.c").string()},
    };
    // The cases without a project take the current folder as their base, so they need the tree to
    // be it.
    InFolder in(tree);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.grep ? execute_grep(c.input, c.project) : execute_glob(c.input, c.project);
        ASSERT_TRUE(out.has_value()) << out.error();
        if (c.want.empty()) {
            // Both tools begin their "nothing found" messages with "No ", so another beginning
            // means that something was found.
            EXPECT_FALSE(out->starts_with("No ")) << *out;
        } else {
            EXPECT_EQ(*out, c.want);
        }
    }
}

}  // namespace
}  // namespace nokrem::tools
