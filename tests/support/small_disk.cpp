/*
 * Makes writes in a folder fail on demand and work again afterwards. The constructor tries the
 * mount once, and mounted_ then decides which way fill(), make_room() and store_error() go.
 * Without the mount, the limit that fill() sets covers the whole process, not just the folder,
 * until make_room() or the destructor lifts it.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nokrem::test {
namespace {

constexpr const char* FILLER_NAME = "filler";

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_)
        std::cerr << "SmallDisk: cannot mount a tmpfs on " << folder_ << " (errno " << errno
                  << "); a file-size limit makes writes fail instead\n";
}

SmallDisk::~SmallDisk() {
    make_room();
    // Lazily: a descriptor some test forgot to close must not keep the mount alive.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
    if (!mounted_) {
        // The default action of SIGXFSZ ends the process; ignored, it lets write() fail with EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // A second fill() would read back the 0 set by the first, so the limit is saved only once.
        if (!limited_) saved_limit_ = limit.rlim_cur;
        // Only the soft limit drops. The hard limit stays, so make_room() can raise it again
        // without privileges.
        limit.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        limited_ = true;
        return;
    }
    const auto filler = folder_ / FILLER_NAME;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(64 * 1024, 'x');
    // Blocks, then single bytes, so that not even a partial page is left over.
    for (std::size_t size : {block.size(), std::size_t{1}})
        while (::write(fd, block.data(), size) > 0) {
        }
    // Taken before close(), which may change errno. It belongs to the last single-byte write, so
    // the test goes on only if the disk is really full.
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
}

void SmallDisk::make_room() {
    if (limited_) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = saved_limit_;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        limited_ = false;
    }
    // A filler that was never written is no error here: remove() just returns false.
    if (mounted_) std::filesystem::remove(folder_ / FILLER_NAME);
}

std::string SmallDisk::store_error() const {
    return mounted_ ? "SQLite error: database or disk is full" : "SQLite error: disk I/O error";
}

}  // namespace nokrem::test
