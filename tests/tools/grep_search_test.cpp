#include "tools/grep_search.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "platform/unique_fd.h"
#include "support/temp_env.h"
#include "tools/glob_grep.h"
#include "tools/glob_walk.h"
#include "tools/grep_literal.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

namespace fs = std::filesystem;
using util::Json;

// The search as it reads when done the plain way: one thread, each file read whole,
// split into lines and every line given to RE2. The answers of the real search are
// held against it byte for byte.
std::string reference_grep(const std::string& pattern, const fs::path& base, const std::string& file_glob,
                           bool case_insensitive, std::uint64_t context, std::uint64_t limit,
                           const std::optional<std::string>& project) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!case_insensitive);
    RE2 re(pattern, options);
    std::vector<std::string> out;
    std::uint64_t count = 0;
    std::uint64_t shown = 0;
    auto grep_file = [&](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        if (!util::is_valid_utf8(text)) return;
        auto lines = local::split_lines(text);
        std::string name = local::shown_path(path, project);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!RE2::PartialMatch(lines[i], re)) continue;
            ++count;
            if (shown >= limit) continue;
            ++shown;
            std::size_t from = i >= context ? i - context : 0;
            for (std::size_t k = from; k < i; ++k) out.push_back(fmt::format("{}:{}: {}", name, k + 1, lines[k]));
            out.push_back(fmt::format("{}:{}> {}", name, i + 1, lines[i]));
            std::size_t to = std::min<std::uint64_t>(lines.size() - 1, i + context);
            for (std::size_t k = i + 1; k <= to; ++k) out.push_back(fmt::format("{}:{}: {}", name, k + 1, lines[k]));
            if (context > 0) out.push_back("---");
        }
    };
    if (fs::is_regular_file(base)) {
        grep_file(base.string());
    } else {
        auto compiled = glob::compile(base.string() + "/" + file_glob);
        if (!compiled) return "bad glob";
        glob::walk(*compiled, [&](const glob::Match& match) {
            if (shown >= limit) return false;
            if (match.kind == glob::EntryKind::regular) grep_file(match.path);
            return true;
        });
    }
    if (out.empty()) return "No matches found for pattern: " + pattern;
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
    if (text.size() > 100000) {
        text = std::string(util::cut_to_char_boundary(text, 100000)) +
               "\n\n[Output truncated at 100000 chars \u2014 use a narrower pattern, path or glob, or a smaller context "
               "or limit, to see more.]";
    }
    if (count > limit) text += fmt::format("\n\n[Showing {} of {} matches]", limit, count);
    return text;
}

// Lines made of words the patterns below look for, in every shape a line takes:
// empty, very long, "\r\n" ended, a last line with no "\n" (short, long, or one
// letter) or with a bare "\r".
std::string random_text(std::mt19937& rng, bool long_lines) {
    static const std::vector<std::string> words = {
        "foo", "bar", "Foo", "FOO", "spin_lock(&x)", "spin_lock", "baz42", "a", "b", " ", "  ", "\t",
        "é", "É", "\u212A", "k", "K", "\u017F", "s", "x", "foobar", "bar7", "end", "\xE2\x82\xAC", "\0",
    };
    std::string text;
    int lines = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < lines; ++i) {
        int n = std::uniform_int_distribution<int>(0, 8)(rng);
        if (long_lines && std::uniform_int_distribution<int>(0, 9)(rng) == 0) n = 2000;
        for (int k = 0; k < n; ++k) {
            const std::string& word = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
            text += word == std::string_view("\0", 1) ? std::string(1, '\0') : word;
        }
        int end = std::uniform_int_distribution<int>(0, 9)(rng);
        text += end == 0 ? "\r\n" : "\n";
    }
    int tail = std::uniform_int_distribution<int>(0, 6)(rng);
    if (tail == 1) text += "foo end";
    if (tail == 2) text += "bar\r";
    if (tail == 3) text += "x";
    if (tail == 4) text += "k";
    if (tail == 5 && text.ends_with('\n')) text.pop_back();
    return text;
}

