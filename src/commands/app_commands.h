#pragma once
// The single-step commands that need neither the store nor a window: the stop
// request, the platform name, the skills list and the application log. None of them
// rejects. Any thread.

#include "commands/command_result.h"

namespace nokrem::commands {

// The platform the program runs on, as get_platform answers it.
inline constexpr std::string_view PLATFORM_NAME = "linux";
// Lines of the application log that get_app_log returns, newest first.
inline constexpr std::size_t APP_LOG_TAIL_LINES = 200;

// Asks every running agent run to stop at its next turn; returns null at once.
CommandResult cancel_agent();
CommandResult get_platform();
// [{"name", "description"}...] in the skills list's order.
CommandResult get_skills_list();
CommandResult get_app_log();
CommandResult clear_app_log();

}  // namespace nokrem::commands
