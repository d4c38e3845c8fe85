// Input: a byte choosing the piece size and the longest line, a byte of flags
// (case, context), a pattern, a NUL byte, then a file's bytes. The file is searched
// by the real reader, which reads it in small pieces and grows its room for long
// lines, and the answer must equal a plain search of the whole file read at once.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "tools/grep_search.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace {

namespace grep = nokrem::tools::grep;
namespace local = nokrem::tools::local;

const std::string& file_path() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/grep-search-fuzz.XXXXXX";
        int fd = ::mkstemp(made.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return made;
    }();
    return path;
}

void write_whole(const std::string& path, std::string_view bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
}

// Every line of the file read at once; nullopt when the file is no text to search.
std::optional<grep::Result> plain_search(const grep::Query& query, const std::string& path, std::string_view text,
                                         std::size_t longest) {
    if (!nokrem::util::is_valid_utf8(text)) return std::nullopt;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > longest) return std::nullopt;
        start = end + 1;
    }
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!query.case_insensitive);
    RE2 re(query.pattern, options);
    auto lines = local::split_lines(text);
    std::string name = local::shown_path(path, std::nullopt);
    grep::Result result;
    std::uint64_t shown = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), re)) continue;
        ++result.count;
        if (shown >= query.limit) continue;
        ++shown;
        std::size_t from = i >= query.context ? i - query.context : 0;
        for (std::size_t k = from; k < i; ++k) result.lines.push_back(fmt::format("{}:{}: {}", name, k + 1, lines[k]));
        result.lines.push_back(fmt::format("{}:{}> {}", name, i + 1, lines[i]));
        std::size_t to = std::min<std::uint64_t>(lines.size() - 1, i + query.context);
        for (std::size_t k = i + 1; k <= to; ++k) result.lines.push_back(fmt::format("{}:{}: {}", name, k + 1, lines[k]));
        if (query.context > 0) result.lines.push_back("---");
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    static const std::optional<std::string> no_project;
    const std::uint64_t context = (data[1] >> 1) & 3u;
    const std::uint64_t limit = 1u + (data[1] >> 3);
    grep::Query query{std::string(input.substr(0, split)), (data[1] & 1) != 0, context, limit, &no_project};
    if (grep::pattern_error(query)) return 0;
    const std::string_view text = input.substr(split + 1);
    grep::Tuning tuning;
    tuning.threads = 1;
    tuning.piece_size = 16 + (data[0] & 15) * 7;
    tuning.max_line = 16 + (data[0] >> 4) * 23;
    const std::string& path = file_path();
    write_whole(path, text);

    grep::Result got = grep::search_file(query, path, tuning);
    auto want = plain_search(query, path, text, std::max(tuning.max_line, tuning.piece_size));
    const bool same = want ? got.lines == want->lines && got.count == want->count : got.lines.empty() && got.count == 0;
    if (!same) {
        std::fprintf(stderr, "grep_search_fuzz: answers differ: piece %zu, longest line %zu, pattern %s\n",
                     tuning.piece_size, tuning.max_line, query.pattern.c_str());
        std::abort();
    }
    return 0;
}
