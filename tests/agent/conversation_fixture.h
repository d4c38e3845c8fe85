#pragma once
// One short conversation with every content kind, shared by the request-body tests:
// a user text, an assistant reply with text and two tool calls (one signed, one
// whose input keys arrive out of order), their results (one failed), a final text.

#include <vector>

#include "messages/messages.h"
#include "agent/request_builder.h"

namespace nokrem::agent::test {

inline std::vector<messages::AgentMessage> sample_conversation() {
    util::Json list_input = util::Json::object();
    list_input["path"] = "/p";
    list_input["mode"] = "x";
    return {
        messages::AgentMessage::user_text("List the files"),
        messages::AgentMessage{"assistant", std::vector<messages::AgentContentBlock>{
                                      messages::TextBlock{"Looking."},
                                      messages::ToolUseBlock{"call_1", "list_dir", list_input, "sig-1"},
                                      messages::ToolUseBlock{"call_2", "read_file", util::Json{{"path", "a.txt"}}, std::nullopt},
                                  }},
        messages::AgentMessage{"user", std::vector<messages::ToolResult>{messages::ToolResult::ok("call_1", "a.txt\nb.txt"),
                                                                         messages::ToolResult::error("call_2", "No such file")}},
        messages::AgentMessage::assistant_text("Done."),
    };
}

inline MessageBuilder sample_builder(std::string model) {
    MessageBuilder builder;
    builder.config.system_prompt = "Be brief.";
    builder.config.tools = {"docker_images"};
    builder.model = std::move(model);
    builder.temperature = 0.7f;
    builder.max_tokens = 4096;
    return builder;
}

}  // namespace nokrem::agent::test