void make_tree(const fs::path& root, unsigned seed, int files) {
    std::mt19937 rng(seed);
    const std::vector<std::string> folders = {"", "src/", "src/deep/", "doc/", ".hidden/", "src/deep/er/"};
    const std::vector<std::string> names = {"a.txt", "b.log", "c.rs", "d", ".e.txt", "f.log"};
    for (int i = 0; i < files; ++i) {
        fs::path path = root / (folders[rng() % folders.size()] + fmt::format("{:03}", i) + names[rng() % names.size()]);
        std::string text = random_text(rng, i % 7 == 0);
        int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        // Not UTF-8, with the bad byte early or after many good lines.
        if (kind == 0) text.insert(text.size() / 2, "\xFF");
        if (kind == 1) text += "\xC3";
        test::write_file(path, text);
    }
    // Links the walk follows only when a glob names them: back up the tree, across
    // it, and to a file.
    std::error_code ignored;
    fs::create_directories(root / "src/deep", ignored);
    fs::create_directory_symlink("..", root / "src/deep/up", ignored);
    fs::create_directory_symlink("../src", root / "doc/tosrc", ignored);
    fs::create_symlink("../000a.txt", root / "src/file-link.txt", ignored);
}

struct Case {
    std::string pattern;
    bool case_insensitive;
    std::uint64_t context;
    std::uint64_t limit;
    std::string glob;
};

void expect_same_answer(const fs::path& root, const Case& c, const grep::Tuning& tuning) {
    SCOPED_TRACE(fmt::format("pattern {} ci {} context {} limit {} glob {} threads {} piece {} prefilter {}", c.pattern,
                             c.case_insensitive, c.context, c.limit, c.glob, tuning.threads, tuning.piece_size,
                             tuning.prefilter));
    std::optional<std::string> project = root.string();
    Json input{{"pattern", c.pattern}, {"path", root.string()},         {"glob", c.glob},
               {"context", c.context}, {"case_insensitive", c.case_insensitive}, {"limit", c.limit}};
    auto got = execute_grep(input, project, tuning);
    ASSERT_TRUE(got.has_value()) << got.error();
    // Answers run to 100 kB: a difference is shown from where it starts.
    std::string want = reference_grep(c.pattern, root, c.glob, c.case_insensitive, c.context, c.limit, project);
    auto differs = std::mismatch(got->begin(), got->end(), want.begin(), want.end());
    std::size_t at = static_cast<std::size_t>(differs.first - got->begin());
    EXPECT_EQ(got->substr(at > 200 ? at - 200 : 0, 400), want.substr(at > 200 ? at - 200 : 0, 400))
        << "answers of " << got->size() << " and " << want.size() << " bytes differ at byte " << at;
}

TEST(GrepSearch, AnswersEqualThePlainSearchOverGeneratedTrees) {
    const std::vector<std::string> patterns = {
        "foo", "spin_lock\\(&", "fo+", "^bar", "bar$", "(foo|bar)\\d", "[A-Z]{3}", "k", "é", "x*", "a\\sb",
        "\\Afoo", "(?-m)^foo$", "foo.*bar", "\\bFoo\\b", "bar\\r", "^$", "s", "end$", "foo bar", "\\w+_lock",
        "[^a-z]", "(?i)foo", "z{2}|baz", "spin_lock(\\(&)?x", "FOObar", "o\\.?B", "$", "x?$", "(?i)k?$",
        // Classes and alternations without a literal every match holds, which the
        // prefilter finds lines for where the build has it.
        "(foo|bar|baz42)x?", "[A-Z][a-z]+", "\\w+_lock\\(", "[a-c]{2}", "(spin|foo)_?lock", "\\d\\D", "[^a-z ]{2}",
        "\\S+\\s", "\\bbar\\b|\\bend", "[\u00C9\u00E9]", "(?:x|k)\\w", "[a-z]+", "\\W\\w", ".\\s.", "[^\\s]$",
        "^[^f]", "(bar|end)$", "(?:\u212A|s)b",
    };
    const std::vector<std::string> globs = {"**/*", "*.txt", "**/*.log", "src/**", "src/deep/up/**/*.txt",
                                            "**/../*.txt", "doc/tosrc/*/*", "./src/./**/*"};
    const std::vector<std::uint64_t> limits = {1, 3, 7, 50, 1000000};
    const std::vector<std::size_t> pieces = {16, 23, 64, 257, 4096, grep::DEFAULT_PIECE_SIZE};
    const std::vector<std::size_t> threads = {1, 2, 3, 8};
    // Down to one file ahead of the merge, or to no lines waiting beside it.
    const std::vector<std::uint64_t> windows = {1, 3, 100, grep::Tuning{}.window};
    const std::vector<std::size_t> waiting = {0, 300, grep::Tuning{}.waiting_bytes};

    test::TempEnv env;
    for (unsigned seed : {1u, 2u, 3u}) {
        fs::path root = env.root() / fmt::format("tree{}", seed);
        make_tree(root, seed, 120);
        std::mt19937 rng(seed * 7919);
        std::mt19937 merge_rng(seed);
        for (int round = 0; round < 60; ++round) {
            Case c{patterns[rng() % patterns.size()], rng() % 3 == 0, rng() % 3 == 0 ? rng() % 4 : 0,
                   limits[rng() % limits.size()], globs[rng() % globs.size()]};
            grep::Tuning tuning{threads[rng() % threads.size()], pieces[rng() % pieces.size()]};
            tuning.prefilter = rng() % 2 == 0;
            tuning.window = windows[merge_rng() % windows.size()];
            tuning.waiting_bytes = waiting[merge_rng() % waiting.size()];
            SCOPED_TRACE(fmt::format("seed {} window {} waiting {}", seed, tuning.window, tuning.waiting_bytes));
            expect_same_answer(root, c, tuning);
        }
    }
}

