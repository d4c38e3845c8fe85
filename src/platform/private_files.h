#pragma once
// Files and folders that only their owner may read: the application's data folder
// and its database hold every conversation and task. Any thread.

#include <filesystem>
#include <system_error>

namespace nokrem::platform {

// Creates `folder` (missing parents with the usual mode) as 0700; an existing
// folder owned by this user loses any group and other access. The error is the
// system's when the folder cannot be created or opened.
std::error_code create_private_dir(const std::filesystem::path& folder);

// Creates `file` empty as 0600 when it is missing; an existing file owned by this
// user loses any group and other access. Best effort: a file that cannot be opened
// is left to whoever opens it next to report.
void create_private_file(const std::filesystem::path& file);

// An existing file or folder owned by this user loses any group and other access;
// a missing one stays missing (a key file must never appear empty), and a symbolic
// link in its place is left alone with what it points to. Best effort, as above.
void tighten_private(const std::filesystem::path& path);

}  // namespace nokrem::platform
