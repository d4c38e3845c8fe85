/*
 * Works out the user's folders from environment variables, with fallbacks under the home folder
 * or, for temporary files, /tmp. Lookups go through env_path, and an unknown home travels up as
 * nullopt, except in expand_tilde_path, which then hands back its input.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace nokrem::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return env_path("HOME"); }

std::optional<std::filesystem::path> user_data_dir() {
    // A relative value is passed over: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return xdg;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
    if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return xdg;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::filesystem::path temp_dir() {
    if (auto tmp = env_path("TMPDIR")) return *tmp;
    return "/tmp";
}

std::optional<std::filesystem::path> app_data_dir() {
    auto data = user_data_dir();
    if (!data) return std::nullopt;
    return *data / APP_FOLDER_NAME;
}

std::string expand_tilde_path(std::string_view path) {
    // A named user's form such as "~bob/x" is not expanded.
    if (path != "~" && !path.starts_with("~/")) return std::string(path);
    auto home = home_dir();
    if (!home) return std::string(path);
    if (path == "~") return home->string();
    // With HOME=/home/u, "~/a" loses its first two characters and becomes /home/u/a.
    return (*home / std::filesystem::path(path.substr(2))).string();
}

}  // namespace nokrem::platform
