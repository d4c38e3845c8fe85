#pragma once
// Start-up of the application: the store, the MCP manager, the start line of the
// log, the two preparation threads, then the window.

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>

#include "commands/app_state.h"

namespace nokrem::app {

// Steps before the window: opens the store and its tables, builds the MCP manager,
// writes the start line, starts the environment probe and the opencode set-up.
// The error is the text start-up ends with ("Failed to initialize database: ...").
std::expected<std::shared_ptr<commands::AppState>, std::string> start_backend();

// Connects every saved, enabled MCP server, one after another in name order,
// reporting each outcome on `out` or `err`.
void auto_connect_mcp_servers(const commands::AppState& state, std::ostream& out, std::ostream& err);

// The whole program: start-up, the window, the event loop. Returns the exit status.
// With --version it only prints the product name and version.
int run(int argc, char** argv);

}  // namespace nokrem::app
