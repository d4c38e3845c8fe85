#pragma once
// Pieces shared by the local file, shell and search tools.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_outcome.h"

namespace nokrem::tools::local {

// The lines of a text: pieces between line feeds, a carriage return just before a
// line feed dropped with it, the text after the last line feed a line only when it
// is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// The mounted folders of a run's project path, as written, each trimmed. Several
// folders arrive joined by commas, and a comma is a legal character of a folder's
// name: from the front, each folder is the longest run of comma-joined pieces that
// names an existing folder ("~" expanded), such as ".../Acme, Ltd" in
// ".../Acme, Ltd,.../other", else the next piece alone; empty pieces are kept.
// Never empty.
std::vector<std::string_view> project_folders(std::string_view project_path);

// The folder the tools work in for a run's project path: the first of its
// project_folders, "~" expanded. Absent when there is no project or that first
// entry is blank.
std::optional<std::string> project_folder(const std::optional<std::string>& project_path);

// A path the system calls would cut short at a NUL byte and so read as another
// path; each tool answers it with its own not-found error.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Joins with one "/" between the parts; an absolute `rest` stands alone.
std::string join_path(std::string_view base, std::string_view rest);

// A tool's path argument anchored the way the file tools do it: absolute paths
// unchanged, else under the project root, else under the current folder
// ("Failed to get current directory: {}" when that cannot be read). No home
// expansion here; callers do that first.
ToolOutcome anchor_path(const std::string& path, const std::optional<std::string>& project_path);

// A path as the model is shown it: the project root removed from its front, by
// whole components, when the path lies under it; otherwise the path whole.
// Invalid UTF-8 becomes U+FFFD.
std::string shown_path(std::string_view path, const std::optional<std::string>& project_path);

// Creates or replaces the whole content of a regular file (never truncating or
// writing to anything else; a device, pipe or socket is refused with
// platform::special_file_error's text).
std::expected<void, std::string> write_file_bytes(const std::string& path, std::string_view content);

// Keeps the first `budget` bytes, cut back to a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t budget);

}  // namespace nokrem::tools::local
