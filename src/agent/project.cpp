#include "agent/project.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_reading.h"
#include "platform/paths.h"
#include "tools/local_tool_support.h"
#include "util/json.h"
#include "util/text.h"

namespace nokrem::agent {
namespace {

namespace fs = std::filesystem;

// The whole file as valid UTF-8; nothing for a folder, a device, a pipe, a missing or
// unreadable file, or a file whose size reads 0 and that holds more than the cap of
// such files (a kernel file): a part of it would be rules or a package that was cut.
std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto text = platform::read_whole_file(path.string());
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

bool something_exists(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::vector<std::string> member_names(const util::Json& object) {
    std::vector<std::string> out;
    // nlohmann objects iterate in ascending byte order of their keys.
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

void add_package_lines(const fs::path& folder, std::vector<std::string>& lines) {
    auto text = read_utf8_file(folder / "package.json");
    if (!text) return;
    auto package = util::parse(*text);
    if (!package || !package->is_object()) return;

    if (auto name = util::get_string(*package, "name")) lines.push_back(fmt::format("  Package name: {}", *name));
    if (auto scripts = package->find("scripts"); scripts != package->end() && scripts->is_object())
        lines.push_back(fmt::format("  npm scripts: {}", joined(member_names(*scripts), ", ")));

    std::vector<std::string> dependencies;
    for (const char* key : {"dependencies", "devDependencies"}) {
        if (auto it = package->find(key); it != package->end() && it->is_object()) {
            auto names = member_names(*it);
            dependencies.insert(dependencies.end(), names.begin(), names.end());
        }
    }
    std::vector<std::string> frameworks;
    for (auto framework : KNOWN_FRAMEWORKS) {
        for (const auto& dependency : dependencies) {
            // A substring counts: @angular/core is angular, react-dom is react.
            if (dependency.find(framework) != std::string::npos) {
                frameworks.emplace_back(framework);
                break;
            }
        }
    }
    if (!frameworks.empty()) lines.push_back(fmt::format("  Frameworks/libs: {}", joined(frameworks, ", ")));
}

}  // namespace

std::optional<std::string> load_project_rules(std::string_view project_path) {
    for (auto folder : tools::local::project_folders(project_path)) {
        auto text = read_utf8_file(fs::path(folder) / PROJECT_RULES_FILE);
        if (!text) continue;
        auto rules = util::trim(*text);
        if (!rules.empty()) return std::string(rules);
    }
    return std::nullopt;
}

std::optional<std::string> detect_project_type(std::string_view project_path) {
    std::vector<std::string> lines;
    for (auto folder : tools::local::project_folders(project_path)) {
        const fs::path expanded = platform::expand_tilde_path(folder);
        // An empty piece names nothing here (unlike the rules lookup).
        if (folder.empty() || !something_exists(expanded)) continue;
        for (const auto& marker : PROJECT_MARKERS) {
            if (something_exists(expanded / marker.file)) lines.push_back(fmt::format("- {} ({})", marker.description, folder));
        }
        add_package_lines(expanded, lines);
    }
    if (lines.empty()) return std::nullopt;
    return joined(lines, "\n");
}

}  // namespace nokrem::agent
