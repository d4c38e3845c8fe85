/*
 * Keeps a folder of skills on disk and reads it back as name and description pairs. list_skills is
 * the main path: it has ensure_default_skills find, create and if need be fill the folder, then
 * passes each sub-folder to read_skill and sorts what parses. Nothing is held between calls except
 * the fixed table of defaults, so a changed SKILL.md shows up at the next listing. Trouble with a
 * single skill leaves that skill out or is printed, and the rest carry on.
 */
#include "skills/skills.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "skills/default_texts.h"
#include "util/text.h"

namespace nokrem::skills {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SKILL_FILE = "SKILL.md";
constexpr std::string_view FRONT_MATTER_MARK = "---";

// Nothing for a file that cannot be read whole: missing, unreadable, a device or a
// pipe, or a file whose size reads 0 past the cap of such files.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = platform::read_whole_file(path.string());
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Any entry counts, hidden ones included. A folder that cannot be listed reads as
// empty: the defaults are then attempted and each failure is reported on its own.
bool has_entries(const fs::path& folder) {
    std::error_code ec;
    // The iterator leaves out "." and "..", so a freshly made folder equals the end iterator at
    // once.
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    return it != fs::directory_iterator();
}

// Takes the text between the first two "---" marks and scans it line by line for two keys. Values
// are plain text, not parsed YAML, so quotes around a value stay in it. A repeated key keeps its
// last value, and a key with nothing after it counts as present with an empty value.
std::optional<Skill> read_skill(const fs::path& folder) {
    auto text = read_text(folder / SKILL_FILE);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    if (!text->starts_with(FRONT_MATTER_MARK)) return std::nullopt;
    // The search starts past the opening mark, which would otherwise match itself. For "---\nname:
    // pdf\n---" the closing mark is found at 14, so the front matter is the 11 bytes from offset
    // 3.
    const auto end = text->find(FRONT_MATTER_MARK, FRONT_MATTER_MARK.size());
    if (end == std::string::npos) return std::nullopt;
    std::string_view front(text->data() + FRONT_MATTER_MARK.size(), end - FRONT_MATTER_MARK.size());

    std::optional<std::string> name;
    std::optional<std::string> description;
    while (true) {
        const auto newline = front.find('\n');
        std::string_view line = util::trim(front.substr(0, newline));
        if (line.starts_with("name:")) {
            // 5 is the length of "name:", so "name: pdf" leaves " pdf", trimmed to "pdf"; the 12
            // below does the same for "description:".
            name = std::string(util::trim(line.substr(5)));
        } else if (line.starts_with("description:")) {
            description = std::string(util::trim(line.substr(12)));
        }
        // Tested after the line is handled, so a last line without a line feed is still read.
        if (newline == std::string_view::npos) break;
        front.remove_prefix(newline + 1);
    }
    if (!name || !description) return std::nullopt;
    return Skill{std::move(*name), std::move(*description)};
}

}  // namespace

util::OrderedJson to_json(const Skill& skill) {
    util::OrderedJson out;
    out["name"] = skill.name;
    out["description"] = skill.description;
    return out;
}

std::expected<std::filesystem::path, std::string> skills_dir() {
    auto data = platform::app_data_dir();
    if (!data) return std::unexpected(std::string(NO_APP_DATA_DIR));
    return *data / "skills";
}

std::expected<std::filesystem::path, std::string> ensure_default_skills() {
    auto folder = skills_dir();
    if (!folder) return folder;
    // The data folder holds the user's history: made private if this is its first use.
    (void)platform::create_private_dir(folder->parent_path());
    std::error_code ec;
    // Must follow the private creation of the parent: create_directories would otherwise make a
    // missing data folder itself, with the default mode.
    fs::create_directories(*folder, ec);
    if (ec) fmt::print(stderr, "Failed to create skills directory: {}\n", ec.message());
    // One entry of whatever kind is enough to stop here, so a default skill the user deleted stays
    // deleted while something else remains in the folder.
    if (has_entries(*folder)) return folder;

    fmt::print("Installing default skills to {}\n", folder->string());
    for (const auto& skill : default_skills()) install_skill(*folder, skill.name, skill.text);
    fmt::print("Default skills installed successfully!\n");
    std::fflush(stdout);
    return folder;
}

void install_skill(const std::filesystem::path& folder, std::string_view name, std::string_view text) {
    const fs::path skill_folder = folder / name;
    std::error_code ec;
    fs::create_directories(skill_folder, ec);
    if (ec) {
        fmt::print(stderr, "Failed to create skill directory {}: {}\n", name, ec.message());
        return;
    }
    // Truncation replaces an earlier SKILL.md of the same name, and binary mode keeps the text's
    // bytes unchanged.
    std::ofstream out(skill_folder / SKILL_FILE, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
        const std::error_code why(errno, std::generic_category());
        fmt::print(stderr, "Failed to write skill file {}: {}\n", name, why.message());
    }
}

std::vector<Skill> list_skills() {
    auto folder = ensure_default_skills();
    if (!folder) return {};
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return {};

    std::vector<Skill> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Kept apart from the loop's error code, so an entry whose type cannot be read is skipped
        // without ending the listing.
        std::error_code type_ec;
        // is_directory follows links, so a link to a folder counts as one.
        if (!fs::is_directory(it->path(), type_ec)) continue;
        if (auto skill = read_skill(it->path())) out.push_back(std::move(*skill));
    }
    // Directory order is unspecified, so sorting gives callers a steady order; by bytes, "Zed"
    // comes before "abc".
    std::ranges::stable_sort(out, {}, &Skill::name);
    return out;
}

const std::vector<DefaultSkill>& default_skills() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const std::vector<DefaultSkill> skills{
        {"pdf", DEFAULT_PDF_SKILL},
        {"docx", DEFAULT_DOCX_SKILL},
        {"xlsx", DEFAULT_XLSX_SKILL},
        {"pptx", DEFAULT_PPTX_SKILL},
    };
    return skills;
}

}  // namespace nokrem::skills
