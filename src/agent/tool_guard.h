#pragma once
// The wall between a tool's work and the thread of the run: whatever a tool lets
// escape (memory running out, a file-system or JSON error) ends that one call with
// an error result for the model, never the program.

#include <exception>
#include <string_view>
#include <utility>

#include "messages/messages.h"

namespace nokrem::agent {

// "Tool {name} failed: {what}" as the call's error result.
messages::ToolResult tool_failure(const messages::ToolUseBlock& call, std::string_view what);

template <class Work>
messages::ToolResult guard_tool_call(const messages::ToolUseBlock& call, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& e) {
        return tool_failure(call, e.what());
    } catch (...) {
        return tool_failure(call, "unknown exception");
    }
}

}  // namespace nokrem::agent
