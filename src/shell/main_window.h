#pragma once
// The application's one window "main": a GTK window hosting a WebKit view that
// serves the embedded front-end and carries the page's bridge.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/window_port.h"
#include "util/json.h"

namespace nokrem::shell {

struct ShellOptions {
    // Allow WebDriver to control the view (end-to-end tests only).
    bool automation = false;
    // Load the page from a development server instead of the embedded files.
    std::optional<std::string> dev_url;
    // Test seams, honoured only with automation: queued dialog answers, download folder.
    std::optional<std::filesystem::path> test_dialogs;
    std::optional<std::filesystem::path> test_downloads;
    // WebKit's own storage (local storage, caches).
    std::filesystem::path webview_data_dir;
};

// Reads the options from the command line and the environment.
ShellOptions shell_options_from(int argc, char** argv, const std::filesystem::path& data_dir);

// Handles one invocation of the page (on the main thread); false when `name` is
// not a command, and the shell then rejects the call with "Command {} not found".
using InvokeHandler = std::function<bool(const std::shared_ptr<commands::WindowPort>& window, const std::string& name,
                                         const util::Json& args, commands::Reply reply)>;

// The shell's own rejection of a name the handler did not take.
std::string command_not_found(const std::string& name);

// Changes the environment as the window needs it (no inspector port without
// automation). Call before any thread starts: the environment is not safe to
// change while other threads read it.
void settle_environment(const ShellOptions& options);

// Opens the window, calls `setup` once the window exists, and runs the event loop.
// Closing the window ends the process on the spot (the commands tool calls wait for
// are killed first; no destructor runs), so this returns only with the error text
// when the window cannot be built.
std::optional<std::string> run_main_window(const ShellOptions& options, InvokeHandler handler,
                                           const std::function<void()>& setup);

}  // namespace nokrem::shell
