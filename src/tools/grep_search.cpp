#include "tools/grep_search.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "tools/grep_literal.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools::grep {
namespace {

// Files handed out ahead of the one being merged: bounds both the hits waiting to be
// merged and the work thrown away once the limit is reached.
constexpr std::uint64_t MERGE_WINDOW = 1024;
// Context lines outside the piece in memory are read back in steps of this size.
constexpr std::size_t CONTEXT_STEP = 64 * 1024;
// The smallest piece: context and line handling need room for a few bytes.
constexpr std::size_t MIN_PIECE_SIZE = 16;

RE2::Options options(bool case_insensitive) {
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(!case_insensitive);
    return opts;
}

// Searching many lines at once in multi-line mode finds every line that matches
// alone, and maybe more; "\A", "\z" and a switched-off multi-line flag would make it
// find fewer.
bool region_search_is_exact(const std::string& pattern) {
    if (pattern.find("\\A") != std::string::npos || pattern.find("\\z") != std::string::npos) return false;
    static const RE2 negated_m(R"(\(\?[a-zA-Z]*-[a-zA-Z]*m)");
    return !RE2::PartialMatch(pattern, negated_m);
}

std::size_t count_newlines(const char* data, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high = 0x8080808080808080ull;
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t even_bytes = 0x00FF00FF00FF00FFull;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i + 8 <= size) {
        // Up to 255 words add into eight byte-wide counters before they are summed.
        std::uint64_t lanes = 0;
        for (int k = 0; k < 255 && i + 8 <= size; ++k, i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            std::uint64_t x = word ^ (ones * '\n');
            // High bit set in every byte of x that is not zero, without carries between bytes.
            std::uint64_t nonzero = (((x & low7) + low7) | x) & high;
            lanes += (~nonzero & high) >> 7;
        }
        std::uint64_t pairs = (lanes & even_bytes) + ((lanes >> 8) & even_bytes);
        count += static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
    }
    for (; i < size; ++i) count += data[i] == '\n';
    return count;
}

// How often a byte turns up in source text and prose, roughly, 0 for the rarest:
// the literal is looked for by its rarest byte, which memchr skips to fastest.
int byte_commonness(unsigned char b) {
    static constexpr std::string_view by_rank = " etaoinsrlcd_\n\tpumfh(),;*=gbx.>-y/wvk0\"1{}ESTRAIDNLCOPM2:&[]#!<3FBUGH48'+5X6|79zWVqKjYZJ\\%Q?@$^`~";
    if (b >= 0x80 || b == '\0') return 0;
    auto at = by_rank.find(static_cast<char>(b));
    return at == std::string_view::npos ? 1 : static_cast<int>(by_rank.size() - at) + 1;
}

using util::ascii_lower;
using util::ascii_upper;

// A literal whose letters, ignoring case, match exactly their two ASCII forms: Unicode
// folds "k" with the Kelvin sign and "s" with the long s, so those two stay out.
bool folds_within_ascii(std::string_view literal) {
    return std::all_of(literal.begin(), literal.end(), [](char c) {
        char lower = ascii_lower(c);
        return static_cast<unsigned char>(c) < 0x80 && lower != 'k' && lower != 's';
    });
}

// Finds a literal by memchr on its rarest byte and a compare around each hit;
// when that byte proves common in the text at hand, falls back to memmem. With
// `fold`, ASCII letters match either case (the caller checks folds_within_ascii).
class LiteralFinder {
public:
    LiteralFinder(std::string literal, bool fold) : literal_(std::move(literal)), fold_(fold) {
        for (std::size_t i = 1; i < literal_.size(); ++i) {
            if (byte_commonness(static_cast<unsigned char>(ascii_lower(literal_[i]))) <
                byte_commonness(static_cast<unsigned char>(ascii_lower(literal_[rare_])))) {
                rare_ = i;
            }
        }
    }

    bool empty() const { return literal_.empty(); }

