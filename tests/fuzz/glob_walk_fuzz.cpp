// Random glob patterns walked over a small tree full of link loops. A walk must end
// with every folder entered a bounded number of times, and every match must name
// something that exists. A walk whose folders two other threads list ahead must find
// the same matches and enter the same folders, in the same order.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/listing_threads.h"
#include "tools/glob_walk.h"

namespace {

void check(bool ok, const char* what, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "glob_walk_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

void make_file(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file) std::fclose(file);
}

// tmp/glob-walk-fuzz.XXXXXX/w1/w2/tree, the current folder from then on. Patterns
// may climb out of it by at most two "..", so they never reach the rest of the disk.
void make_tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/glob-walk-fuzz.XXXXXX";
    check(::mkdtemp(base.data()) != nullptr, "mkdtemp", base);
    std::string tree = base + "/w1/w2/tree";
    for (const std::string& dir : {base + "/w1", base + "/w1/w2", tree, tree + "/a", tree + "/a/deep", tree + "/b",
                                   tree + "/latin\xE9", tree + "/.hid"}) {
        ::mkdir(dir.c_str(), 0755);
    }
    for (const std::string& file : {tree + "/x.c", tree + "/a/deep/x.c", tree + "/b/x.c", tree + "/b/y.txt",
                                    tree + "/latin\xE9/m.c", tree + "/caf\xC3\xA9", tree + "/.hid/h"}) {
        make_file(file);
    }
    const std::pair<std::string, std::string> links[] = {
        {".", "/here1"}, {".", "/here2"}, {"..", "/a/up"}, {tree, "/a/deep/top"},
        {"b", "/twin1"}, {"b", "/twin2"}, {"gone", "/dangling"}, {"x.c", "/file-link"},
        // Links in a folder that is listed ahead.
        {"x.c", "/b/file-link"}, {"gone", "/b/dangling"}, {"../a", "/b/to-a"},
    };
    for (const auto& [target, name] : links) ::symlink(target.c_str(), (tree + name).c_str());
    check(::chdir(tree.c_str()) == 0, "chdir", tree);
}

bool wanted(std::string_view pattern, std::size_t& components) {
    if (pattern.empty() || pattern[0] == '/' || pattern[0] == '\\') return false;
    std::size_t climbs = 0;
    components = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= pattern.size(); ++i) {
        if (i < pattern.size() && pattern[i] != '/' && pattern[i] != '\\') continue;
        if (i > start) ++components;
        if (pattern.substr(start, i - start) == "..") ++climbs;
        start = i + 1;
    }
    return climbs <= 2;
}

struct Walked {
    std::vector<std::string> matches;
    std::vector<std::string> folders;
};

Walked walk_listed_ahead(const nokrem::tools::glob::CompiledPattern& compiled) {
    Walked out;
    nokrem::test::ListingThreads listing(2);
    nokrem::tools::glob::walk(
        compiled,
        [&](const nokrem::tools::glob::Match& match) {
            out.matches.push_back(match.path);
            return true;
        },
        [&](const std::string& folder) { out.folders.push_back(folder); }, listing.prefetch());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (make_tree(), true);
    (void)ready;
    std::string pattern(reinterpret_cast<const char*>(data), size);
    std::size_t components = 0;
    if (!wanted(pattern, components)) return 0;
    auto compiled = nokrem::tools::glob::compile(pattern);
    if (!compiled) return 0;

    std::map<std::pair<dev_t, ino_t>, std::size_t> visits;
    Walked plain;
    nokrem::tools::glob::walk(
        *compiled,
        [&](const nokrem::tools::glob::Match& match) {
            check(match.path.find('\0') == std::string::npos, "NUL in a match", pattern);
            struct stat info {};
            check(::lstat(match.path.c_str(), &info) == 0, "match does not exist", match.path);
            plain.matches.push_back(match.path);
            return true;
        },
        [&](const std::string& folder) {
            plain.folders.push_back(folder);
            struct stat info {};
            check(::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode),
                  "entered something that is not a folder", folder);
            // Once through the tree's own entries, then once per position of the
            // pattern through links and "..".
            check(++visits[{info.st_dev, info.st_ino}] <= components + 2, "folder entered too often", pattern);
        });
    Walked ahead = walk_listed_ahead(*compiled);
    check(ahead.matches == plain.matches, "other matches with folders listed ahead", pattern);
    check(ahead.folders == plain.folders, "other folders entered with folders listed ahead", pattern);
    return 0;
}
