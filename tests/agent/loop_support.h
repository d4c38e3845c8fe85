#pragma once

#include <ostream>
// Shared by the streamed-call, model-call and loop tests: the three wire formats of
// the fake provider, an agent pointed at it, readable event lists, and a stream
// reader fed line by line.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "agent/agent.h"
#include "agent/request_builder.h"
#include "agent/stream_call.h"
#include "support/fake_provider.h"
#include "util/json.h"

namespace nokrem::agent::testing {

struct WireFormat {
    std::string name;      // readable test name
    std::string provider;  // provider id that selects the format
    std::string model;
    std::string (*body)(const test::wire::Turn&);
};

// Names the format in test listings instead of dumping its bytes.
inline void PrintTo(const WireFormat& format, std::ostream* out) { *out << format.name; }

inline std::string anthropic_body(const test::wire::Turn& turn) { return test::wire::anthropic_sse(turn); }
inline std::string openai_body(const test::wire::Turn& turn) { return test::wire::openai_chat_sse(turn); }
inline std::string gemini_body(const test::wire::Turn& turn) { return test::wire::gemini_sse(turn); }

inline const std::vector<WireFormat>& wire_formats() {
    static const std::vector<WireFormat> formats = {
        {"Anthropic", "anthropic", "claude-test", anthropic_body},
        {"OpenAI", "openai", "gpt-test", openai_body},
        {"Gemini", "google", "gemini-test", gemini_body},
    };
    return formats;
}

// A scripted streamed turn in the given format.
inline test::ScriptedReply turn_reply(const WireFormat& format, test::wire::Turn turn) {
    return test::ScriptedReply::sse({format.body(turn)});
}

// An agent of the format's provider whose calls go to `base_url`. Makes its run
// folder under TMPDIR, so call it inside a TempEnv.
inline Agent make_agent(const WireFormat& format, const std::string& base_url, AgentConfig config,
                        std::string api_key = "test-key") {
    return Agent::create(std::move(api_key), base_url, std::move(config), format.model, 1024, std::nullopt, nullptr,
                         format.provider);
}

inline AgentConfig small_config(std::uint32_t max_turns = 20) {
    AgentConfig config;
    config.system_prompt = "You are a test agent.";
    config.tools = {"bash", "read_file", "write_file", "list_dir"};
    config.max_turns = max_turns;
    return config;
}

// Everything still queued, the channel being closed by the run (or closed here).
inline std::vector<AgentEvent> drain(AgentEventChannel& events) {
    events.close();
    std::vector<AgentEvent> out;
    while (auto event = events.recv()) out.push_back(std::move(*event));
    return out;
}

// One line per event; tool results show only whether they succeeded.
inline std::string describe(const AgentEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Text>) return "text: " + e.content;
            if constexpr (std::is_same_v<T, event::Plan>) return fmt::format("plan: {} steps", e.steps.size());
            if constexpr (std::is_same_v<T, event::StepStart>) return fmt::format("step_start {}", e.step);
            if constexpr (std::is_same_v<T, event::StepDone>) return fmt::format("step_done {}", e.step);
            if constexpr (std::is_same_v<T, event::ToolStart>) return "tool_start " + e.tool + " " + util::dump(e.input);
            if constexpr (std::is_same_v<T, event::ToolEnd>) return "tool_end " + e.tool + (e.success ? " ok" : " failed");
            if constexpr (std::is_same_v<T, event::TurnComplete>) return fmt::format("turn_complete {}", e.turn);
            if constexpr (std::is_same_v<T, event::Done>) return fmt::format("done {}", e.total_turns);
            if constexpr (std::is_same_v<T, event::Error>) return "error: " + e.message;
            return "?";
        },
        event);
}

inline std::vector<std::string> describe(const std::vector<AgentEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(describe(event));
    return out;
}

// What a stream reader made of a list of lines: the error that stopped it (the
// lines after it unread), its reply and the events it sent.
struct Fed {
    std::optional<std::string> error;
    util::Json reply;
    std::vector<std::string> events;
};

template <typename StreamReader>
Fed feed_lines(const std::vector<std::string>& lines) {
    AgentEventChannel events(1000);
    StreamReader reader(events);
    Fed out;
    for (const auto& line : lines) {
        out.error = reader.on_line(line);
        if (out.error) break;
    }
    auto reply = reader.finish();
    if constexpr (requires { reply.error(); }) {
        if (reply)
            out.reply = std::move(*reply);
        else if (!out.error)
            out.error = reply.error();
    } else {
        out.reply = std::move(reply);
    }
    out.events = describe(drain(events));
    return out;
}

// An agent of `provider` as the streamed calls see it: only where to send and the key.
inline Agent agent_at(std::string_view provider, const std::string& base_url, std::string api_key) {
    Agent agent;
    agent.base_url = base_url;
    agent.api_key = std::move(api_key);
    agent.provider = llm_client::ProviderConfig::for_provider(provider);
    return agent;
}

// A request of one user message for `model`.
inline ModelRequest small_request(std::string model) {
    ModelRequest request;
    request.model = std::move(model);
    request.max_tokens = 100;
    request.system = "sys";
    request.messages = {RequestMessage{"user", std::string("hi")}};
    return request;
}

inline util::Json tool_use(std::string id, std::string name, util::Json input) {
    return {{"type", "tool_use"}, {"id", std::move(id)}, {"name", std::move(name)}, {"input", std::move(input)}};
}

}  // namespace nokrem::agent::testing
