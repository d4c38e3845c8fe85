#pragma once
// The command table the front-end reaches through the window's bridge.

#include <memory>
#include <string>

#include "commands/app_state.h"
#include "commands/window_port.h"
#include "util/json.h"

namespace nokrem::commands {

// Handles one invocation: synchronous commands run to completion on the calling
// (main) thread; asynchronous ones on a thread of their own, replying when done.
// Returns false, without replying, when `name` is not a command; the shell then
// rejects the call itself.
bool invoke_dispatcher(const std::shared_ptr<AppState>& state, const std::shared_ptr<WindowPort>& window,
                       const std::string& name, const util::Json& args, Reply reply);

}  // namespace nokrem::commands
