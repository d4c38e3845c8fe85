#include "app/startup.h"

#include <cstring>
#include <iostream>
#include <thread>

#include "agent/env_probe.h"
#include "commands/dispatcher.h"
#include "mcp/manager.h"
#include "platform/paths.h"
#include "platform/secrets.h"
#include "shell/identity.h"
#include "shell/main_window.h"
#include "store/app_log.h"
#include "store/database.h"
#include "tools/opencode.h"

namespace nokrem::app {

namespace {
constexpr const char* START_LINE = "Tarvelon AI Nokrem started";
constexpr const char* INTERRUPTED_TASKS_NOT_FAILED = "Failed to mark interrupted tasks as failed: ";
}

std::expected<std::shared_ptr<commands::AppState>, std::string> start_backend() {
    auto db = store::Database::open();
    if (!db) return std::unexpected("Failed to initialize database: " + db.error().to_string());
    if (auto created = (*db)->create_mcp_tables(); !created)
        return std::unexpected("Failed to create MCP tables: " + created.error().to_string());
    // No run is in progress before the window loads: a task still marked running was
    // cut short, by a kill or by final writes that failed, and is offered for a retry.
    // A store that takes no writes (a full disk) still opens for reading.
    if (auto failed = (*db)->fail_interrupted_tasks(); !failed)
        std::cerr << INTERRUPTED_TASKS_NOT_FAILED << failed.error().to_string() << '\n';
    // Tightened as the data folder is: the key opens every stored secret.
    platform::keep_secret_key_private();
    auto manager = std::make_shared<mcp::McpManager>();
    store::write_app_log(START_LINE);
    if (auto probe = agent::spawn_env_probe(); !probe) return std::unexpected(probe.error());
    tools::start_opencode_setup_thread();
    return std::make_shared<commands::AppState>(commands::AppState{*db, manager});
}

void auto_connect_mcp_servers(const commands::AppState& state, std::ostream& out, std::ostream& err) {
    auto servers = state.db->list_mcp_servers();
    if (!servers) return;
    for (const auto& config : *servers) {
        if (!config.enabled) continue;
        if (auto connected = state.mcp_manager->connect_server(config); connected)
            out << "Auto-connected MCP server: " << config.name << '\n' << std::flush;
        else
            err << "Failed to auto-connect MCP server '" << config.name << "': " << connected.error() << '\n'
                << std::flush;
    }
}

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << shell::PRODUCT_NAME << ' ' << NOKREM_VERSION << '\n';
            return 0;
        }
    }
    auto data_dir = platform::app_data_dir().value_or(platform::temp_dir() / platform::APP_FOLDER_NAME);
    shell::ShellOptions options = shell::shell_options_from(argc, argv, data_dir);
    // Before any thread starts, so no child's environment is copied while it changes.
    shell::settle_environment(options);
    auto state = start_backend();
    if (!state) {
        std::cerr << state.error() << '\n';
        return 1;
    }
    std::shared_ptr<commands::AppState> shared = *state;
    auto setup = [shared] {
        std::thread([shared] { auto_connect_mcp_servers(*shared, std::cout, std::cerr); }).detach();
    };
    auto handler = [shared](const std::shared_ptr<commands::WindowPort>& window, const std::string& name,
                            const util::Json& args, commands::Reply reply) {
        return commands::invoke_dispatcher(shared, window, name, args, std::move(reply));
    };
    if (auto failed = shell::run_main_window(options, handler, setup)) {
        std::cerr << "error while running the application: " << *failed << '\n';
        return 1;
    }
    return 0;
}

}  // namespace nokrem::app
