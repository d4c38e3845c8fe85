#pragma once
// The user's folders. Every one is read from the environment at the call, so tests
// can point them at temporary folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nokrem::platform {

inline constexpr std::string_view APP_FOLDER_NAME = "tarvelon-nokrem";

// $HOME; nullopt when unset or empty.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME, else ~/.local/share (the roaming application-data folder).
std::optional<std::filesystem::path> user_data_dir();

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> user_config_dir();

// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// <user data>/tarvelon-nokrem: database, app.log and skills live here.
std::optional<std::filesystem::path> app_data_dir();

// A leading "~/" becomes the home folder joined with the rest; exactly "~" becomes
// the home folder; every other path, or any path when the home is unknown, is
// returned unchanged.
std::string expand_tilde_path(std::string_view path);

}  // namespace nokrem::platform
