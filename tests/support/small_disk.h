#pragma once
// A folder that runs out of room on demand, for tests of what the program does when
// its writes fail for want of space.
//
// Where this process may mount (as root), the folder becomes a small tmpfs of its
// own and fill() writes a filler file until the file system takes no more; SQLite
// then reports "database or disk is full". Where mounting is refused, the same folder
// stays as it is and fill() sets this process's file-size limit to 0 instead (with
// SIGXFSZ ignored): every write that would grow a file fails, which SQLite reports
// as "disk I/O error". Either way the store's writes fail for real; store_error()
// says which text to expect and mounted() which way was taken.
//
// Not thread-safe; fill() and make_room() may be called from any one thread at a time.

#include <cstddef>
#include <filesystem>
#include <string>

namespace nokrem::test {

class SmallDisk {
public:
    explicit SmallDisk(std::filesystem::path folder, std::size_t bytes = 512 * 1024);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    void fill();
    void make_room();
    // "SQLite error: ..." as the store reports a write it could not make here.
    std::string store_error() const;

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    bool limited_ = false;
    unsigned long long saved_limit_ = 0;
};

}  // namespace nokrem::test
