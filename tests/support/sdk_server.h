#pragma once
// Starts the SDK-built MCP server of tests/support/mcp-server with node on a loopback
// port and stops it when the fixture ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace nokrem::test {

class SdkServer {
public:
    // Flags: "--json", "--stateless", "--token", "<token>". Check ok() (and error())
    // before use: a missing node or node_modules is a failure, never a skip.
    explicit SdkServer(const std::vector<std::string>& flags) {
        const std::filesystem::path dir = NOKREM_MCP_SERVER_DIR;
        if (!std::filesystem::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
            error_ = "tests/support/mcp-server/node_modules is missing: run scripts/bootstrap";
            return;
        }
        int out[2];
        if (::pipe(out) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const std::string script = (dir / "server.mjs").string();
        std::vector<std::string> args{"node", script};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            pid_ = -1;
            error_ = "node not found on PATH: run scripts/bootstrap";
            return;
        }
        // The server prints "port=<n>" once it listens; EOF means it died.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (!line.starts_with("port=")) {
            error_ = "the MCP test server did not start: " + line;
            return;
        }
        port_ = std::stoi(line.substr(5));
    }

    ~SdkServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SdkServer(const SdkServer&) = delete;
    SdkServer& operator=(const SdkServer&) = delete;

    bool ok() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace nokrem::test