// Literals searched for in either case, including letters whose other case is not
// ASCII ("k", "s"), which must be left to the expression.
TEST(GrepSearch, CaseInsensitiveLiteralsEqualThePlainSearch) {
    test::TempEnv env;
    fs::path root = env.root() / "tree";
    make_tree(root, 4, 80);
    for (std::string pattern : {"FOObar", "foo BAR", "End", "spin_LOCK", "bar7", "kK", "xS", "\u212Ak", "\\bfoo\\b"}) {
        for (std::size_t piece : {std::size_t{16}, grep::DEFAULT_PIECE_SIZE}) {
            expect_same_answer(root, Case{pattern, true, 1, 40, "**/*"}, grep::Tuning{3, piece});
        }
    }
}

TEST(GrepSearch, SingleFilesEqualThePlainSearchAtEveryPieceSize) {
    test::TempEnv env;
    std::mt19937 rng(99);
    for (int i = 0; i < 24; ++i) {
        fs::path file = env.root() / fmt::format("f{}.txt", i);
        test::write_file(file, random_text(rng, true));
        for (std::size_t piece : {16, 31, 1000}) {
            for (std::string pattern : {"foo", "^$", "bar\\r", "[ab]\\s", "$", "x?$"}) {
                std::uint64_t context = i % 3;
                SCOPED_TRACE(fmt::format("file {} piece {} pattern {} context {}", i, piece, pattern, context));
                Json input{{"pattern", pattern}, {"path", file.string()}, {"context", context}, {"limit", 5}};
                auto got = execute_grep(input, std::nullopt, grep::Tuning{1, piece});
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, reference_grep(pattern, file, "", false, context, 5, std::nullopt));
            }
        }
    }
}

TEST(GrepSearch, LinesFarLongerThanThePieceAreSearchedWholeWithTheirContext) {
    test::TempEnv env;
    fs::path file = env.root() / "long.txt";
    // Long enough for many pieces, short enough for the answer's bound.
    std::string huge(20000, 'x');
    test::write_file(file, "first\n" + huge + "needle" + huge + "\nafter\r\n" + huge + "\nneedle last\r");
    Json input{{"pattern", "needle"}, {"path", file.string()}, {"context", 1}};
    auto got = execute_grep(input, std::nullopt, grep::Tuning{1, 4096});
    ASSERT_TRUE(got.has_value());
    std::string want = fmt::format("{0}:1: first\n{0}:2> {1}needle{1}\n{0}:3: after\n---\n{0}:4: {1}\n{0}:5> needle last\r\n---",
                                   file.string(), huge);
    EXPECT_EQ(*got, want);

    // One bad byte deep inside a long line makes the whole file unreadable as text.
    test::write_file(file, "needle\n" + huge + "\xFF" + huge + "\n");
    got = execute_grep(Json{{"pattern", "needle"}, {"path", file.string()}}, std::nullopt, grep::Tuning{1, 4096});
    EXPECT_EQ(got.value_or(""), "No matches found for pattern: needle");
}

