/*
 * Turns the chat clients' failures into display text with one visitor, which has an overload for
 * each alternative either error type can hold.
 */
#include "llm_client/errors.h"

#include <fmt/format.h>

namespace nokrem::llm_client {
namespace {

struct Printer {
    std::string operator()(const LlmError::Http& e) const { return fmt::format("HTTP error: {}", e.error.description()); }
    std::string operator()(const LlmError::Api& e) const { return fmt::format("API error: {}", e.body); }
    std::string operator()(const LlmError::Parse& e) const { return fmt::format("Parse error: {}", e.text); }
    std::string operator()(const LlmError::UnsupportedProvider& e) const { return fmt::format("Unsupported provider: {}", e.format); }
};

}  // namespace

std::string LlmError::to_string() const { return std::visit(Printer{}, value); }

// This variant is built from LlmError's own structs, so the same Printer fits and the texts cannot
// drift apart.
std::string ClaudeError::to_string() const { return std::visit(Printer{}, value); }

}  // namespace nokrem::llm_client
