/*
 * Sends one model request through the sender for the provider's format and repeats it after
 * failures. call_model_with_retries builds the request before its loop, so the attempts share one
 * request, and call_model picks the sender. The raw error text drives the retry decision and is
 * worded for the user only after the loop, because the friendly sentence may no longer hold the
 * pieces never_retried looks for.
 */
#include "agent/model_call.h"

#include <fmt/format.h>

#include <thread>

#include "agent/friendly_errors.h"
#include "agent/stop_flag.h"
#include "agent/stream_anthropic.h"
#include "agent/stream_gemini.h"
#include "agent/stream_openai.h"

namespace nokrem::agent {
namespace {

// A refused request or a bad key: asking again gives the same answer.
bool never_retried(std::string_view error) {
    for (std::string_view piece : {"invalid_api_key", "400", "401"})
        if (error.find(piece) != std::string_view::npos) return true;
    return false;
}

}  // namespace

void sleep_between_attempts(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

std::chrono::milliseconds retry_wait(std::uint32_t attempt) {
    // Besides skipping the first wait, this keeps the shift below valid: attempt - 1 would wrap
    // around for attempt 0. Attempt 2 gives 1 << 1 = 2 s and attempt 3 gives 1 << 2 = 4 s.
    if (attempt < 2) return std::chrono::milliseconds(0);
    return std::chrono::seconds(1LL << (attempt - 1));
}

std::expected<util::Json, std::string> call_model(const Agent& agent, const ModelRequest& request,
                                                  AgentEventChannel& events) {
    using llm_client::ApiFormat;
    switch (agent.provider.api_format) {
        case ApiFormat::Anthropic:
            return call_anthropic_with_tools(agent, request, events);
        case ApiFormat::OpenAI:
        case ApiFormat::OpenAICompatible:
            return call_openai_with_tools(agent, request, events);
        case ApiFormat::Google:
            return call_gemini_with_tools(agent, request, events);
        case ApiFormat::OpenAIResponses:
        case ApiFormat::Minimax:
            break;
    }
    return std::unexpected(
        fmt::format("Unsupported API format: {}", llm_client::api_format_name(agent.provider.api_format)));
}

std::expected<util::Json, std::string> call_model_with_retries(const Agent& agent,
                                                               const std::vector<messages::AgentMessage>& conversation,
                                                               AgentEventChannel& events, const RetrySleeper& sleep) {
    const ModelRequest request = agent.message_builder.build_model_request(conversation);
    std::string last_error;
    for (std::uint32_t attempt = 1; attempt <= MODEL_CALL_ATTEMPTS; ++attempt) {
        // Waiting before a repeat, not after a failure, means the last failure is reported without
        // a further delay.
        if (attempt > 1) sleep(retry_wait(attempt));
        auto reply = call_model(agent, request, events);
        if (reply) return reply;
        last_error = std::move(reply.error());
        if (never_retried(last_error)) break;
        // Only read here: the stop is acted on (and cleared) at the top of the next turn
        // of whichever run sees it, so a failing run ends with its own error instead.
        if (STOP_REQUESTED.load()) break;
    }
    std::string message = friendly_error_message(last_error);
    // Sent before the return, which moves the text out of message.
    send_event(events, event::Error{message});
    return std::unexpected(std::move(message));
}

}  // namespace nokrem::agent