// Matches in lines of many MB, or a context that takes in a whole file, would make an
// answer of hundreds of MB: it is cut at its bound, with a note, the totals still
// right; an answer that just fits stays whole.
TEST(GrepSearch, AnAnswerPastItsBoundIsCutWithANoteAndKeepsItsTotals) {
    test::TempEnv env;
    fs::path file = env.root() / "file.txt";
    const std::string note =
        "\n\n[Output truncated at 100000 chars \u2014 use a narrower pattern, path or glob, or a smaller context or "
        "limit, to see more.]";
    auto grep = [&](Json input) {
        input["path"] = file.string();
        auto got = execute_grep(input, std::nullopt);
        EXPECT_TRUE(got.has_value());
        return got.value_or("");
    };

    // 17 matches in lines of 12 MB.
    std::string long_lines;
    for (int i = 0; i < 17; ++i) long_lines += "needle" + std::string(12'000'000, 'y') + "\n";
    test::write_file(file, long_lines);
    const std::string first = file.string() + ":1> needle";
    for (std::uint64_t limit : {5, 50}) {
        SCOPED_TRACE(limit);
        std::string got = grep(Json{{"pattern", "needle"}, {"limit", limit}, {"context", 2}});
        std::string totals = limit < 17 ? "\n\n[Showing 5 of 17 matches]" : "";
        EXPECT_EQ(got, first + std::string(grep::MAX_ANSWER_BYTES - first.size(), 'y') + note + totals);
    }

    // A context that takes in the whole file, from its first line on.
    std::string short_lines;
    for (int i = 1; i <= 200000; ++i) short_lines += fmt::format("line {}\n", i) + (i == 150000 ? "needle\n" : "");
    test::write_file(file, short_lines);
    std::string got = grep(Json{{"pattern", "needle"}, {"context", 1'000'000'000}});
    EXPECT_TRUE(got.starts_with(file.string() + ":1: line 1\n" + file.string() + ":2: line 2\n"));
    EXPECT_EQ(got.size(), grep::MAX_ANSWER_BYTES + note.size());
    EXPECT_TRUE(got.ends_with(note));

    // An answer of exactly the bound stays whole; one byte more is cut.
    const std::string shown = file.string() + ":1> ";
    for (std::size_t size : {grep::MAX_ANSWER_BYTES, grep::MAX_ANSWER_BYTES + 1}) {
        SCOPED_TRACE(size);
        std::string line = "needle" + std::string(size - shown.size() - 6, 'z');
        test::write_file(file, line + "\n");
        got = grep(Json{{"pattern", "needle"}});
        EXPECT_EQ(got, size <= grep::MAX_ANSWER_BYTES ? shown + line : (shown + line).substr(0, size - 1) + note);
    }
}

// Bytes this process has read from files so far, as the kernel counts them.
std::uint64_t bytes_read_by_process() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// A program or library tells itself from text within its first bytes, and is
// skipped before the rest of it is read; text whose first read ends inside a
// character is still text.
TEST(GrepSearch, AFileThatIsNoTextIsSkippedOnceItsStartIsRead) {
    test::TempEnv env;
    std::string lines;
    while (lines.size() < (std::size_t{8} << 20)) lines += "needle in a line of text\n";
    std::string program = std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0\xA0\x10", 26) + lines;
    std::string cut_character = std::string(65535, 'a') + "\xE2\x82\xAC\n" + lines;
    std::string late_bad_byte = lines.substr(0, 200000) + "\xFF" + lines;
    struct Case {
        const char* name;
        const std::string& text;
        bool text_file;
        std::uint64_t most_read;
    };
    for (const Case& c : std::initializer_list<Case>{
             // The count takes in the reading of /proc/self/io itself.
             {"program", program, false, 64 * 1024 + 4096},
             {"character cut by the first read", cut_character, true, 64 << 20},
             {"bad byte past the first read", late_bad_byte, false, 64 << 20},
         }) {
        SCOPED_TRACE(c.name);
        fs::path file = env.root() / "file";
        test::write_file(file, c.text);
        const std::uint64_t before = bytes_read_by_process();
        auto got = execute_grep(Json{{"pattern", "needle"}, {"path", file.string()}}, std::nullopt, grep::Tuning{1});
        const std::uint64_t read = bytes_read_by_process() - before;
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->starts_with("No matches found"), !c.text_file) << got->substr(0, 80);
        EXPECT_LE(read, c.most_read);
    }
}

TEST(GrepSearch, StopsAtTheFileThatReachesTheLimitWhileCountingAllOfIt) {
    test::TempEnv env;
    fs::path root = env.root() / "tree";
    std::string many;
    for (int i = 0; i < 80; ++i) many += "hit\n";
    test::write_file(root / "a.txt", many);
    for (int i = 0; i < 300; ++i) test::write_file(root / fmt::format("b{:03}.txt", i), "hit\n");
    for (std::size_t threads : {1, 8}) {
        auto got = execute_grep(Json{{"pattern", "hit"}, {"path", root.string()}}, std::nullopt,
                                grep::Tuning{threads, 64});
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->ends_with("\n\n[Showing 50 of 80 matches]")) << got->substr(got->size() - 60);
    }
}

// A bundler in watch mode truncates its one-line output and writes it again, over
// and over. Whenever the search reads, it sees the file as it was then or skips it;
// the process never takes a fault from a file that shrank under the search.
TEST(GrepSearch, AFileRewrittenDuringTheSearchIsSearchedAsReadOrSkipped) {
    test::TempEnv env;
    fs::path file = env.root() / "bundle.js";
    const std::string line = "needle" + std::string(12'000'000, 'x');
    test::write_file(file, line);
    std::jthread writer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            for (std::size_t at = 0; fd.valid() && at < line.size(); at += 1 << 20) {
                if (::write(fd.get(), line.data() + at, std::min<std::size_t>(1 << 20, line.size() - at)) < 0) break;
            }
        }
    });
    const std::string no_match = "No matches found for pattern: needle";
    const std::string found = file.string() + ":1> needle";
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        auto got = execute_grep(Json{{"pattern", "needle"}, {"path", file.string()}}, std::nullopt);
        ASSERT_TRUE(got.has_value()) << got.error();
        if (*got == no_match) continue;
        ASSERT_TRUE(got->starts_with(found)) << got->substr(0, 100);
        // The line as read, up to the answer's bound, which a line read whole passes.
        std::size_t past = got->find_first_not_of('x', found.size());
        if (past != std::string::npos) {
            EXPECT_EQ(past, grep::MAX_ANSWER_BYTES);
            EXPECT_TRUE(got->ends_with("to see more.]"));
        }
    }
}

