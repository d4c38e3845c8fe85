/*
 * Reads, writes and edits text files on behalf of tool calls. Each operation checks its
 * parameters, resolves the path against the home and project folders, and returns either a text
 * for the caller or an error. Reading gives numbered lines within a size limit and an output
 * budget. Writing and editing copy an existing file to its backup before they replace the content.
 * Editing counts the matches first and changes the file only when the count is unambiguous or
 * replacing all was requested, so counting and replacing must agree on what a match is.
 */
#include "tools/file_tools.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "tools/local_tool_support.h"
#include "util/text.h"

namespace nokrem::tools {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t MAX_READ_BYTES = 10 * 1024 * 1024;
constexpr std::size_t READ_OUTPUT_BUDGET = 40000;

// The size is shown in units of 1048576 bytes, so 15728640 bytes read as "15.0 MB".
std::string too_large_to_read(std::uint64_t size) {
    return fmt::format(
        "File too large to read ({:.1f} MB). Use offset/limit parameters to read in chunks, or use bash to inspect it.",
        static_cast<double>(size) / 1048576.0);
}

// Reads the whole file, at most `limit` bytes, as UTF-8 text.
std::expected<std::string, platform::ReadFailure> read_text(const std::string& path,
                                                            std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) {
    auto bytes = platform::read_whole_file(path, limit);
    if (!bytes) return bytes;
    // Text that is not valid UTF-8 is refused instead of repaired. An edit writes the whole text
    // back, so repaired characters would change parts of the file nobody asked to change.
    if (!util::is_valid_utf8(*bytes)) return std::unexpected(platform::ReadFailure{"stream did not contain valid UTF-8"});
    return bytes;
}

// The backup beside the file under its full name plus ".bak"; a failed copy is not
// worth failing the edit for.
void back_up(const std::string& path) {
    std::error_code ec;
    // Only one generation is kept: each further write or edit replaces the earlier backup. The
    // error code keeps a failed copy from throwing.
    fs::copy_file(path, path + ".bak", fs::copy_options::overwrite_existing, ec);
}

ToolOutcome resolve(const std::string& path, const std::optional<std::string>& project_path) {
    return local::anchor_path(platform::expand_tilde_path(path), project_path);
}

std::string nearest_match_hint(std::string_view old_string, std::string_view content) {
    if (old_string.empty()) return {};
    // Only the first line of the searched text is used, without its line ending and surrounding
    // blanks, so a block that differs in indentation alone can still get a hint.
    std::string_view first = old_string.substr(0, old_string.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::string_view wanted = util::trim(first);
    if (wanted.empty()) return {};
    auto lines = local::split_lines(content);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string_view line = util::trim(lines[k]);
        if (line.find(wanted) != std::string_view::npos || wanted.find(line) != std::string_view::npos) {
            return fmt::format("\n\nNearest match found at line {}:\n  {}", k + 1, line);
        }
    }
    return {};
}

// Non-overlapping occurrences from the start; an empty needle matches at every
// character boundary.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    // One place before each character and one at the end: "ab" gives 3, and an empty text gives 1.
    // replace_text inserts at the same places.
    if (needle.empty()) return util::char_count(text) + 1;
    std::size_t count = 0;
    // The search goes on behind the whole match, so "aa" is found twice in "aaaa", at 0 and 2.
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

std::string replace_text(std::string_view text, std::string_view needle, std::string_view replacement, bool all) {
    std::string out;
    if (needle.empty()) {
        // execute_edit_file gets here only for an empty file, since with an empty needle any other
        // text counts more than one match and is refused without `replace_all`.
        if (!all) return std::string(replacement) + std::string(text);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so nothing is inserted before
            // them. With "-" as replacement, "ab" becomes "-a-b-".
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out += replacement;
            out.push_back(text[i]);
        }
        out += replacement;
        return out;
    }
    std::size_t start = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, start)) {
        out.append(text.substr(start, pos - start));
        out.append(replacement);
        // `start` moves past the match in the original text, and the replacement is never
        // searched. Replacing "a" with "aa" in "aba" therefore ends, with "aabaa".
        start = pos + needle.size();
        if (!all) break;
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

ToolOutcome execute_read_file(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path = util::get_string(input, "path");
    if (!path) return tool_error("Missing 'path' parameter");
    std::uint64_t offset = util::get_unsigned(input, "offset").value_or(0);
    std::uint64_t start = offset >= 1 ? offset - 1 : 0;
    auto limit = util::get_unsigned(input, "limit");

    if ((*path == "~" || path->starts_with("~/")) && !platform::home_dir()) {
        return tool_error("Could not determine home directory");
    }
    auto resolved = resolve(*path, project_path);
    if (!resolved) return resolved;
    // stat takes a C string and would stop at a NUL byte, so it would look at a different, shorter
    // path.
    if (local::has_nul(*resolved)) return tool_error("File not found: " + *path);

    struct stat info {};
    if (::stat(resolved->c_str(), &info) != 0) return tool_error("File not found: " + *path);
    // stat follows symbolic links, so a link to a regular file passes. Folders, pipes and devices
    // are turned away before the file is read.
    if (!S_ISREG(info.st_mode)) return tool_error("Path is not a file: " + *path);
    auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > MAX_READ_BYTES) return tool_error(too_large_to_read(size));
    // The limit holds for what is read too: a file whose size reads 0, or one that
    // grew since it was looked at, fails the same way once it passes the limit.
    auto text = read_text(*resolved, MAX_READ_BYTES);
    if (!text && text.error().too_large) return tool_error(too_large_to_read(text.error().read));
    if (!text) return tool_error("Failed to read file: " + text.error().text);

    auto lines = local::split_lines(*text);
    std::uint64_t n = lines.size();
    std::uint64_t end = n;
    // The inner minimum keeps `start` plus the limit from overflowing when the limit is huge.
    if (limit) end = std::min<std::uint64_t>(n, start + std::min<std::uint64_t>(*limit, UINT64_MAX - start));
    // An offset past the last line gives an empty success, not an error.
    if (start >= n) return std::string();

    std::string out;
    for (std::uint64_t i = start; i < end; ++i) {
        if (i > start) out.push_back('\n');
        fmt::format_to(std::back_inserter(out), "{:>6}\t{}", i + 1, lines[i]);
    }
    // The budget covers the line numbers and tabs as well as the file's text.
    if (out.size() > READ_OUTPUT_BUDGET) {
        out = fmt::format("{}\n\n[Output truncated at {} chars \u2014 use offset/limit to read more.]",
                          local::cut_bytes(out, READ_OUTPUT_BUDGET), READ_OUTPUT_BUDGET);
    }
    return out;
}