    // The first occurrence in data[from, size), or size.
    std::size_t find(const char* data, std::size_t size, std::size_t from) {
        const std::size_t n = literal_.size();
        if (size - from < n) return size;
        if (!fold_ && misses_ > 64 && misses_ * 256 > scanned_) {
            const void* hit = ::memmem(data + from, size - from, literal_.data(), n);
            return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
        }
        const char rare = literal_[rare_];
        const char lower = fold_ ? ascii_lower(rare) : rare;
        const char upper = fold_ ? ascii_upper(rare) : rare;
        std::size_t pos = from + rare_;  // where the rare byte of a hit at `from` sits
        const std::size_t last = size - n + rare_;
        // Next places of the rare byte in each case, looked up again only once passed.
        const char* next_lower = nullptr;
        const char* next_upper = nullptr;
        auto next = [&](const char*& cached, char c) {
            if (cached == nullptr || cached < data + pos) {
                cached = static_cast<const char*>(std::memchr(data + pos, c, last + 1 - pos));
                if (cached == nullptr) cached = data + last + 1;
            }
            return cached;
        };
        while (pos <= last) {
            const char* hit = next(next_lower, lower);
            if (upper != lower) hit = std::min(hit, next(next_upper, upper));
            if (hit > data + last) break;
            std::size_t at = static_cast<std::size_t>(hit - data) - rare_;
            scanned_ += at + rare_ + 1 - pos;
            if (equal_at(data + at)) return at;
            ++misses_;
            pos = at + rare_ + 1;
        }
        scanned_ += size - std::min(pos, size);
        return size;
    }

private:
    bool equal_at(const char* text) const {
        if (!fold_) return std::memcmp(text, literal_.data(), literal_.size()) == 0;
        for (std::size_t i = 0; i < literal_.size(); ++i) {
            if (ascii_lower(text[i]) != ascii_lower(literal_[i])) return false;
        }
        return true;
    }

    std::string literal_;
    bool fold_;
    std::size_t rare_ = 0;
    // Bytes looked at and false hits of the rare byte, over the thread's life.
    std::uint64_t scanned_ = 0;
    std::uint64_t misses_ = 0;
};

// The compiled forms one thread uses: an RE2 object may be shared, but its cache
// sits behind a lock that all threads would then contend for.
struct Matcher {
    RE2 line;
    std::unique_ptr<RE2> region;
    Literal literal;
    LiteralFinder finder{"", false};

    explicit Matcher(const Query& query) : line(query.pattern, options(query.case_insensitive)) {
        if (!line.ok()) return;
        literal = required_literal(query.pattern);
        if (query.case_insensitive && !folds_within_ascii(literal.text)) literal = Literal{};
        // A one-byte literal is found on nearly every line; RE2 skips ahead as well.
        if (literal.text.size() < 2 && !literal.whole) literal = Literal{};
        finder = LiteralFinder(literal.text, query.case_insensitive);
        if (literal.text.empty() && region_search_is_exact(query.pattern)) {
            region = std::make_unique<RE2>("(?m)" + query.pattern, options(query.case_insensitive));
            if (!region->ok()) region.reset();
        }
    }
};

// Bytes of a file in memory: `data` holds the file's bytes from `offset` on.
struct View {
    const char* data;
    std::size_t size;
    std::uint64_t offset;
};

struct FileHits {
    std::uint64_t count = 0;
    std::uint64_t groups = 0;
    std::vector<std::string> lines;
    std::vector<std::size_t> group_ends;  // index into lines past each group
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

class Mapping {
public:
    Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_ != MAP_FAILED) ::munmap(data_, size_);
    }
    bool ok() const { return data_ != MAP_FAILED; }
    const char* data() const { return static_cast<const char*>(data_); }

private:
    void* data_;
    std::size_t size_;
};

// Reads up to `size` bytes at `offset`, retrying short reads; fewer only at the end.
std::optional<std::size_t> read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Searches files one at a time for one thread, reusing its piece buffer.
class FileSearcher {
public:
    FileSearcher(const Query& query, const Tuning& tuning)
        : query_(query),
          matcher_(query),
          piece_(std::max(tuning.piece_size, MIN_PIECE_SIZE)),
          buffer_(std::make_unique_for_overwrite<char[]>(piece_)) {}

    // nullopt: unreadable, not UTF-8 text, or given up because `stop` was set.
    std::optional<FileHits> search(const std::string& path, const std::atomic<bool>* stop) {
        // The walk hands over regular files only, but one may be swapped for a pipe
        // or a device meanwhile: the open never waits, and only a regular file is read.
        Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) return std::nullopt;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        if (size > piece_) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

        fd_ = fd.get();
        path_ = &path;
        shown_.reset();
        hits_ = FileHits{};
        count_pos_ = 0;
        lines_before_ = 0;