// The whole of a line is searched in memory, up to the longest line searched. A file
// with a longer line, before a match, after it as context or last, adds nothing,
// like one that is not UTF-8.
TEST(GrepSearch, AFileWithALineLongerThanTheLongestSearchedIsSkipped) {
    test::TempEnv env;
    fs::path file = env.root() / "lines.txt";
    struct Row {
        std::string text;
        bool searched;
        grep::Tuning tuning;
    };
    const grep::Tuning small{1, 16, 64};
    const std::string fits(64, 'x');
    const std::string over(65, 'x');
    const std::string most(grep::MAX_LINE_BYTES, 'x');
    for (const auto& [text, searched, tuning] : std::initializer_list<Row>{
             {"needle\n" + fits + "\n", true, small},
             {"needle\n" + over + "\n", false, small},
             {"needle\n" + fits, true, small},
             {"needle\n" + over, false, small},
             {fits.substr(6) + "needle\nb\n", true, small},
             {over.substr(6) + "needle\nb\n", false, small},
             {over + "\nneedle\n", false, small},
             {"a\n" + most.substr(6) + "needle", true, grep::Tuning{}},
             {"a\n" + most.substr(5) + "needle", false, grep::Tuning{}},
         }) {
        SCOPED_TRACE(fmt::format("{} bytes, the longest line searched {}", text.size(), tuning.max_line));
        test::write_file(file, text);
        auto got = execute_grep(Json{{"pattern", "needle"}, {"path", file.string()}, {"context", 1}}, std::nullopt, tuning);
        ASSERT_TRUE(got.has_value()) << got.error();
        if (searched) {
            EXPECT_EQ(*got, reference_grep("needle", file, "", false, 1, 50, std::nullopt));
        } else {
            EXPECT_EQ(*got, "No matches found for pattern: needle");
        }
    }
}

