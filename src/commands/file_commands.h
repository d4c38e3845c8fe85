#pragma once
// Attaching a local file: the native picker and the file as a data URL.

#include <cstdint>
#include <string>

#include "commands/command_result.h"
#include "commands/window_port.h"

namespace nokrem::commands {

// The largest file read_file_as_base64 accepts: 10 MiB.
inline constexpr std::uintmax_t MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;

// Blocks the calling worker thread while the picker is open: the chosen path, or
// null when cancelled. Never rejects.
CommandResult open_path_dialog(WindowPort& window, bool pick_dir, bool filter_images);

// "data:{mime};base64,{b64}" of the whole file; rejects with "Cannot stat file ...",
// "File is too large to attach (...)" or "Cannot read file ...". Reads at most one
// byte past the limit, so a file that grows (or never ends) is refused, not read whole.
CommandResult read_file_as_base64(const std::string& path);

// The media type chosen from the end of the (Unicode lower-cased) path.
std::string media_type_for_path(const std::string& path);

}  // namespace nokrem::commands
