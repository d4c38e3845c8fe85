/*
 * Turns the raw error text of a failed model call into one sentence for the user by searching it
 * for known pieces. friendly_error_message checks the groups from top to bottom and returns at the
 * first hit, so the order decides when a text fits several. Nothing is parsed: a status number
 * counts wherever its digits stand in the text.
 */
#include "agent/friendly_errors.h"

#include <fmt/format.h>

#include <initializer_list>

#include "util/text.h"

namespace nokrem::agent {
namespace {

constexpr std::string_view RATE_LIMIT_MESSAGE =
    "Rate limit reached \u2014 the AI service is busy. Please wait a few seconds and retry.";
constexpr std::string_view TIMEOUT_MESSAGE =
    "The AI service took too long to respond. Try a shorter or simpler request, then retry.";
constexpr std::string_view UNAVAILABLE_MESSAGE = "The AI service is temporarily unavailable. Please retry in a moment.";
constexpr std::string_view BAD_KEY_MESSAGE = "Invalid or missing API key. Please check your key in Settings.";
constexpr std::string_view CONTEXT_TOO_LONG_MESSAGE =
    "The conversation is too long for the model context. Start a new task to continue.";
constexpr std::size_t RAW_ERROR_BYTES = 300;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> pieces) {
    for (auto piece : pieces)
        if (text.find(piece) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string friendly_error_message(std::string_view error) {
    if (contains_any(error, {"429", "rate_limit", "rate limit"})) return std::string(RATE_LIMIT_MESSAGE);
    if (contains_any(error, {"timeout", "timed out", "deadline"})) return std::string(TIMEOUT_MESSAGE);
    if (contains_any(error, {"503", "502", "unavailable"})) return std::string(UNAVAILABLE_MESSAGE);
    if (contains_any(error, {"401", "invalid_api_key", "Unauthorized"})) return std::string(BAD_KEY_MESSAGE);
    // 400 alone covers many kinds of refused request, so a word about length must be there too:
    // "400: too many tokens" gets the fixed sentence, "400: bad schema" falls through to the raw
    // text.
    if (contains_any(error, {"400"}) && contains_any(error, {"context", "too long", "tokens"}))
        return std::string(CONTEXT_TOO_LONG_MESSAGE);
    return fmt::format("API error: {}", util::cut_to_char_boundary(error, RAW_ERROR_BYTES));
}

}  // namespace nokrem::agent