// Kernel files say their size is 0 whatever they hold. Those holding text are
// searched; a process's page map, hundreds of GB of it, stops at the cap and adds
// nothing; and a search of a process's whole folder ends.
TEST(GrepSearch, KernelFilesAreSearchedUpToTheCapOfFilesWithoutASize) {
    auto grep = [](Json input) {
        auto out = execute_grep(input, std::nullopt);
        EXPECT_TRUE(out.has_value()) << out.error();
        return out.value_or("");
    };
    EXPECT_EQ(grep(Json{{"pattern", "needle"}, {"path", "/proc/self/pagemap"}}), "No matches found for pattern: needle");
    EXPECT_TRUE(grep(Json{{"pattern", "^Name:"}, {"path", "/proc/self/status"}}).starts_with("/proc/self/status:1> Name:\t"));
    std::string walked = grep(Json{{"pattern", "^Name:"}, {"path", "/proc/self"}, {"limit", 100000}});
    EXPECT_NE(walked.find("/proc/self/status:1> Name:\t"), std::string::npos) << walked.substr(0, 400);
    EXPECT_NE(walked.find("/proc/self/task/"), std::string::npos) << walked.substr(0, 400);
}

// Under a limit on a user's threads the system refuses some or all of the search
// threads. The search goes on with those it has, the calling thread at least, and
// answers as always; the tree holds more files than are kept in flight, so a walker
// without helpers must search while it walks.
TEST(GrepSearch, AnswersStayTheSameWhenTheSystemStartsFewerThreads) {
    test::TempEnv env;
    fs::path root = env.root() / "tree";
    for (int i = 0; i < 1500; ++i) {
        test::write_file(root / fmt::format("f{:04}.txt", i), i % 3 == 0 ? "hit\nmiss\nhit\n" : "miss\n");
    }
    for (std::size_t given : {0, 1, 3}) {
        for (std::uint64_t limit : {7, 1000000}) {
            std::size_t started = 0;
            grep::Tuning tuning{8, grep::DEFAULT_PIECE_SIZE};
            tuning.window = 1024;
            tuning.before_thread_start = [&] {
                if (started == given) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
                ++started;
            };
            SCOPED_TRACE(fmt::format("threads started {}", given));
            expect_same_answer(root, Case{"hit", false, 1, limit, "**/*"}, tuning);
            EXPECT_EQ(started, given);
        }
    }
}

// Run under taskset or in a container limited to some CPUs, the search starts one
// thread per CPU it may use, not per CPU of the machine, and answers as always.
TEST(GrepSearch, StartsOneThreadPerCpuTheProcessMayRunOn) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
    }
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs to run on";
    test::TempEnv env;
    fs::path root = env.root() / "tree";
    make_tree(root, 3, 40);
    // The affinity of this thread alone, which the search reads when it starts.
    struct RestoreAffinity {
        cpu_set_t set;
        ~RestoreAffinity() { ::sched_setaffinity(0, sizeof set, &set); }
    } restore{original};
    for (std::size_t allowed : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &set);
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        std::size_t started = 0;
        grep::Tuning tuning;
        tuning.before_thread_start = [&] { ++started; };
        SCOPED_TRACE(fmt::format("CPUs allowed {}", allowed));
        expect_same_answer(root, Case{"foo", false, 0, 1000000, "**/*"}, tuning);
        EXPECT_EQ(started, allowed);
    }
}

// Memory running out on a search thread fails that one call: the exception is
// thrown on the calling thread once every thread has stopped, and the program goes on.
TEST(GrepSearch, AnExceptionOnASearchThreadFailsOnlyThatCall) {
    test::TempEnv env;
    fs::path root = env.root() / "tree";
    make_tree(root, 5, 120);
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable failed_changed;
    bool failed = false;
    grep::Tuning tuning{4, grep::DEFAULT_PIECE_SIZE};
    tuning.before_file = [&](const std::string&) {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() != caller) {
            failed = true;
            failed_changed.notify_all();
            throw std::bad_alloc();
        }
        // The calling thread searches too; it waits here until a search thread has
        // failed, so that the failure is one of theirs.
        failed_changed.wait_for(lock, std::chrono::seconds(60), [&] { return failed; });
    };
    Json input{{"pattern", "foo"}, {"path", root.string()}};
    EXPECT_THROW(execute_grep(input, std::nullopt, tuning), std::bad_alloc);
    EXPECT_TRUE(failed);
    expect_same_answer(root, Case{"foo", false, 0, 50, "**/*"}, grep::Tuning{4, grep::DEFAULT_PIECE_SIZE});
}

