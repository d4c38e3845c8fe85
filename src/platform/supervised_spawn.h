#pragma once
// Starting a child whose whole process group ends when this program dies.
//
// Used by the process layer for the commands it waits for; not a public interface.

#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/process.h"

namespace nokrem::platform {

// Starts `options.argv` under a small supervisor process that leads a new session
// and process group, with stdin from /dev/null and stdout/stderr on `out_fd` and
// `err_fd`. The supervisor exits with the command's exit code (128 + the signal
// number when a signal ended it) and, when this program dies in any way, kills its
// whole group. Returns the supervisor's pid, which the caller reaps.
std::expected<pid_t, std::string> spawn_supervised(const SpawnOptions& options, int out_fd, int err_fd);

// Whether `options` can be handed to exec at all: a program is named and no argument
// or folder holds a NUL byte, which exec would cut the text at.
bool can_exec(const SpawnOptions& options);

// The null-terminated pointer array exec wants, over `texts` (which must outlive it).
std::vector<char*> as_pointers(std::vector<std::string>& texts);

}  // namespace nokrem::platform
