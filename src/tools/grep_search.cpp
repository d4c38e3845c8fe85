#include "tools/grep_search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <sched.h>

#include <fmt/format.h>
#include <re2/re2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/grep_literal.h"
#include "tools/grep_pool.h"
#include "tools/grep_prefilter.h"
#include "tools/grep_reader.h"
#include "tools/local_tool_support.h"

namespace nokrem::tools::grep {
namespace {

// Ends each group when context lines are shown.
constexpr std::string_view GROUP_END = "---";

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
#if defined(__SSE2__)
    // Up to 255 blocks of 16 bytes add into 16 byte-wide counters before they are summed.
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    std::size_t i = 0;
    while (i + 16 <= size) {
        __m128i lanes = zero;
        for (int k = 0; k < 255 && i + 16 <= size; ++k, i += 16) {
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), newline));
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, zero));
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &sums, sizeof halves);
    std::size_t count = static_cast<std::size_t>(halves[0] + halves[1]);
    for (; i < size; ++i) count += data[i] == '\n';
    return count;
#else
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
#endif
}

// The literal lines are first looked for by, or none.
Literal first_literal(const Query& query) {
    Literal literal = required_literal(query.pattern);
    if (query.case_insensitive && !folds_within_ascii(literal.text)) literal = Literal{};
    // A one-byte literal is found on nearly every line; RE2 skips ahead as well.
    if (literal.text.size() < 2 && !literal.whole) literal = Literal{};
    return literal;
}

// For a pattern without a literal to look for, when lines may be searched many at
// once; shared by the threads of one search.
std::shared_ptr<const Prefilter> prefilter_for(const Query& query, const Tuning& tuning) {
    if (!tuning.prefilter || !region_search_is_exact(query.pattern) || !first_literal(query).text.empty()) return nullptr;
    return Prefilter::compile(query.pattern, query.case_insensitive);
}

// The compiled forms one thread uses: an RE2 object may be shared, but its cache
// sits behind a lock that all threads would then contend for.
struct Matcher {
    RE2 line;
    std::unique_ptr<RE2> region;
    Literal literal;
    LiteralFinder finder{"", false};
    std::optional<Prefilter::Scanner> prefilter;

    Matcher(const Query& query, const Prefilter* shared) : line(query.pattern, options(query.case_insensitive)) {
        if (!line.ok()) return;
        literal = first_literal(query);
        finder = LiteralFinder(literal.text, query.case_insensitive);
        if (literal.text.empty() && shared) prefilter.emplace(*shared);
        if (literal.text.empty() && region_search_is_exact(query.pattern)) {
            region = std::make_unique<RE2>("(?m)" + query.pattern, options(query.case_insensitive));
            if (!region->ok()) region.reset();
        }
    }
};

struct FileHits {
    std::uint64_t count = 0;
    std::uint64_t groups = 0;
    std::vector<std::string> lines;
    std::vector<std::size_t> group_ends;  // index into lines past each group
    std::size_t bytes = 0;                // of lines, a line feed each
};

// Searches files one at a time for one thread, reusing its reader's buffer.
class FileSearcher {
public:
    FileSearcher(const Query& query, const Tuning& tuning, const Prefilter* prefilter)
        : query_(query), matcher_(query, prefilter), reader_(tuning.piece_size, tuning.max_line) {}

