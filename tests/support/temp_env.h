#pragma once
// A temporary folder for one test, with HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// TMPDIR pointed inside it, restored when the fixture ends.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nokrem::test {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path tmp() const { return root_ / "tmp"; }

    // Sets (or with nullopt unsets) a variable until the fixture ends.
    void set_env(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `content` to `path`, making parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// The permission bits of `path` (setuid, setgid and sticky included); 0 when it
// cannot be looked at.
unsigned file_mode(const std::filesystem::path& path);

}  // namespace nokrem::test
