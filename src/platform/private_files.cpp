#include "platform/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nokrem::platform {
namespace {

// Works on the open descriptor, so a path swapped after the open is never changed.
// A file of another user (a folder shared on purpose) is not ours to tighten.
void keep_to_owner(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
    // A read-only file system keeps its modes; nothing else can be done about it here.
    [[maybe_unused]] const int changed = ::fchmod(fd, st.st_mode & S_IRWXU);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code create_private_dir(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return ec;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    keep_to_owner(fd);
    ::close(fd);
    return {};
}

void create_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    keep_to_owner(fd);
    ::close(fd);
}

void tighten_private(const std::filesystem::path& path) {
    // O_NONBLOCK: a named pipe left in the file's place must not hold up the start.
    // O_NOFOLLOW: a link's target is some other file, not ours to change.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    keep_to_owner(fd);
    ::close(fd);
}

}  // namespace nokrem::platform
