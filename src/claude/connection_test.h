#pragma once
// The settings view's connection test: a local model server is asked for its model
// list; any other provider gets one tiny whole-reply chat request through the same
// clients plain chat uses. Blocks the calling thread; stores and changes nothing.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "llm_client/client.h"
#include "store/database.h"
#include "store/settings.h"

namespace nokrem::claude {

inline constexpr std::string_view CONNECTION_SUCCESS = "success";
inline constexpr std::string_view NO_API_KEY_CONFIGURED = "No API key configured";
inline constexpr std::string_view LOCAL_SERVICE_UNREACHABLE =
    "Error: Cannot connect to local service, please ensure it is running";

// Each probe request's limit, up to the reply's status and headers.
inline constexpr std::chrono::milliseconds PROBE_TIME_LIMIT{5000};

// True when the server behind the client's base URL answers "/v1/models" (or, failing
// that, Ollama's "/api/tags") with a 2xx status. Never sends a key; never fails.
bool list_models(const llm_client::LlmClient& client, std::chrono::milliseconds limit = PROBE_TIME_LIMIT);

// The test over settings already loaded (with the store's load fix-ups applied):
// "success", "No API key configured", the local-service text, or "Error: " + the
// client error's text.
std::string test_connection_with(const store::Settings& settings, std::chrono::milliseconds probe_limit = PROBE_TIME_LIMIT);

// Loads the settings, then runs the test; fails only when the settings cannot be loaded.
std::expected<std::string, store::DbError> test_connection(store::Database& db);

}  // namespace nokrem::claude
