/*
 * Changes the process environment and copies it for child processes under one mutex, so a copy
 * never overlaps a change made here.
 */
#include "platform/environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace nokrem::platform {
namespace {

std::mutex& environment_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    std::lock_guard lock(environment_mutex());
    // An empty string still sets the variable, to an empty value; only nullopt removes it.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::vector<std::string> environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    {
        std::lock_guard lock(environment_mutex());
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            // Whole names are compared: an extra PATH drops "PATH=/bin" but keeps "PATHEXT=1".
            bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
            if (!replaced) env.emplace_back(text);
        }
    }
    // Added after the inherited entries, in the order given; a name listed twice in extra yields
    // two entries.
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

}  // namespace nokrem::platform