ToolOutcome execute_write_file(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path = util::get_string(input, "path");
    if (!path) return tool_error("Missing 'path' parameter");
    auto content = util::get_string(input, "content");
    if (!content) return tool_error("Missing 'content' parameter");
    auto resolved = resolve(*path, project_path);
    if (!resolved) return resolved;
    if (local::has_nul(*resolved)) return tool_error("Failed to write file: " + std::string(std::strerror(ENOENT)));

    fs::path target(*resolved);
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::path parent = target.parent_path();
        // Missing parent folders are created, and they stay even if a later step fails.
        if (!fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) return tool_error("Failed to create directories: " + ec.message());
        }
    }
    // Refused before the backup, which would otherwise read the pipe or device.
    if (auto refused = platform::special_file_error(*resolved)) return tool_error("Failed to write file: " + *refused);
    std::error_code ec;
    // A new file has nothing to back up, so a first write leaves no ".bak".
    if (fs::exists(target, ec)) back_up(*resolved);
    if (auto written = local::write_file_bytes(*resolved, *content); !written) {
        return tool_error("Failed to write file: " + written.error());
    }
    return fmt::format("Successfully wrote {} lines to {}", local::split_lines(*content).size(), *resolved);
}

ToolOutcome execute_edit_file(const util::Json& input, const std::optional<std::string>& project_path) {
    auto path = util::get_string(input, "path");
    if (!path) return tool_error("Missing 'path' parameter");
    auto old_string = util::get_string(input, "old_string");
    if (!old_string) return tool_error("Missing 'old_string' parameter");
    auto new_string = util::get_string(input, "new_string");
    if (!new_string) return tool_error("Missing 'new_string' parameter");
    bool replace_all = util::get_bool(input, "replace_all").value_or(false);
    auto resolved = resolve(*path, project_path);
    if (!resolved) return resolved;

    std::error_code ec;
    // The NUL check comes first, so such a path is reported as not found without asking the file
    // system.
    if (local::has_nul(*resolved) || !fs::exists(*resolved, ec)) return tool_error("File not found: " + *path);
    auto text = read_text(*resolved);
    if (!text) return tool_error("Failed to read file: " + text.error().text);

    std::size_t count = count_occurrences(*text, *old_string);
    if (count == 0) {
        return tool_error(fmt::format(
            "Could not find the specified text in {}. The old_string must match exactly, including whitespace and "
            "indentation.{}",
            *path, nearest_match_hint(*old_string, *text)));
    }
    // Several matches without `replace_all` leave it open which one is meant, so nothing is
    // changed.
    if (count > 1 && !replace_all) {
        return tool_error(fmt::format(
            "Found {} occurrences of the text. Use replace_all: true to replace all, or provide more context to make the "
            "match unique.",
            count));
    }
    // Taken only after the checks above, so a refused edit leaves the earlier backup as it was.
    back_up(*resolved);
    std::string updated = replace_text(*text, *old_string, *new_string, replace_all);
    if (auto written = local::write_file_bytes(*resolved, updated); !written) {
        return tool_error("Failed to write file: " + written.error());
    }
    // Without `replace_all` the count can only be 1 here, as 0 and higher counts have already
    // returned.
    return fmt::format("Successfully replaced {} occurrence(s) in {}", replace_all ? count : 1, *resolved);
}

}  // namespace nokrem::tools
