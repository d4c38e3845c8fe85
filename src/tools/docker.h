#pragma once
// The Docker sandbox tools (docker_run, docker_list, docker_images) over the Docker
// Engine API on the engine's unix socket. Every call runs on a thread of its own,
// with its own client, and the calling thread waits for it; nothing is shared
// between calls, so any thread may call this, also several at once.

#include <chrono>
#include <cstddef>
#include <string>

#include "messages/messages.h"
#include "messages/tool_context.h"

namespace nokrem::tools {

// Where the engine is and how long its replies may take.
struct DockerConnection {
    // The engine's unix socket.
    std::string socket_path;
    // Limit for the reply headers of each request (a followed log stream may then
    // last as long as the container runs).
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(120)};
    // Limit for a whole image pull, from its start to the end of its progress stream.
    std::chrono::milliseconds pull_timeout{std::chrono::seconds(120)};
    // Replies read whole (listings, inspections, creation): the longest silence once
    // their head is in, and their largest size. A container listing is a few KiB per
    // container; the engine writes each reply at once. The log stream and the wait
    // of a running container have neither limit.
    std::chrono::milliseconds reply_idle_timeout{std::chrono::seconds(30)};
    std::size_t max_reply_bytes = std::size_t{16} << 20;
};

// $DOCKER_HOST when it is a "unix://" address, else /var/run/docker.sock, with the
// default limits.
DockerConnection default_docker_connection();

// Runs the Docker tool named by `call` (any name beginning with "docker_") and
// returns its result; failures are error results.
messages::ToolResult execute_docker_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx);

// The same against the given engine and limits.
messages::ToolResult execute_docker_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx,
                                         const DockerConnection& connection);

}  // namespace nokrem::tools
