#pragma once
// docker_run: one shell command in a throw-away container (image pulled when
// missing, project folder at /workspace, skills read-only at /skills), its output
// and exit code returned, the container removed afterwards. Runs on the Docker
// tool's worker thread; its requests go one after another.

#include <cstddef>
#include <string>

#include "messages/messages.h"
#include "messages/tool_context.h"
#include "tools/docker_client.h"
#include "tools/docker_stream.h"

namespace nokrem::tools::docker {

inline constexpr std::string_view DEFAULT_IMAGE = "python:3.11-alpine";
inline constexpr std::string_view DEFAULT_WORKDIR = "/workspace";
inline constexpr std::size_t OUTPUT_BUDGET = 30000;

messages::ToolResult run_container(const DockerClient& client, const messages::ToolUseBlock& call,
                                   const messages::ToolContext& ctx);

// The output text of a finished run: "(no output)", the trimmed output, or its first
// bytes with a note on the cut.
std::string make_output_text(const OutputBuffer& output);

}  // namespace nokrem::tools::docker
