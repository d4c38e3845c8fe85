/*
 * Gives a test its own folder tree and environment, and undoes both at the end. Every variable
 * goes through set_env(), which keeps the value from before the first change, so the destructor
 * can restore the constructor's four and the test's own in one loop. The free functions below read
 * and write whole files and look up modes.
 */
#include "support/temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include "platform/environment.h"

namespace nokrem::test {

TempEnv::TempEnv() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nokrem-test-XXXXXX").string();
    // mkdtemp() replaces the X's in the string itself, so `pattern` then holds the real folder
    // name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (auto dir : {home(), data(), config(), tmp()}) std::filesystem::create_directories(dir);
    set_env("HOME", home().string());
    set_env("XDG_DATA_HOME", data().string());
    set_env("XDG_CONFIG_HOME", config().string());
    set_env("TMPDIR", tmp().string());
}

TempEnv::~TempEnv() {
    for (const auto& [name, value] : saved_) platform::set_environment_variable(name, value);
    std::error_code ignored;
    // A test may have taken rights away from the root, which would block the removal. Errors are
    // ignored, as a destructor must not throw.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
}

void TempEnv::set_env(const std::string& name, const std::optional<std::string>& value) {
    // Only the first call saves: setting a variable twice must still restore the value from before
    // the fixture. nullopt records that it was unset.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    platform::set_environment_variable(name, value);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so callers can poll for one that is
    // yet to appear.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat st {};
    // stat() follows symbolic links, so the mode is that of the target.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace nokrem::test
