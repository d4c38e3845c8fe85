#pragma once
// How the grep search reads a file: whole lines at a time, in pieces of bounded
// size, and the bytes of context lines read back by offset. Only bytes read into
// memory are searched, never a mapping of the file, so a file that another program
// shrinks or rewrites meanwhile is searched as it was read and cannot fault the
// process. Memory stays bounded whatever the files: a piece per reader, and room for
// one line up to the longest searched, which the readers of the whole process take
// in turn. One reader per thread, reused file after file.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace nokrem::tools::grep {

// Bytes of a file in memory: `data` holds the file's bytes from `offset` on.
struct View {
    const char* data;
    std::size_t size;
    std::uint64_t offset;
};

class PieceReader {
public:
    // `max_line` is raised to the piece size when below it.
    PieceReader(std::size_t piece_size, std::size_t max_line);

    // Starts on a file; false when it is no regular file that can be opened.
    // `folder_next`: the next file opened is in the same folder.
    bool open(const std::string& path, bool folder_next = false);
    void close();

    enum class Step {
        lines,  // `view` holds the next whole lines
        end,    // the file is read to its end
        skip,   // the file adds nothing: unreadable, not UTF-8, a line longer than
                // `max_line`, or past the cap of a file whose size reads 0
    };
    // The next run of whole lines, valid UTF-8; only the last line of the file may
    // lack its "\n". `view` stays valid until the next call.
    Step next(View& view);

    // Context read-back, by file offset; the lines handed out last are used when they
    // hold the bytes wanted. A line found longer than `max_line` (the file changed
    // since it was read) makes gave_up() true and the answers meaningless.
    std::string bytes_between(std::uint64_t from, std::uint64_t to);
    // The last "\n" before `before`, or nullopt when the line starts the file.
    std::optional<std::uint64_t> previous_newline(std::uint64_t before);
    struct NextNewline {
        std::optional<std::uint64_t> newline;
        std::uint64_t end = 0;  // the end of the file when there is none
    };
    NextNewline next_newline(std::uint64_t from);
    bool gave_up() const { return gave_up_; }

private:
    bool fill();
    void resize_buffer(std::size_t capacity);
    View current() const { return View{buffer_.get(), region_, offset_}; }

    const std::size_t piece_;
    const std::size_t max_line_;

    platform::UniqueFd fd_;
    // The folder of the file opened last, and its path.
    platform::UniqueFd folder_;
    std::string folder_path_;
    std::uint64_t size_ = 0;  // at opening; 0 for a file that does not know its size
    bool eof_ = false;
    bool gave_up_ = false;

    // The buffer; `from_kernel` for a long line's room (see the .cpp).
    class Room {
    public:
        Room(std::size_t size, bool from_kernel);
        Room(Room&& other) noexcept;
        Room& operator=(Room&& other) noexcept;
        ~Room();
        char* get() const { return data_; }
        std::size_t size() const { return size_; }

    private:
        void release();

        char* data_ = nullptr;
        std::size_t size_;
        bool mapped_;
    };

    Room buffer_;
    std::unique_lock<std::mutex> long_line_;  // held while the buffer passes the piece
    // The bytes read last for context outside the buffer, kept for the next line.
    std::string step_;
    std::uint64_t step_offset_ = 0;
    std::size_t length_ = 0;    // bytes read into the buffer
    std::size_t region_ = 0;    // of them, the lines handed out last
    std::uint64_t offset_ = 0;  // file offset of buffer_[0]
};

}  // namespace nokrem::tools::grep