        char* buf = buffer_.get();
        std::size_t carry = 0;       // start of a line not yet ended, at buf[0]
        std::uint64_t buf_offset = 0;  // file offset of buf[0]
        bool eof = false;
        while (true) {
            std::size_t length = carry;
            while (length < piece_ && !eof) {
                ssize_t n = ::read(fd_, buf + length, piece_ - length);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::nullopt;
                }
                if (n == 0) eof = true;
                length += static_cast<std::size_t>(n);
                // The size at opening ends the file, which spares most files a second
                // read; a size of 0 may be a kernel file whose size is not known.
                if (size > 0 && buf_offset + length >= size) eof = true;
            }
            if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
            std::size_t end = length;
            if (!eof) {
                const void* newline = ::memrchr(buf, '\n', length);
                if (newline == nullptr) {
                    // The whole piece is one line's start.
                    auto rest = search_long_line(buf_offset, length, stop);
                    if (!rest) return std::nullopt;
                    if (rest->at_end) break;
                    carry = rest->carry;
                    buf_offset = rest->offset;
                    continue;
                }
                end = static_cast<std::size_t>(static_cast<const char*>(newline) - buf) + 1;
            }
            if (!util::is_valid_utf8(std::string_view(buf, end))) return std::nullopt;
            search_region(View{buf, end, buf_offset});
            if (eof) break;
            count_lines_up_to(View{buf, end, buf_offset}, end);
            std::memmove(buf, buf + end, length - end);
            carry = length - end;
            buf_offset += end;
        }
        return std::move(hits_);
    }