    // nullopt: the file adds nothing (see PieceReader::Step::skip), or given up
    // because `stop` was set. Without `gather` only the matches are counted: the
    // answer is past its bound already, so none of this file's lines could be shown.
    // `folder_next`: the next file searched is in the same folder.
    std::optional<FileHits> search(const std::string& path, const std::atomic<bool>* stop, bool gather = true,
                                   bool folder_next = false) {
        if (!reader_.open(path, folder_next)) return std::nullopt;
        struct CloseAtEnd {
            PieceReader& reader;
            ~CloseAtEnd() { reader.close(); }
        } close_at_end{reader_};

        path_ = &path;
        shown_.reset();
        hits_ = FileHits{};
        gathered_ = gather ? 0 : MAX_ANSWER_BYTES + 1;
        count_pos_ = 0;
        lines_before_ = 0;
        View view{};
        while (true) {
            if (stop && stop->load(std::memory_order_relaxed)) return std::nullopt;
            switch (reader_.next(view)) {
                case PieceReader::Step::end:
                    if (gather) hits_.bytes = gathered_;
                    return std::move(hits_);
                case PieceReader::Step::skip:
                    return std::nullopt;
                case PieceReader::Step::lines:
                    break;
            }
            search_region(view);
            if (reader_.gave_up()) return std::nullopt;
            count_lines_up_to(view, view.size);
        }
    }

private:
    // Line numbers are only needed for shown matches: newlines are counted in bulk
    // up to a match, or up to the end of the lines in memory before they are dropped.
    void count_lines_up_to(const View& view, std::size_t index) {
        if (hits_.groups >= query_.limit || room() == 0) return;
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
        } else if (matcher_.prefilter && std::memchr(v.data, '\r', v.size) == nullptr && prefiltered(v, p)) {
            // Every line is decided.
        } else if (matcher_.region && std::memchr(v.data, '\r', v.size) == nullptr) {
            // "$" in multi-line mode stops only before "\n", so "\r\n" lines are not
            // searched this way.
            re2::StringPiece text(v.data, v.size);
            re2::StringPiece found;
            // An empty hit at the very end is a line's only when the last line has no "\n".
            const bool open_last_line = v.size > 0 && v.data[v.size - 1] != '\n';
            while (p < v.size) {
                if (!matcher_.region->Match(text, p, v.size, RE2::UNANCHORED, &found, 1)) break;
                std::size_t at = static_cast<std::size_t>(found.data() - v.data);
                if (at == v.size && !open_last_line) break;  // after the last "\n": no line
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

    // Lines the prefilter finds a place in go to RE2; "$" stops only before "\n" here
    // too, so "\r\n" lines are not searched this way. False when the scan failed, with
    // `p` at the first line not yet decided.
    bool prefiltered(const View& v, std::size_t& p) {
        // A pattern such as "[a-z]+" may end at every byte of a line: after this many
        // places in a line already decided, the scan starts again after it.
        constexpr std::size_t MOST_PLACES_IN_A_DECIDED_LINE = 64;
        std::size_t resume = 0;
        std::size_t repeats = 0;
        bool restart = false;
        auto at = [&](std::size_t end) {
            const std::size_t last = resume + end - 1;  // the last byte of the place
            if (last < p) {
                restart = ++repeats > MOST_PLACES_IN_A_DECIDED_LINE;
                return !restart;
            }
            repeats = 0;
            std::size_t start = line_start(v, p, last);
            std::size_t line_end_at = line_end(v, last);
            if (line_matches(v, start, line_end_at)) on_match(v, start, line_end_at);
            p = line_end_at + 1;
            return true;
        };
        while (p < v.size) {
            resume = p;
            repeats = 0;
            restart = false;
            if (!matcher_.prefilter->scan(v.data + resume, v.size - resume, at)) return false;
            if (!restart) break;
        }
        p = v.size;
        return true;
    }

    void on_match(const View& v, std::size_t start, std::size_t end) {
        ++hits_.count;
        if (hits_.groups >= query_.limit) return;
        count_lines_up_to(v, start);
        ++hits_.groups;
        gather_group(v, start, end);
        hits_.group_ends.push_back(hits_.lines.size());
    }

    // Bytes of this file's groups that may still be gathered: past the answer's bound
    // nothing of them could be shown, so no more is read or kept. One byte more than
    // the bound, so that the answer is known to pass it.
    std::size_t room() const { return gathered_ > MAX_ANSWER_BYTES ? 0 : MAX_ANSWER_BYTES + 1 - gathered_; }

    // Adds a line with as much of `text` as there is room for.
    void add_line(std::uint64_t number, char mark, std::string_view text) {
        std::string line = fmt::format("{}:{}{} {}", *shown_, number, mark, text.substr(0, room()));
        gathered_ += line.size() + 1;
        hits_.lines.push_back(std::move(line));
    }

    // A line of context from `from` up to the "\n" at `newline`, read no further than
    // there is room for.
    void add_context_line(std::uint64_t number, std::uint64_t from, std::uint64_t newline) {
        const std::uint64_t cut = std::min<std::uint64_t>(newline, from + room() + 1);
        std::string text = cut == newline ? text_between(from, newline) : reader_.bytes_between(from, cut);
        add_line(number, ':', text);
    }

    void gather_group(const View& v, std::size_t start, std::size_t end) {
        if (room() == 0) return;
        std::uint64_t number = lines_before_ + 1;
        if (!shown_) shown_ = local::shown_path(*path_, *query_.project_path);
        const std::uint64_t context = query_.context;

        // The lines before are read from the first on, so that what is kept of them,
        // when room runs out, is what the answer shows first.
        const std::uint64_t before = std::min(context, number - 1);
        std::uint64_t from = 0;  // start of the first line before
        if (before < number - 1) {
            from = v.offset + start;
            for (std::uint64_t k = 0; k < before; ++k) {
                auto previous = reader_.previous_newline(from - 1);
                from = previous ? *previous + 1 : 0;
            }
        }
        for (std::uint64_t k = 0; k < before && room() > 0; ++k) {
            auto next = reader_.next_newline(from);
            if (!next.newline) return;  // the file has changed since: gave_up() says so
            add_context_line(number - before + k, from, *next.newline);
            from = *next.newline + 1;
        }
        if (room() == 0) return;
        add_line(number, '>', line_text(v, start, end));
        if (end < v.size) {
            from = v.offset + end + 1;
            for (std::uint64_t k = 1; k <= context && room() > 0; ++k) {
                auto next = reader_.next_newline(from);
                if (!next.newline) {
                    // The last line has no "\n" and keeps a "\r" at its end.
                    if (next.end > from) {
                        std::uint64_t cut = std::min<std::uint64_t>(next.end, from + room() + 1);
                        add_line(number + k, ':', reader_.bytes_between(from, cut));
                    }
                    break;
                }
                add_context_line(number + k, from, *next.newline);
                from = *next.newline + 1;
            }
        }
        if (context > 0 && room() > 0) {
            gathered_ += GROUP_END.size() + 1;
            hits_.lines.emplace_back(GROUP_END);
        }
    }

    // A line ended by the "\n" at `newline`, without a "\r" before it.
    std::string text_between(std::uint64_t from, std::uint64_t newline) {
        std::string text = reader_.bytes_between(from, newline);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }

    const Query& query_;
    Matcher matcher_;
    PieceReader reader_;

    // The file being searched.
    const std::string* path_ = nullptr;
    std::optional<std::string> shown_;
    FileHits hits_;
    std::size_t gathered_ = 0;        // bytes of hits_.lines, a line feed each
    std::uint64_t count_pos_ = 0;     // file offset up to which newlines are counted
    std::uint64_t lines_before_ = 0;  // newlines before count_pos_
};

// One thread per CPU this process may run on, which taskset or a container's cpuset
// may make fewer than the machine has: threads past them only take turns on the same
// CPUs and wait on each other's locks.
std::size_t pool_size(const Tuning& tuning) {
    if (tuning.threads > 0) return tuning.threads;
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed)));
    }
    // A machine with more CPUs than the set holds.
    return std::max(1u, std::thread::hardware_concurrency());
}

