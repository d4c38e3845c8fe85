/*
 * Lists a folder as text, either one level deep with file sizes or as an indented tree without
 * them. The requested path is resolved and checked to be a folder, then both forms read it through
 * the same sorted reader and gather finished lines in one vector, which is cut to a fixed number
 * when joined. The flat form reports a read error to the caller, while the tree passes over what
 * it cannot read and goes on.
 */
#include "tools/list_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::uint64_t DEFAULT_MAX_DEPTH = 3;
constexpr std::size_t MAX_LINES = 300;
constexpr std::string_view FOLDER_ICON = "\U0001F4C1 ";
constexpr std::string_view FILE_ICON = "\U0001F4C4 ";

struct Entry {
    std::string name;  // shown form (invalid UTF-8 replaced)
    std::string raw;   // as on disk, for walking
    bool is_dir = false;
    // From lstat, so for a symbolic link it is the length of the target path, not the size of the
    // target. Only the flat listing shows it.
    std::uint64_t size = 0;
};

// Units are powers of 1024 and the unit is picked before rounding: 1023 gives "1023 B", 1536 gives
// "1.5 KB", and 1048575 still gives "1024.0 KB".
std::string size_text(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
    if (n < 1073741824) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
    return fmt::format("{:.1f} GB", static_cast<double>(n) / 1073741824.0);
}

// Folders first, then ascending byte order of the shown names.
void sort_entries(std::vector<Entry>& entries) {
    // Two names on disk can become equal once their invalid bytes are replaced; the stable sort
    // leaves such entries in the order they were read.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return a.name < b.name;
    });
}

// Reads a folder's entries; a symbolic link counts as a file even when it points at
// a folder. `strict` turns an unreadable entry into an error instead of skipping it.
std::expected<std::vector<Entry>, std::string> read_entries(const std::string& dir, bool strict, bool& open_failed) {
    std::vector<Entry> entries;
    open_failed = false;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        open_failed = true;
        return std::unexpected(std::string(std::strerror(errno)));
    }
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be cleared before each call.
        errno = 0;
        dirent* d = ::readdir(handle);
        if (!d) {
            if (errno != 0 && strict) {
                // The text is copied before closedir, which may change errno.
                std::string error = std::strerror(errno);
                ::closedir(handle);
                return std::unexpected(error);
            }
            break;
        }
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        Entry entry;
        entry.raw = d->d_name;
        entry.name = util::to_valid_utf8_lossy(entry.raw);
        struct stat info {};
        if (::lstat(local::join_path(dir, entry.raw).c_str(), &info) != 0) {
            if (strict) {
                std::string error = std::strerror(errno);
                ::closedir(handle);
                return std::unexpected(error);
            }
            // An entry can vanish between readdir and lstat; the tree then simply goes without it.
            continue;
        }
        entry.is_dir = S_ISDIR(info.st_mode);
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entries.push_back(std::move(entry));
    }
    ::closedir(handle);
    sort_entries(entries);
    return entries;
}

// Applies to files and folders alike, but only in the tree; the flat listing shows these names
// too.
bool left_out(const std::string& name) {
    return name.starts_with('.') || name == "target" || name == "__pycache__" || name == "node_modules";
}

// Depth counts from 0, so a max_depth of 3 shows four levels and 0 shows just the entries of the
// starting folder. Since links count as files, the recursion cannot loop through one. A folder
// that cannot be opened keeps its own line with nothing below it.
void walk_dir(const std::string& dir, std::uint64_t depth, std::uint64_t max_depth, std::vector<std::string>& lines) {
    if (depth > max_depth) return;
    bool open_failed = false;
    auto entries = read_entries(dir, false, open_failed);
    if (!entries) return;
    std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    for (const Entry& entry : *entries) {
        if (left_out(entry.raw)) continue;
        if (entry.is_dir) {
            lines.push_back(fmt::format("{}{}{}/", indent, FOLDER_ICON, entry.name));
            walk_dir(local::join_path(dir, entry.raw), depth + 1, max_depth, lines);
        } else {
            lines.push_back(fmt::format("{}{}{}", indent, FILE_ICON, entry.name));
        }
    }
}

}  // namespace

ToolOutcome execute_list_dir(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path_arg = util::get_string(input, "path");
    std::string path_text = path_arg ? *path_arg : project_path ? *project_path : std::string(".");
    bool recursive = util::get_bool(input, "recursive").value_or(false);
    std::uint64_t max_depth = util::get_unsigned(input, "max_depth").value_or(DEFAULT_MAX_DEPTH);

    auto resolved = local::anchor_path(platform::expand_tilde_path(path_text), project_path);
    if (!resolved) return resolved;
    struct stat info {};
    // c_str() would end at an embedded NUL and stat would check a shorter path. Unlike lstat on
    // the entries, stat follows links, so the starting path may itself be a link to a folder.
    if (local::has_nul(*resolved) || ::stat(resolved->c_str(), &info) != 0)
        return tool_error("Directory not found: " + path_text);
    if (!S_ISDIR(info.st_mode)) return tool_error("Path is not a directory: " + path_text);

    std::vector<std::string> lines;
    if (recursive) {
        walk_dir(*resolved, 0, max_depth, lines);
    } else {
        bool open_failed = false;
        auto entries = read_entries(*resolved, true, open_failed);
        if (!entries) {
            // Only the flag tells a folder that would not open from an entry that failed later, as
            // both arrive as plain error text.
            return tool_error((open_failed ? "Failed to read directory: " : "Failed to read entry: ") + entries.error());
        }
        for (const Entry& entry : *entries) {
            if (entry.is_dir) lines.push_back(fmt::format("{}{}/", FOLDER_ICON, entry.name));
            else lines.push_back(fmt::format("{}{} ({})", FILE_ICON, entry.name, size_text(entry.size)));
        }
    }
    if (lines.empty()) return std::string("Directory is empty");
    std::size_t shown = std::min(lines.size(), MAX_LINES);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text.push_back('\n');
        text += lines[i];
    }
    if (lines.size() > MAX_LINES) {
        text += fmt::format("\n\n[Showing first {} entries. Use a more specific path or grep to narrow down.]", MAX_LINES);
    }
    return text;
}

}  // namespace nokrem::tools
