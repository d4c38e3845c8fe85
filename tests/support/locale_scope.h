#pragma once
// Runs part of a test with the whole process in a named UTF-8 locale, the way GTK
// switches the program to the user's locale at start-up ("de_DE.UTF-8" has a decimal
// comma, "tr_TR.UTF-8" lower-cases "I" to a dotless i). The C locale is back when the
// scope ends. A locale the system lacks is compiled once with localedef into a folder
// of the build tree, which LOCPATH then names; later runs reuse it.

#include <optional>
#include <string>

namespace nokrem::test {

class LocaleScope {
public:
    // Throws std::runtime_error when the locale can neither be found nor compiled.
    explicit LocaleScope(const std::string& name);
    ~LocaleScope();
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    bool set_locpath_ = false;
    std::optional<std::string> saved_locpath_;
};

// The locales every locale test runs under, the C locale first.
inline constexpr const char* TEST_LOCALES[] = {"C", "de_DE.UTF-8", "tr_TR.UTF-8"};

}  // namespace nokrem::test
