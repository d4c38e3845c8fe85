#pragma once
// One turn's model call: the request is built once, sent in the provider's wire
// format, tried up to three times (2 s, then 4 s apart) and, when every attempt
// fails, worded for the user and reported as the run's "error" event.
// Blocking; runs on the run's thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "messages/messages.h"
#include "agent/stream_call.h"
#include "util/json.h"

namespace nokrem::agent {

inline constexpr std::uint32_t MODEL_CALL_ATTEMPTS = 3;

// Waits between attempts; tests hand in one that records the wait instead.
using RetrySleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_between_attempts(std::chrono::milliseconds wait);

// The wait before attempt `attempt` (1-based): none before the first, then 2 s, 4 s.
std::chrono::milliseconds retry_wait(std::uint32_t attempt);

// One attempt in the provider's format. The Responses and MiniMax formats fail at
// once with "Unsupported API format: {}".
std::expected<util::Json, std::string> call_model(const Agent& agent, const ModelRequest& request,
                                                  AgentEventChannel& events);

// The normalised reply, or the user-facing message (its "error" event already sent).
// Texts holding "invalid_api_key", "400" or "401" are not tried again, nor is
// anything once a stop has been requested.
std::expected<util::Json, std::string> call_model_with_retries(const Agent& agent,
                                                               const std::vector<messages::AgentMessage>& conversation,
                                                               AgentEventChannel& events,
                                                               const RetrySleeper& sleep = sleep_between_attempts);

}  // namespace nokrem::agent