private:
    struct AfterLongLine {
        bool at_end = false;
        std::size_t carry = 0;      // bytes after the line, now at buf[0]
        std::uint64_t offset = 0;   // their file offset
    };

    // A line that does not fit in the piece: find its end, then search it through a
    // read-only mapping of its bytes, which the kernel may drop and read again at
    // will, so a line of any length costs no more than the piece in private memory.
    // (A file cut short by another program while mapped would raise SIGBUS, as with
    // any mapping; files of a project being searched are not expected to shrink.)
    std::optional<AfterLongLine> search_long_line(std::uint64_t line_start, std::size_t have,
                                                  const std::atomic<bool>* stop) {
        char* buf = buffer_.get();
        std::uint64_t scanned = line_start + have;
        std::optional<std::uint64_t> newline;
        std::size_t tail = 0;  // bytes after the newline in buf
        while (!newline) {
            if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
            ssize_t n = ::read(fd_, buf, piece_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            auto* found = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
            if (found) {
                std::size_t at = static_cast<std::size_t>(found - buf);
                newline = scanned + at;
                tail = static_cast<std::size_t>(n) - at - 1;
                std::memmove(buf, buf + at + 1, tail);
            } else {
                scanned += static_cast<std::size_t>(n);
            }
        }
        std::uint64_t line_end = newline ? *newline + 1 : scanned;
        static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        std::uint64_t map_start = line_start / page * page;
        std::size_t map_size = static_cast<std::size_t>(line_end - map_start);
        Mapping mapping(::mmap(nullptr, map_size, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(map_start)), map_size);
        if (!mapping.ok()) return std::nullopt;
        ::madvise(const_cast<char*>(mapping.data()), map_size, MADV_SEQUENTIAL);
        View view{mapping.data() + (line_start - map_start), static_cast<std::size_t>(line_end - line_start), line_start};
        if (!util::is_valid_utf8(std::string_view(view.data, view.size))) return std::nullopt;
        search_region(view);
        if (!newline) return AfterLongLine{true, 0, 0};
        count_lines_up_to(view, view.size);
        return AfterLongLine{false, tail, line_end};
    }

    // Line numbers are only needed for shown matches: newlines are counted in bulk
    // up to a match, or up to the end of a piece about to be dropped.
    void count_lines_up_to(const View& view, std::size_t index) {
        if (hits_.groups >= query_.limit) return;
        std::size_t from = static_cast<std::size_t>(count_pos_ - view.offset);
        lines_before_ += count_newlines(view.data + from, index - from);
        count_pos_ = view.offset + index;
    }

    static std::size_t line_end(const View& v, std::size_t from) {
        auto* found = static_cast<const char*>(std::memchr(v.data + from, '\n', v.size - from));
        return found ? static_cast<std::size_t>(found - v.data) : v.size;
    }

    static std::size_t line_start(const View& v, std::size_t floor, std::size_t at) {
        auto* found = static_cast<const char*>(::memrchr(v.data + floor, '\n', at - floor));
        return found ? static_cast<std::size_t>(found - v.data) + 1 : floor;
    }

    // A line ended by "\r\n" loses the "\r"; the last line, with no "\n", keeps it.
    static std::string_view line_text(const View& v, std::size_t start, std::size_t end) {
        std::string_view text(v.data + start, end - start);
        if (end < v.size && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        return text;
    }

    bool line_matches(const View& v, std::size_t start, std::size_t end) const {
        return RE2::PartialMatch(line_text(v, start, end), matcher_.line);
    }

    // `v` holds whole lines; only its last may lack a "\n", at the end of the file.
    void search_region(const View& v) {
        std::size_t p = 0;
        if (!matcher_.finder.empty()) {
            while (p < v.size) {
                std::size_t at = matcher_.finder.find(v.data, v.size, p);
                if (at == v.size) break;
                std::size_t start = line_start(v, p, at);
                std::size_t end = line_end(v, at);
                if (matcher_.literal.whole || line_matches(v, start, end)) on_match(v, start, end);
                p = end + 1;
            }
        } else if (matcher_.region && std::memchr(v.data, '\r', v.size) == nullptr) {
            // "$" in multi-line mode stops only before "\n", so "\r\n" lines are not
            // searched this way.
            re2::StringPiece text(v.data, v.size);
            re2::StringPiece found;
            while (p < v.size) {
                if (!matcher_.region->Match(text, p, v.size, RE2::UNANCHORED, &found, 1)) break;
                std::size_t at = static_cast<std::size_t>(found.data() - v.data);
                if (at == v.size) break;  // an empty hit after the last "\n" is no line
                std::size_t start = line_start(v, p, at);
                std::size_t end = line_end(v, at);
                if (line_matches(v, start, end)) {
                    on_match(v, start, end);
                    p = end + 1;
                    continue;
                }
                // The hit crossed line ends: the lines it covered are checked alone,
                // and the search goes on after them.
                std::size_t last = found.empty() ? at : at + found.size() - 1;
                std::size_t q = end + 1;
                while (q < v.size && q <= last) {
                    std::size_t e = line_end(v, q);
                    if (line_matches(v, q, e)) on_match(v, q, e);
                    q = e + 1;
                }
                p = q;
            }
        } else {
            while (p < v.size) {
                std::size_t end = line_end(v, p);
                if (line_matches(v, p, end)) on_match(v, p, end);
                p = end + 1;
            }
        }
    }

    void on_match(const View& v, std::size_t start, std::size_t end) {
        ++hits_.count;
        if (hits_.groups >= query_.limit) return;
        count_lines_up_to(v, start);
        std::uint64_t number = lines_before_ + 1;
        if (!shown_) shown_ = local::shown_path(*path_, *query_.project_path);
        const std::string& shown = *shown_;
        const std::uint64_t context = query_.context;

        std::uint64_t before = std::min(context, number - 1);
        std::vector<std::string> earlier;
        std::uint64_t pos = v.offset + start;  // start of the line after the one wanted
        for (std::uint64_t k = 0; k < before; ++k) {
            std::uint64_t newline = pos - 1;
            auto previous = previous_newline(v, newline);
            std::uint64_t from = previous ? *previous + 1 : 0;
            earlier.push_back(text_between(v, from, newline));
            pos = from;
        }
        for (std::uint64_t k = 0; k < before; ++k) {
            hits_.lines.push_back(fmt::format("{}:{}: {}", shown, number - before + k, earlier[before - 1 - k]));
        }
        hits_.lines.push_back(fmt::format("{}:{}> {}", shown, number, line_text(v, start, end)));
        if (end < v.size) {
            std::uint64_t from = v.offset + end + 1;
            for (std::uint64_t k = 1; k <= context; ++k) {
                auto next = next_newline(v, from);
                if (!next.newline) {
                    // The last line has no "\n" and keeps a "\r" at its end.
                    if (next.end > from) {
                        hits_.lines.push_back(fmt::format("{}:{}: {}", shown, number + k, bytes_between(v, from, next.end)));
                    }
                    break;
                }
                hits_.lines.push_back(fmt::format("{}:{}: {}", shown, number + k, text_between(v, from, *next.newline)));
                from = *next.newline + 1;
            }
        }
        if (context > 0) hits_.lines.push_back("---");
        ++hits_.groups;
        hits_.group_ends.push_back(hits_.lines.size());
    }

    // Bytes [from, to) of the file, from the view when it holds them.
    std::string bytes_between(const View& v, std::uint64_t from, std::uint64_t to) const {
        if (from >= v.offset && to <= v.offset + v.size) {
            return std::string(v.data + (from - v.offset), static_cast<std::size_t>(to - from));
        }
        std::string out(static_cast<std::size_t>(to - from), '\0');
        auto got = read_at(fd_, out.data(), out.size(), from);
        out.resize(got.value_or(0));
        return out;
    }

    // A line ended by the "\n" at `newline`, without a "\r" before it.
    std::string text_between(const View& v, std::uint64_t from, std::uint64_t newline) const {
        std::string text = bytes_between(v, from, newline);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }

    // The last "\n" before `before`, or nullopt when the line starts the file.
    std::optional<std::uint64_t> previous_newline(const View& v, std::uint64_t before) const {
        if (before > v.offset) {
            std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(before, v.offset + v.size) - v.offset);
            if (const void* found = ::memrchr(v.data, '\n', span)) {
                return v.offset + static_cast<std::uint64_t>(static_cast<const char*>(found) - v.data);
            }
            before = v.offset;
        }
        std::string step(CONTEXT_STEP, '\0');
        while (before > 0) {
            std::uint64_t from = before > CONTEXT_STEP ? before - CONTEXT_STEP : 0;
            auto got = read_at(fd_, step.data(), static_cast<std::size_t>(before - from), from);
            if (!got || *got < before - from) return std::nullopt;
            if (const void* found = ::memrchr(step.data(), '\n', *got)) {
                return from + static_cast<std::uint64_t>(static_cast<const char*>(found) - step.data());
            }
            before = from;
        }
        return std::nullopt;
    }

    struct NextNewline {
        std::optional<std::uint64_t> newline;
        std::uint64_t end = 0;  // the end of the file when there is none
    };

    NextNewline next_newline(const View& v, std::uint64_t from) const {
        if (from >= v.offset && from < v.offset + v.size) {
            std::size_t at = static_cast<std::size_t>(from - v.offset);
            if (const void* found = std::memchr(v.data + at, '\n', v.size - at)) {
                return {v.offset + static_cast<std::uint64_t>(static_cast<const char*>(found) - v.data), 0};
            }
            from = v.offset + v.size;
        }
        std::string step(CONTEXT_STEP, '\0');
        while (true) {
            auto got = read_at(fd_, step.data(), step.size(), from);
            if (!got || *got == 0) return {std::nullopt, from};
            if (const void* found = std::memchr(step.data(), '\n', *got)) {
                return {from + static_cast<std::uint64_t>(static_cast<const char*>(found) - step.data()), 0};
            }
            from += *got;
        }
    }

    const Query& query_;
    Matcher matcher_;
    std::size_t piece_;
    std::unique_ptr<char[]> buffer_;

    // The file being searched.
    int fd_ = -1;
    const std::string* path_ = nullptr;
    std::optional<std::string> shown_;
    FileHits hits_;
    std::uint64_t count_pos_ = 0;     // file offset up to which newlines are counted
    std::uint64_t lines_before_ = 0;  // newlines before count_pos_
};

