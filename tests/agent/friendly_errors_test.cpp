/*
 * Pins the exact texts friendly_error_message returns for raw error strings. The fixed sentences
 * are kept as constants, their byte lengths are checked, and a table of inputs is then compared
 * with them. Input that matches no rule comes back behind the prefix "API error: ", and the last
 * test checks how such text is cut when it is long.
 */
#include "agent/friendly_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace nokrem::agent {
namespace {

const std::string RATE = "Rate limit reached \u2014 the AI service is busy. Please wait a few seconds and retry.";
const std::string SLOW = "The AI service took too long to respond. Try a shorter or simpler request, then retry.";
const std::string DOWN = "The AI service is temporarily unavailable. Please retry in a moment.";
const std::string KEY = "Invalid or missing API key. Please check your key in Settings.";
const std::string LONG = "The conversation is too long for the model context. Start a new task to continue.";

// Sizes are in bytes: the dash in RATE takes three in UTF-8, so its 81 characters give 83.
TEST(FriendlyErrors, FixedMessagesHaveTheirByteLengths) {
    EXPECT_EQ(RATE.size(), 83u);
    EXPECT_EQ(SLOW.size(), 86u);
    EXPECT_EQ(DOWN.size(), 68u);
    EXPECT_EQ(KEY.size(), 62u);
    EXPECT_EQ(LONG.size(), 81u);
}

TEST(FriendlyErrors, RulesMatchCaseSensitivePiecesInTableOrder) {
    struct Case {
        std::string error;
        std::string want;
    };
    // The row with both 401 and 429 gives RATE, so 429 outranks 401. Bare "400" and bare "context"
    // match nothing, while 400 joined by "max_tokens" or "too long" text gives LONG.
    const Case cases[] = {
        {"API error: {\"error\":{\"type\":\"rate_limit_error\"}}", RATE},
        {"API error: 429 Too Many Requests", RATE},
        {"401 and 429 together", RATE},
        {"Stream error: Operation timed out after 120001 milliseconds with 52 bytes received", SLOW},
        {"HTTP error: Operation timed out after 5000 milliseconds with 0 bytes received", SLOW},
        {"deadline exceeded", SLOW},
        {"Timeout while waiting", "API error: Timeout while waiting"},
        {"API error: 503 Service Unavailable", DOWN},
        {"Service Unavailable", "API error: Service Unavailable"},
        {"bad gateway 502", DOWN},
        {"API error: {\"error\":{\"code\":\"invalid_api_key\"}}", KEY},
        {"Unauthorized", KEY},
        {"unauthorized", "API error: unauthorized"},
        {"400 max_tokens is too large", LONG},
        {"400 prompt is too long", LONG},
        {"400", "API error: 400"},
        {"context", "API error: context"},
        {"Unsupported API format: OpenAIResponses", "API error: Unsupported API format: OpenAIResponses"},
        {"", "API error: "},
    };
    for (const auto& [error, want] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(friendly_error_message(error), want);
    }
}

TEST(FriendlyErrors, LongTextIsCutBackToAWholeCharacterAt300Bytes) {
    std::string threes;
    for (int i = 0; i < 150; ++i) threes += "\u20AC";  // three bytes each
    // 300 bytes are exactly 100 of these characters, so the cut needs no step back.
    EXPECT_EQ(friendly_error_message(threes), "API error: " + threes.substr(0, 300));

    const std::string shifted = "a" + threes;  // byte 300 falls inside a character
    // Characters now start at bytes 1, 4, 7 and so on; the last boundary within 300 is 1 + 99 * 3
    // = 298.
    EXPECT_EQ(friendly_error_message(shifted), "API error: " + shifted.substr(0, 298));

    const std::string exact(300, 'x');
    EXPECT_EQ(friendly_error_message(exact), "API error: " + exact);
    // The limit is inclusive: 300 bytes pass whole, and the 301st is dropped with no mark of the
    // cut.
    EXPECT_EQ(friendly_error_message(exact + "y"), "API error: " + exact);
}

}  // namespace
}  // namespace nokrem::agent
