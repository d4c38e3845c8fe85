/*
 * Switches the process locale for the life of a LocaleScope, compiling the locale first when the
 * system lacks it. The constructor probes with system_has(), falls back to compile_locale(),
 * points LOCPATH at the result and then calls setlocale(). The destructor returns to "C" and puts
 * LOCPATH back if it was changed.
 */
#include "support/locale_scope.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <unistd.h>

namespace nokrem::test {
namespace {

namespace fs = std::filesystem;

bool system_has(const std::string& name) {
    // Loading a separate locale object answers the question without touching the process's current
    // locale.
    locale_t found = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!found) return false;
    freelocale(found);
    return true;
}

// Compiles "ll_CC.UTF-8" into `folder` unless an earlier run did. Test programs run side
// by side, so the work is done under a lock and appears in one rename.
void compile_locale(const fs::path& folder, const std::string& name) {
    const fs::path target = folder / name;
    fs::create_directories(folder);
    // Closing this descriptor also drops the lock. O_CLOEXEC keeps the localedef child from
    // inheriting it.
    const int lock = ::open((folder / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + folder.string());
    // Checked under the lock, so a program that waited for another's compile finds the result and
    // skips its own.
    if (!fs::exists(target / "LC_CTYPE")) {
        const fs::path partial = folder / (".partial-" + name);
        // An interrupted run may have left a half-written folder under this name.
        fs::remove_all(partial);
        // "de_DE.UTF-8" gives the source name "de_DE"; the character set goes to localedef
        // separately.
        const std::string source = name.substr(0, name.find('.'));
        const std::string command =
            "localedef -i '" + source + "' -f UTF-8 '" + partial.string() + "' >/dev/null 2>&1";
        std::system(command.c_str());  // exits 1 on mere warnings; the files decide
        if (fs::exists(partial / "LC_CTYPE")) fs::rename(partial, target);
    }
    ::close(lock);
    if (!fs::exists(target / "LC_CTYPE")) throw std::runtime_error("localedef could not compile " + name);
}

}  // namespace

LocaleScope::LocaleScope(const std::string& name) {
    if (name != "C" && !system_has(name)) {
        const fs::path folder = NOKREM_TEST_LOCALE_DIR;
        compile_locale(folder, name);
        // LOCPATH must be set before setlocale() below, which looks there for the compiled files.
        if (const char* old = std::getenv("LOCPATH")) saved_locpath_ = old;
        ::setenv("LOCPATH", folder.c_str(), 1);
        set_locpath_ = true;
    }
    if (!std::setlocale(LC_ALL, name.c_str())) throw std::runtime_error("cannot switch to the locale " + name);
}

LocaleScope::~LocaleScope() {
    std::setlocale(LC_ALL, "C");
    if (!set_locpath_) return;
    if (saved_locpath_)
        ::setenv("LOCPATH", saved_locpath_->c_str(), 1);
    else
        ::unsetenv("LOCPATH");
}

}  // namespace nokrem::test
