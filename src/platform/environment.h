#pragma once
// The program's environment variables as its child processes see them.
//
// glibc's setenv/unsetenv may move `environ` while another thread reads it, so the
// program changes its environment only here, and a child's environment block is
// copied under the same lock. Any thread may call these functions.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nokrem::platform {

// Sets (or, with nullopt, removes) one variable of the program's environment.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// A copy of the program's environment, "NAME=value" each, with `extra` added or
// replacing variables of the same name.
std::vector<std::string> environment_block(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace nokrem::platform