bool same_folder(std::string_view a, std::string_view b) {
    const std::size_t slash = a.rfind('/');
    return slash != std::string_view::npos && b.size() > slash && b.compare(0, slash + 1, a.substr(0, slash + 1)) == 0 &&
           b.find('/', slash + 1) == std::string_view::npos;
}

// Adds one file's hits to the answer, as many groups as the limit leaves room for;
// their lines only while the answer is within its bound.
void merge(Result& result, std::uint64_t& shown, std::uint64_t limit, FileHits& hits) {
    result.count += hits.count;
    std::size_t from = 0;
    for (std::size_t end : hits.group_ends) {
        if (shown >= limit) break;
        for (std::size_t i = from; i < end && result.bytes <= MAX_ANSWER_BYTES; ++i) {
            result.bytes += hits.lines[i].size() + (result.lines.empty() ? 0 : 1);
            result.lines.push_back(std::move(hits.lines[i]));
        }
        from = end;
        ++shown;
    }
}

// The walk runs on the calling thread and hands files to the pool in batches of
// consecutive walk positions; each searched file waits in a window slot until
// every file before it is merged. The calling thread searches too: when the window
// is full and batches wait, and once the walk is done.
class ParallelSearch {
public:
    ParallelSearch(const Query& query, const Tuning& tuning) : query_(query), tuning_(tuning) {}

