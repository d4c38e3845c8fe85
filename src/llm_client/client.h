#pragma once
// The general plain-chat client: one chat request without tools to any provider of
// the table, in the provider's wire format, answered whole or streamed. A client is
// built for one call path and read-only afterwards; calls block the calling thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm_client/chat_message.h"
#include "llm_client/errors.h"
#include "llm_client/providers.h"
#include "net/http.h"
#include "net/stream_reader.h"
#include "util/channel.h"
#include "util/json.h"

namespace nokrem::llm_client {

class LlmClient {
public:
    std::string api_key;
    std::string base_url;  // the provider's default or the caller's override, unchanged
    ProviderConfig provider;
    std::optional<std::string> openai_organization;
    std::optional<std::string> openai_project;

    // The provider comes from the id when given, else from the model, else "anthropic".
    // A given base URL (even an empty one) replaces the provider's default.
    static LlmClient create(std::string api_key, std::optional<std::string> base_url, std::optional<std::string> provider_id,
                            std::optional<std::string> model, std::optional<std::string> openai_organization = std::nullopt,
                            std::optional<std::string> openai_project = std::nullopt);

    // The whole reply text.
    std::expected<std::string, LlmError> chat(std::vector<ChatMessage> messages, const std::string& model,
                                              std::uint32_t max_tokens, std::optional<float> temperature) const;

    // The reply streamed: after every piece the whole reply so far is sent into
    // `sender` (waiting for room; a closed channel is ignored). Never closes it.
    std::expected<std::string, LlmError> chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                                     std::uint32_t max_tokens, std::optional<float> temperature,
                                                     util::Channel<std::string>& sender) const;

    // The request URL of the client's format (the Gemini URL needs the model: see
    // gemini_url).
    std::string endpoint_url() const;
    std::string gemini_url(const std::string& model, bool stream) const;
    // The headers of the Anthropic, OpenAI and Responses requests, in order.
    net::Headers request_headers() const;
    // The JSON body of a chat request in the client's format.
    util::Json request_body(const std::vector<ChatMessage>& messages, const std::string& model, std::uint32_t max_tokens,
                            std::optional<float> temperature, bool stream) const;

private:
    std::expected<std::string, LlmError> run(std::vector<ChatMessage> messages, const std::string& model,
                                             std::uint32_t max_tokens, std::optional<float> temperature,
                                             util::Channel<std::string>* sender) const;
};

util::Json serialize_chat_messages(const std::vector<ChatMessage>& messages);
// The last "system" message's text (if any), and the other messages in order.
std::pair<std::optional<std::string>, std::vector<ChatMessage>> split_system_message(std::vector<ChatMessage> messages);
std::vector<util::Json> to_responses_input(const std::vector<ChatMessage>& messages);
std::vector<util::Json> to_gemini_contents(const std::vector<ChatMessage>& messages);
// The output text of the first "message" item of a Responses reply object.
std::optional<std::string> extract_output_text(const util::Json& response);

// The base URL with every trailing "/" removed, sent to the effective hosted
// endpoint when it is the built-in one.
std::string trimmed_base(std::string_view base_url);

// The most a whole (not streamed) reply may hold: the 16 MiB of one line of a streamed
// reply.
inline constexpr std::size_t WHOLE_REPLY_MAX_BYTES = net::MAX_LINE_BYTES;
// The longest silence of a whole reply's body once its head is in, unless the caller
// set its own: a model's whole answer is written at once when it is done, so a body
// that stops for this long has stopped for good.
inline constexpr std::chrono::milliseconds WHOLE_REPLY_IDLE_LIMIT{std::chrono::seconds(60)};

// The request as send_whole sends it: held to WHOLE_REPLY_MAX_BYTES, and to
// WHOLE_REPLY_IDLE_LIMIT when it has no idle limit of its own.
net::Request whole_reply_request(net::Request request);

// Sends a request and reads the whole reply within the limits of whole_reply_request
// (a longer reply fails as a body error naming the size, a silent one as a body error
// naming the time). A refused reply (outside 2xx) whose body breaks off or passes a
// limit still comes back, with its status and an empty body: a refusal is reported by
// its body text, and an unreadable one counts as empty.
std::expected<net::Response, net::HttpError> send_whole(const net::Request& request);

// The headers that must not follow a redirect to another host.
const std::vector<std::string>& key_header_names();

}  // namespace nokrem::llm_client
