#pragma once
// Reading files whose size may not tell what they hold. Kernel files (under /proc
// and /sys) report a size of 0 whatever they hold, and some never end in practice:
// a process's page map runs to hundreds of GB. Every reader of files the user or the
// model may name (the file tools, the project's rules, skills, configuration files)
// reads a file whose size reads 0 no further than UNSIZED_FILE_CAP, so no path can
// make a call endless or hold the program's memory. Any thread.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "platform/unique_fd.h"

namespace nokrem::platform {

// The most that is read of a file whose size reads 0: the size limit of read_file,
// far above what a kernel file holding text (a process's maps, its status) reaches.
inline constexpr std::uint64_t UNSIZED_FILE_CAP = std::uint64_t{10} << 20;

struct OpenedFile {
    UniqueFd fd;
    struct stat info;  // of the descriptor: the file that was opened, whatever the path names now
};

// Opens for reading without waiting (a pipe without a writer opens at once) and
// without making a terminal the controlling one; the error is errno. The caller
// decides what it reads of the kind it finds.
std::expected<OpenedFile, int> open_for_reading(const std::string& path);
// The same for `name` in the folder open as `folder` (AT_FDCWD: the current folder).
std::expected<OpenedFile, int> open_for_reading_at(int folder, const char* name);

// Why a file of this mode cannot be read or written as a file when it is a device, a
// pipe or a socket ("Not a regular file (named pipe)"); nothing for anything else.
std::optional<std::string> special_mode_error(mode_t mode);
// The same for what `path` names (links followed); nothing for a regular file, a
// folder (the operating system says what is wrong with that) or a missing path.
std::optional<std::string> special_file_error(const std::string& path);

struct ReadFailure {
    // The operating system's text, special_file_error's refusal, or the cap's.
    std::string text;
    // More bytes than the limit allows: `read` of them were read before it stopped.
    bool too_large = false;
    std::uint64_t read = 0;
};

// The whole content of a regular file (a folder fails with the system's "Is a
// directory"; a device, pipe or socket is refused with special_file_error's text
// before it is opened). At most `limit` bytes, and of a file whose size reads 0 at
// most UNSIZED_FILE_CAP, are taken: one more byte fails the read as too large.
std::expected<std::string, ReadFailure> read_whole_file(
    const std::string& path, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// The last `window` bytes of a regular file (all of it when it is shorter), as far as
// its size at opening reaches; bytes written after that are not waited for. Fails as
// read_whole_file does for a path that is missing, unreadable or not a regular file.
std::expected<std::string, ReadFailure> read_file_end(const std::string& path, std::uint64_t window);

}  // namespace nokrem::platform