    Result run(const glob::CompiledPattern& files) {
        WorkerPool pool(pool_size(tuning_), [this] { work(); }, [this] { cancel(); }, tuning_.before_thread_start);
        // Alone, the walk would list folders itself as before.
        glob::FolderPrefetch* prefetch = pool.size() > 0 ? &prefetch_ : nullptr;

        Batch pending;
        std::size_t target = 1;  // small first batches, so a small tree still spreads out
        glob::walk(files, [&](const glob::Match& match) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            if (match.kind != glob::EntryKind::regular) return true;
            pending.paths.push_back(match.path);
            if (pending.paths.size() < target) return true;
            target = std::min(target * 2, max_batch_);
            return hand_over(pending);
        }, {}, prefetch);
        if (!pending.paths.empty()) hand_over(pending);
        {
            std::unique_lock lock(mutex_);
            walk_done_ = true;
            work_ready_.notify_all();
            while (!stop_.load() && !jobs_.empty()) search_next_batch(lock, own_searcher());
        }
        pool.join();
        return std::move(result_);
    }

private:
    // Consecutive files handed over together, so threads are woken and the lock is
    // taken once per batch rather than once per file.
    static constexpr std::size_t MAX_BATCH = 64;

    struct Batch {
        std::uint64_t first = 0;  // walk position of paths[0]
        std::vector<std::string> paths;
    };

    // Returns false once the search is to stop; `batch` then starts after it.
    bool hand_over(Batch& batch) {
        std::unique_lock lock(mutex_);
        std::uint64_t end = batch.first + batch.paths.size();
        while (!stop_.load() && (end - merged_ > window_ || waiting_bytes_ > tuning_.waiting_bytes)) {
            // Rather than wait, the walker searches the oldest batch waiting: the pool
            // may be smaller than asked, or empty when no thread could be started.
            if (!jobs_.empty()) {
                search_next_batch(lock, own_searcher());
                continue;
            }
            walker_waiting_ = true;
            room_ready_.wait(lock);
            walker_waiting_ = false;
        }
        if (stop_.load()) return false;
        jobs_.push_back(std::move(batch));
        batch = Batch{end, {}};
        if (idle_workers_ > 0) work_ready_.notify_one();
        return true;
    }

    // Folders to list come first: the walk hands out the files, and it is the one
    // thread the others may wait for.
    void work() {
        FileSearcher searcher(query_, tuning_, prefilter_.get());
        std::unique_lock lock(mutex_);
        while (true) {
            if (prefetch_.has_work()) {
                lock.unlock();
                prefetch_.list_one();
                lock.lock();
                continue;
            }
            ++idle_workers_;
            work_ready_.wait(lock, [&] { return !jobs_.empty() || walk_done_ || stop_.load() || prefetch_.has_work(); });
            --idle_workers_;
            if (stop_.load()) return;
            if (prefetch_.has_work()) continue;
            if (jobs_.empty()) return;
            search_next_batch(lock, searcher);
        }
    }

    // Called by the prefetch, holding none of its locks, after it has made has_work()
    // true. A thread going to sleep counts itself idle before it looks at has_work(),
    // both in one order for all threads, so either it sees the work or this sees it.
    void wake_for_listing() {
        if (idle_workers_.load() == 0) return;
        std::lock_guard lock(mutex_);
        work_ready_.notify_one();
    }

    // Called with the lock held and a batch waiting: searches the oldest batch with
    // the lock released and merges what it can; returns with the lock held.
    void search_next_batch(std::unique_lock<std::mutex>& lock, FileSearcher& searcher) {
        Batch batch = std::move(jobs_.front());
        jobs_.pop_front();
        if (jobs_.empty() && batch.paths.size() > 1 && idle_workers_.load() > 0) {
            // The last batch waiting while threads sit idle: its second half is left for
            // one of them, so that they share the files at the end of the walk.
            const std::size_t half = batch.paths.size() / 2;
            Batch rest{batch.first + half, {}};
            rest.paths.assign(std::make_move_iterator(batch.paths.begin() + static_cast<std::ptrdiff_t>(half)),
                              std::make_move_iterator(batch.paths.end()));
            batch.paths.resize(half);
            jobs_.push_back(std::move(rest));
            work_ready_.notify_one();
        }
        lock.unlock();
        std::vector<std::optional<FileHits>> hits;
        hits.reserve(batch.paths.size());
        for (std::size_t i = 0; i < batch.paths.size(); ++i) {
            if (stop_.load(std::memory_order_relaxed)) break;  // past the limit
            const std::string& path = batch.paths[i];
            if (tuning_.before_file) tuning_.before_file(path);
            const bool folder_next = i + 1 < batch.paths.size() && same_folder(path, batch.paths[i + 1]);
            hits.push_back(searcher.search(path, &stop_, !answer_full_.load(std::memory_order_relaxed), folder_next));
        }
        lock.lock();
        if (stop_.load()) return;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (hits[i]) waiting_bytes_ += hits[i]->bytes;
            done_[(batch.first + i) % window_].emplace(std::move(hits[i]));
        }
        merge_ready();
        if (walker_waiting_) room_ready_.notify_one();
    }

    // The calling thread's own searcher, made the first time it searches.
    FileSearcher& own_searcher() {
        if (!own_searcher_) own_searcher_.emplace(query_, tuning_, prefilter_.get());
        return *own_searcher_;
    }

    // Under the lock: takes in every file whose predecessors are all merged.
    void merge_ready() {
        auto* slot = &done_[merged_ % window_];
        while (slot->has_value()) {
            if (**slot) {
                waiting_bytes_ -= (**slot)->bytes;
                merge(result_, shown_, query_.limit, ***slot);
                if (result_.bytes > MAX_ANSWER_BYTES) answer_full_.store(true, std::memory_order_relaxed);
            }
            slot->reset();
            ++merged_;
            if (shown_ >= query_.limit) {
                stop_.store(true);
                prefetch_.stop();
                work_ready_.notify_all();
                room_ready_.notify_all();
                return;
            }
            slot = &done_[merged_ % window_];
        }
    }

    // Every thread stops soon: the limit is reached, or a thread failed.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        prefetch_.stop();
        work_ready_.notify_all();
        room_ready_.notify_all();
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
    std::atomic<std::size_t> idle_workers_{0};
    bool walker_waiting_ = false;
    std::uint64_t merged_ = 0;  // files before this walk position are in the result
    std::uint64_t shown_ = 0;
    Result result_;
    // Searched files waiting for those before them, by walk position modulo the
    // window: empty while not searched yet; holding nullopt for a skipped file.
    const std::uint64_t window_ = std::max<std::uint64_t>(tuning_.window, 1);
    const std::size_t max_batch_ = static_cast<std::size_t>(std::min<std::uint64_t>(MAX_BATCH, window_));
    std::vector<std::optional<std::optional<FileHits>>> done_ = decltype(done_)(window_);
    // Bytes of lines found in files searched and not merged yet.
    std::size_t waiting_bytes_ = 0;
    // The answer has passed its bound: files searched from now on, all after those
    // merged, count their matches and gather no lines.
    std::atomic<bool> answer_full_{false};
    std::optional<FileSearcher> own_searcher_;
    std::shared_ptr<const Prefilter> prefilter_ = prefilter_for(query_, tuning_);
    glob::FolderPrefetch prefetch_{[this] { wake_for_listing(); }};
};

}  // namespace

std::optional<std::string> pattern_error(const Query& query) {
    RE2 re(query.pattern, options(query.case_insensitive));
    if (re.ok()) return std::nullopt;
    return re.error();
}

Result search_file(const Query& query, const std::string& path, const Tuning& tuning) {
    Result result;
    auto prefilter = prefilter_for(query, tuning);
    FileSearcher searcher(query, tuning, prefilter.get());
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
