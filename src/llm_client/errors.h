#pragma once
// The failures of the plain-chat clients. Callers print them; the texts are fixed:
// "HTTP error: {}", "API error: {}", "Parse error: {}", "Unsupported provider: {}".

#include <string>
#include <variant>

#include "net/http.h"

namespace nokrem::llm_client {

struct LlmError {
    struct Http {
        net::HttpError error;  // printed through its description()
    };
    struct Api {
        std::string body;  // the refused reply's body, unchanged
    };
    struct Parse {
        std::string text;
    };
    struct UnsupportedProvider {
        std::string format;  // the ApiFormat's name
    };
    std::variant<Http, Api, Parse, UnsupportedProvider> value;

    static LlmError http(net::HttpError error) { return {Http{std::move(error)}}; }
    static LlmError api(std::string body) { return {Api{std::move(body)}}; }
    static LlmError parse(std::string text) { return {Parse{std::move(text)}}; }
    static LlmError unsupported_provider(std::string format) { return {UnsupportedProvider{std::move(format)}}; }

    std::string to_string() const;
};

// The Anthropic-only client's failures: the first three of LlmError, same texts.
struct ClaudeError {
    std::variant<LlmError::Http, LlmError::Api, LlmError::Parse> value;

    static ClaudeError http(net::HttpError error) { return {LlmError::Http{std::move(error)}}; }
    static ClaudeError api(std::string body) { return {LlmError::Api{std::move(body)}}; }
    static ClaudeError parse(std::string text) { return {LlmError::Parse{std::move(text)}}; }

    std::string to_string() const;
};

}  // namespace nokrem::llm_client