TEST(GrepLiteral, FindsTheLongestRunEveryMatchHolds) {
    struct Row {
        std::string_view pattern;
        std::string_view text;
        bool whole;
    };
    for (auto [pattern, text, whole] : std::initializer_list<Row>{
             {"spin_lock_irqsave\\(&", "spin_lock_irqsave(&", true},
             {"foo", "foo", true},
             {"\\w+_lock", "_lock", false},
             {"ab+cdef", "cdef", false},
             {"abc?de", "ab", false},
             {"(foo|bar)baz", "baz", false},
             {"foo|bar", "", false},
             {"[a-z]+mutex[0-9]", "mutex", false},
             {"x{0,3}yy", "yy", false},
             {"x{2}yy", "yy", false},
             {"(?i)foo", "", false},
             {"(?i:foo)barx", "barx", false},
             {"a\\.b", "a.b", true},
             {"\\x41BC", "", false},
             {"\\pLfoo", "", false},
             {"\\Qa.b\\E", "", false},
             {"^foo$", "foo", false},
             {"é+", "é", false},
             {"[[:alpha:]]]xy", "]xy", false},
             {"a\\_b", "", false},
         }) {
        SCOPED_TRACE(pattern);
        auto literal = grep::required_literal(pattern);
        EXPECT_EQ(literal.text, text);
        EXPECT_EQ(literal.whole, whole);
    }
}

// Random patterns from pieces that the extractor reads and some it must refuse: every
// line RE2 matches holds the literal, and a whole literal matches exactly its lines.
TEST(GrepLiteral, NeverNamesALiteralThatAMatchLacks) {
    const std::vector<std::string> pieces = {"a", "b", "ab", "\\(", "\\.", ".", "*", "+", "?", "{2}", "{0,1}", "|",
                                             "(", ")", "(?:", "[ab]", "[^a]", "\\w", "\\b", "^", "$", "é", "]",
                                             "}", "\\d", "(?i)", "[]a]", "x", "\\s", " "};
    const std::vector<std::string> lines = {"", "a", "b", "ab", "aab", "ba", "a.b", "a(b", "x", "é", "ab ab", "(",
                                            "a]", "}", "b2", "abab", "AB", "xa.bx", " a", "ab\r", "]xx"};
    std::mt19937 rng(5);
    int checked = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string pattern;
        int n = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int k = 0; k < n; ++k) pattern += pieces[rng() % pieces.size()];
        RE2::Options options;
        options.set_log_errors(false);
        RE2 re(pattern, options);
        if (!re.ok()) continue;
        auto literal = grep::required_literal(pattern);
        if (literal.text.empty()) continue;
        ++checked;
        for (const auto& line : lines) {
            bool matches = RE2::PartialMatch(line, re);
            bool holds = line.find(literal.text) != std::string::npos;
            SCOPED_TRACE(fmt::format("pattern {} line {} literal {}", pattern, line, literal.text));
            EXPECT_TRUE(!matches || holds);
            EXPECT_TRUE(!literal.whole || matches == holds);
        }
    }
    EXPECT_GT(checked, 300);
}

// The finder against a plain scan, hit after hit through one text, with and without
// ASCII case folding; long runs of false hits of the rare byte switch it to memmem.
TEST(GrepLiteral, FinderFindsEveryOccurrenceAPlainScanFinds) {
    const std::string alphabet = "aAbBxX_(&\n\xC3\xA9";
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        std::size_t length = rng() % 3 == 0 ? 20000 : rng() % 200;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        std::string literal;
        std::size_t size = 1 + rng() % 4;
        for (std::size_t i = 0; i < size; ++i) literal += alphabet[rng() % alphabet.size()];
        const bool fold = rng() % 2 == 0;
        SCOPED_TRACE(fmt::format("round {} literal {} fold {}", round, literal, fold));
        grep::LiteralFinder finder(literal, fold);
        auto equal_at = [&](std::size_t at) {
            for (std::size_t k = 0; k < literal.size(); ++k) {
                char a = text[at + k];
                char b = literal[k];
                if (fold ? util::ascii_lower(a) != util::ascii_lower(b) : a != b) return false;
            }
            return true;
        };
        std::size_t from = 0;
        while (true) {
            std::size_t want = from;
            while (want + literal.size() <= text.size() && !equal_at(want)) ++want;
            if (want + literal.size() > text.size()) want = text.size();
            std::size_t got = finder.find(text.data(), text.size(), from);
            ASSERT_EQ(got, want) << "from " << from;
            if (got == text.size()) break;
            from = got + 1;
        }
    }
}

}  // namespace
}  // namespace nokrem::tools