std::size_t pool_size(const Tuning& tuning) {
    if (tuning.threads > 0) return tuning.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Adds one file's hits to the answer, as many groups as the limit leaves room for.
void merge(Result& result, std::uint64_t& shown, std::uint64_t limit, FileHits& hits) {
    result.count += hits.count;
    std::size_t from = 0;
    for (std::size_t end : hits.group_ends) {
        if (shown >= limit) break;
        std::move(hits.lines.begin() + static_cast<std::ptrdiff_t>(from),
                  hits.lines.begin() + static_cast<std::ptrdiff_t>(end), std::back_inserter(result.lines));
        from = end;
        ++shown;
    }
}

// The walk runs on the calling thread and hands files to the pool in batches of
// consecutive walk positions; each searched file waits in a window slot until
// every file before it is merged.
class ParallelSearch {
public:
    ParallelSearch(const Query& query, const Tuning& tuning) : query_(query), tuning_(tuning) {}

    Result run(const glob::CompiledPattern& files) {
        std::vector<std::jthread> pool;
        std::size_t threads = pool_size(tuning_);
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) pool.emplace_back([this] { work(); });

        Batch pending;
        std::size_t target = 1;  // small first batches, so a small tree still spreads out
        glob::walk(files, [&](const glob::Match& match) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (match.kind != glob::EntryKind::regular) return true;
            pending.paths.push_back(match.path);
            if (pending.paths.size() < target) return true;
            target = std::min(target * 2, MAX_BATCH);
            return hand_over(pending);
        });
        if (!pending.paths.empty()) hand_over(pending);
        {
            std::lock_guard lock(mutex_);
            walk_done_ = true;
        }
        work_ready_.notify_all();
        pool.clear();  // joins
        return std::move(result_);
    }

