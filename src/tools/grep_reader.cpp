#include "tools/grep_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_reading.h"
#include "util/text.h"

namespace nokrem::tools::grep {
namespace {

// Context lines outside the lines in memory are read back in steps of this size.
constexpr std::size_t CONTEXT_STEP = 64 * 1024;
// The smallest piece: context and line handling need room for a few bytes.
constexpr std::size_t MIN_PIECE_SIZE = 16;
// A file's first read: its start tells most files that are no text (programs,
// libraries, compressed files, pictures) from the rest, and such a file is skipped
// before more of it is read. Files up to this size are read in one go as before.
constexpr std::size_t PROBE_SIZE = 64 * 1024;

// False when `bytes`, the start of a file, cannot begin UTF-8 text; a character cut
// at the end is left for the rest of the file to complete.
bool may_start_text(std::string_view bytes) {
    std::size_t cut = bytes.size();
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(bytes[cut - 1]) & 0xC0) == 0x80; ++k) --cut;
    if (cut > 0 && static_cast<unsigned char>(bytes[cut - 1]) >= 0xC0) --cut;
    return util::is_valid_utf8(bytes.substr(0, cut));
}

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

// Room for a line longer than the piece is given to one reader at a time, in the
// whole process: however many threads and searches meet long lines at once, they
// hold one long line's room between them beside their pieces. The holder waits for
// nothing else while it holds it, so the others wait for it only as long as one
// file takes.
std::mutex& long_line_room() {
    static std::mutex room;
    return room;
}

}  // namespace