private:
    // Consecutive files handed over together, so threads are woken and the lock is
    // taken once per batch rather than once per file.
    static constexpr std::size_t MAX_BATCH = 32;
    static_assert(MAX_BATCH <= MERGE_WINDOW);

    struct Batch {
        std::uint64_t first = 0;  // walk position of paths[0]
        std::vector<std::string> paths;
    };

    // Returns false once the limit is reached; `batch` then starts after it.
    bool hand_over(Batch& batch) {
        std::unique_lock lock(mutex_);
        std::uint64_t end = batch.first + batch.paths.size();
        walker_waiting_ = true;
        room_ready_.wait(lock, [&] { return stop_.load() || end - merged_ <= MERGE_WINDOW; });
        walker_waiting_ = false;
        if (stop_.load()) return false;
        jobs_.push_back(std::move(batch));
        batch = Batch{end, {}};
        if (idle_workers_ > 0) work_ready_.notify_one();
        return true;
    }

    void work() {
        FileSearcher searcher(query_, tuning_);
        std::vector<std::optional<FileHits>> hits;
        while (true) {
            Batch batch;
            {
                std::unique_lock lock(mutex_);
                ++idle_workers_;
                work_ready_.wait(lock, [&] { return !jobs_.empty() || walk_done_ || stop_.load(); });
                --idle_workers_;
                if (stop_.load() || jobs_.empty()) return;
                batch = std::move(jobs_.front());
                jobs_.pop_front();
            }
            hits.clear();
            for (const std::string& path : batch.paths) {
                if (stop_.load(std::memory_order_relaxed)) return;  // past the limit
                hits.push_back(searcher.search(path, &stop_));
            }
            std::lock_guard lock(mutex_);
            if (stop_.load()) return;
            for (std::size_t i = 0; i < hits.size(); ++i) done_[(batch.first + i) % MERGE_WINDOW].emplace(std::move(hits[i]));
            merge_ready();
            if (walker_waiting_) room_ready_.notify_one();
        }
    }

    // Under the lock: takes in every file whose predecessors are all merged.
    void merge_ready() {
        auto* slot = &done_[merged_ % MERGE_WINDOW];
        while (slot->has_value()) {
            if (**slot) merge(result_, shown_, query_.limit, ***slot);
            slot->reset();
            ++merged_;
            if (shown_ >= query_.limit) {
                stop_.store(true);
                work_ready_.notify_all();
                room_ready_.notify_all();
                return;
            }
            slot = &done_[merged_ % MERGE_WINDOW];
        }
    }

    const Query& query_;
    const Tuning& tuning_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable room_ready_;
    std::deque<Batch> jobs_;
    bool walk_done_ = false;
    std::atomic<bool> stop_{false};
    // Waking a thread is a system call: only sleepers are woken.
    std::size_t idle_workers_ = 0;
    bool walker_waiting_ = false;
    std::uint64_t merged_ = 0;  // files before this walk position are in the result
    std::uint64_t shown_ = 0;
    Result result_;
    // Searched files waiting for those before them, by walk position modulo the
    // window: empty while not searched yet; holding nullopt for a skipped file.
    std::vector<std::optional<std::optional<FileHits>>> done_ = decltype(done_)(MERGE_WINDOW);
};

}  // namespace

std::optional<std::string> pattern_error(const Query& query) {
    RE2 re(query.pattern, options(query.case_insensitive));
    if (re.ok()) return std::nullopt;
    return re.error();
}

Result search_file(const Query& query, const std::string& path, const Tuning& tuning) {
    Result result;
    FileSearcher searcher(query, tuning);
    auto hits = searcher.search(path, nullptr);
    std::uint64_t shown = 0;
    if (hits) merge(result, shown, query.limit, *hits);
    return result;
}

Result search_walk(const Query& query, const glob::CompiledPattern& files, const Tuning& tuning) {
    // The walk stops before each file once `limit` matches are shown: with a limit
    // of 0 that is before the first.
    if (query.limit == 0) return Result{};
    return ParallelSearch(query, tuning).run(files);
}

}  // namespace nokrem::tools::grep