// A long line's room comes straight from the kernel and goes back to it. It is
// mapped at its full size and costs only the pages the line fills; freed to malloc
// it would stay in the arena of the thread that took it, one arena per thread, and
// the process would keep a long line's worth for every thread that ever met one. A
// piece is taken once per thread and comes from the heap as usual.
PieceReader::Room::Room(std::size_t size, bool from_kernel) : size_(size), mapped_(from_kernel) {
    if (!mapped_) {
        data_ = new char[size];
        return;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(data);
}

PieceReader::Room::Room(Room&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(other.mapped_) {}

PieceReader::Room& PieceReader::Room::operator=(Room&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = other.mapped_;
    }
    return *this;
}

PieceReader::Room::~Room() { release(); }

void PieceReader::Room::release() {
    if (data_ == nullptr) return;
    if (mapped_) ::munmap(data_, size_);
    else delete[] data_;
    data_ = nullptr;
}

PieceReader::PieceReader(std::size_t piece_size, std::size_t max_line)
    : piece_(std::max(piece_size, MIN_PIECE_SIZE)),
      max_line_(std::max(max_line, piece_)),
      buffer_(piece_, false) {}

bool PieceReader::open(const std::string& path, bool folder_next) {
    close();
    // Files of one folder come one after another: the folder is looked up once and
    // each file opened in it, which spares the kernel the walk along the whole path.
    // A file alone in its folder is opened by its path: looking the folder up, and
    // closing it again, would cost more than the walk it spares.
    const std::size_t slash = path.rfind('/');
    int in = AT_FDCWD;
    const char* name = path.c_str();
    if (slash != std::string::npos) {
        const std::string_view folder(path.data(), slash == 0 ? 1 : slash);
        bool known = folder_.valid() && folder == folder_path_;
        if (!known && folder_next) {
            folder_path_ = folder;
            folder_ = platform::UniqueFd(::open(folder_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            known = folder_.valid();
        }
        if (known) {
            in = folder_.get();
            name = path.c_str() + slash + 1;
        }
    }
    // The walk hands over regular files only, but one may be swapped for a pipe or a
    // device meanwhile: the open never waits, and only a regular file is read.
    auto opened = platform::open_for_reading_at(in, name);
    if (!opened || !S_ISREG(opened->info.st_mode)) return false;
    fd_ = std::move(opened->fd);
    size_ = static_cast<std::uint64_t>(opened->info.st_size);
    eof_ = false;
    gave_up_ = false;
    step_.clear();
    step_offset_ = 0;
    length_ = 0;
    region_ = 0;
    offset_ = 0;
    return true;
}

void PieceReader::close() {
    fd_.reset();
    // The room a long line took is given back with its file.
    if (buffer_.size() > piece_) {
        buffer_ = Room(piece_, false);
    }
    if (long_line_.owns_lock()) long_line_.unlock();
}

void PieceReader::resize_buffer(std::size_t capacity) {
    if (capacity > piece_ && !long_line_.owns_lock()) long_line_ = std::unique_lock(long_line_room());
    Room resized(capacity, capacity > piece_);
    std::memcpy(resized.get(), buffer_.get(), length_);
    buffer_ = std::move(resized);
    if (capacity <= piece_ && long_line_.owns_lock()) long_line_.unlock();
}

bool PieceReader::fill() {
    // The size at opening ends the file, which spares most files a last read that
    // finds nothing. A size of 0 may be a kernel file whose size is not known: it is
    // read to its end, but not past the cap, as some of those never end.
    while (length_ < buffer_.size() && !eof_) {
        const std::uint64_t done = offset_ + length_;
        if (size_ > 0 && done >= size_) {
            eof_ = true;
            break;
        }
        std::size_t want = buffer_.size() - length_;
        if (size_ > 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - done));
        const bool probe = done == 0 && want > PROBE_SIZE;
        if (probe) want = PROBE_SIZE;
        const ssize_t n = ::read(fd_.get(), buffer_.get() + length_, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) eof_ = true;
        length_ += static_cast<std::size_t>(n);
        if (probe && n > 0) {
            if (!may_start_text(std::string_view(buffer_.get(), length_))) return false;
            // Text, then, as far as can be told: the rest is read in large steps.
            if (size_ > piece_) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        if (size_ == 0 && offset_ + length_ > platform::UNSIZED_FILE_CAP) return false;
    }
    return true;
}

PieceReader::Step PieceReader::next(View& view) {
    // The lines handed out last are done with; a line's start after them moves up.
    std::memmove(buffer_.get(), buffer_.get() + region_, length_ - region_);
    length_ -= region_;
    offset_ += region_;
    region_ = 0;
    if (buffer_.size() > piece_ && length_ <= piece_) resize_buffer(piece_);

    std::size_t scanned = 0;  // bytes at the front known to hold no "\n"
    while (true) {
        if (!fill()) return Step::skip;
        if (length_ == 0) return Step::end;
        const char* data = buffer_.get();
        const auto* newline = static_cast<const char*>(::memrchr(data + scanned, '\n', length_ - scanned));
        std::size_t end = length_;
        if (newline == nullptr) {
            // The buffer holds one line's start, or the file's last line.
            if (length_ > max_line_) return Step::skip;
            if (!eof_) {
                scanned = length_;
                // Room for the longest line and its "\n" at once: the kernel backs
                // only the pages the line fills. A file that does not know its size
                // never needs more than its cap.
                std::size_t most = max_line_ + 1;
                if (size_ == 0) most = std::min<std::size_t>(most, platform::UNSIZED_FILE_CAP + 1);
                resize_buffer(most);
                continue;
            }
        } else if (!eof_) {
            end = static_cast<std::size_t>(newline - data) + 1;
        }
        if (!util::is_valid_utf8(std::string_view(data, end))) return Step::skip;
        region_ = end;
        view = current();
        return Step::lines;
    }
}

std::string PieceReader::bytes_between(std::uint64_t from, std::uint64_t to) {
    const View v = current();
    if (from >= v.offset && to <= v.offset + v.size) {
        return std::string(v.data + (from - v.offset), static_cast<std::size_t>(to - from));
    }
    if (to - from > max_line_) {
        gave_up_ = true;
        return {};
    }
    std::string out(static_cast<std::size_t>(to - from), '\0');
    auto got = read_at(fd_.get(), out.data(), out.size(), from);
    out.resize(got.value_or(0));
    return out;
}

std::optional<std::uint64_t> PieceReader::previous_newline(std::uint64_t before) {
    const View v = current();
    const std::uint64_t origin = before;
    if (before > v.offset) {
        std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(before, v.offset + v.size) - v.offset);
        if (const void* found = ::memrchr(v.data, '\n', span)) {
            return v.offset + static_cast<std::uint64_t>(static_cast<const char*>(found) - v.data);
        }
        before = v.offset;
    }
    while (before > 0) {
        // Every line before the ones in memory was read already and was no longer
        // than max_line: a longer one means the file has changed since.
        if (origin - before > max_line_) {
            gave_up_ = true;
            return std::nullopt;
        }
        // Many lines of context are found in one step read once.
        if (!(step_offset_ < before && before <= step_offset_ + step_.size())) {
            std::uint64_t from = before > CONTEXT_STEP ? before - CONTEXT_STEP : 0;
            step_.resize(static_cast<std::size_t>(before - from));
            auto got = read_at(fd_.get(), step_.data(), step_.size(), from);
            step_offset_ = from;
            if (!got || *got < step_.size()) {
                step_.clear();
                return std::nullopt;
            }
        }
        const std::size_t span = static_cast<std::size_t>(before - step_offset_);
        if (const void* found = ::memrchr(step_.data(), '\n', span)) {
            return step_offset_ + static_cast<std::uint64_t>(static_cast<const char*>(found) - step_.data());
        }
        before = step_offset_;
    }
    return std::nullopt;
}

PieceReader::NextNewline PieceReader::next_newline(std::uint64_t from) {
    const View v = current();
    const std::uint64_t origin = from;
    if (from >= v.offset && from < v.offset + v.size) {
        std::size_t at = static_cast<std::size_t>(from - v.offset);
        if (const void* found = std::memchr(v.data + at, '\n', v.size - at)) {
            return {v.offset + static_cast<std::uint64_t>(static_cast<const char*>(found) - v.data), 0};
        }
        from = v.offset + v.size;
    }
    while (true) {
        // A line past max_line makes the file skipped once the search reaches it.
        if (from - origin > max_line_) {
            gave_up_ = true;
            return {std::nullopt, from};
        }
        if (!(step_offset_ <= from && from < step_offset_ + step_.size())) {
            step_.resize(CONTEXT_STEP);
            auto got = read_at(fd_.get(), step_.data(), step_.size(), from);
            step_.resize(got.value_or(0));
            step_offset_ = from;
            if (step_.empty()) return {std::nullopt, from};
        }
        const std::size_t at = static_cast<std::size_t>(from - step_offset_);
        if (const void* found = std::memchr(step_.data() + at, '\n', step_.size() - at)) {
            return {from + static_cast<std::uint64_t>(static_cast<const char*>(found) - step_.data() - at), 0};
        }
        from = step_offset_ + step_.size();
    }
}

}  // namespace nokrem::tools::grep
