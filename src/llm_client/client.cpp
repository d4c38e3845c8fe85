/*
 * Shapes the outgoing half of a chat call. create() settles the provider, base URL and keys; the
 * URL, header and body methods then only read those fields. URL and body both switch on
 * provider.api_format and have to be changed together, while the headers follow provider.auth.
 * chat() and chat_stream() differ just in whether they hand run() a channel, and run() puts the
 * parts together and sends them. send_whole() reads a reply that is not streamed, within fixed
 * limits on size and silence.
 */
#include "llm_client/client.h"

#include "llm_client/model_rules.h"
#include "net/stream_reader.h"
#include "util/hosted_service.h"

namespace nokrem::llm_client {

std::string trimmed_base(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    // The slashes go first, so "host/v1//" and "host/v1" are looked up as the same base.
    return util::effective_base_url(base_url);
}

// run() attaches this list to its requests. A new header that carries a credential has to be added
// here as well, or a redirect could take it to another host.
const std::vector<std::string>& key_header_names() {
    static const std::vector<std::string> names{"Authorization", "x-api-key", "x-goog-api-key", "OpenAI-Organization",
                                                "OpenAI-Project"};
    return names;
}

net::Request whole_reply_request(net::Request request) {
    // A peer that never ends its reply must not take the program's memory with it, nor
    // one that falls silent after its head hold the call for ever; a model's whole
    // answer is far below one streamed line's limit.
    request.max_body_bytes = WHOLE_REPLY_MAX_BYTES;
    // Zero stands for no limit of its own, so a caller cannot use it to switch the limit off. The
    // size limit above is overwritten whatever the caller set.
    if (request.idle_timeout.count() == 0) request.idle_timeout = WHOLE_REPLY_IDLE_LIMIT;
    return request;
}

std::expected<net::Response, net::HttpError> send_whole(const net::Request& request) {
    const net::Request bounded = whole_reply_request(request);
    // The head is kept through its own callback because a failed send returns only an error; the
    // status of a refused reply would otherwise be lost.
    std::optional<net::Response> head;
    std::string body;
    auto response = net::send_streaming(
        bounded,
        [&](std::string_view chunk) {
            // Returning true keeps the read going; the size limit is part of the request and is
            // not counted here.
            body.append(chunk);
            return true;
        },
        [&](const net::Response& reply_head) { head = reply_head; });
    if (!response) {
        const bool refused = head && (head->status < 200 || head->status > 299);
        // A 500 whose body breaks off comes back as a 500, but a 200 that breaks off stays an
        // error, since a cut answer must not pass as a whole one.
        if (refused && response.error().kind == net::HttpErrorKind::Body) return std::move(*head);
        return std::unexpected(response.error());
    }
    // The chunks went to the callback, so the collected text is put in place to give callers an
    // ordinary response.
    response->body = std::move(body);
    return response;
}

LlmClient LlmClient::create(std::string api_key, std::optional<std::string> base_url, std::optional<std::string> provider_id,
                            std::optional<std::string> model, std::optional<std::string> openai_organization,
                            std::optional<std::string> openai_project) {
    LlmClient client;
    if (provider_id)
        client.provider = ProviderConfig::for_provider(*provider_id);
    else if (model)
        client.provider = ProviderConfig::for_model(*model);
    else
        client.provider = ProviderConfig::for_provider("anthropic");
    // The override is written to the provider first, so both base URLs start out equal; the URL
    // methods read only the client's own.
    if (base_url) client.provider.base_url = std::move(*base_url);
    client.base_url = client.provider.base_url;
    client.api_key = std::move(api_key);
    client.openai_organization = std::move(openai_organization);
    client.openai_project = std::move(openai_project);
    return client;
}

std::string LlmClient::endpoint_url() const {
    const std::string base = trimmed_base(base_url);
    // A base that already holds the version must not get it twice: "host" and "host/v1" both lead
    // to "host/v1/chat/completions".
    const bool v1 = base.ends_with("/v1");
    switch (provider.api_format) {
        case ApiFormat::Anthropic: return base + "/v1/messages";
        case ApiFormat::OpenAI:
        case ApiFormat::OpenAICompatible: return base + (v1 ? "/chat/completions" : "/v1/chat/completions");
        case ApiFormat::OpenAIResponses: return base + (v1 ? "/responses" : "/v1/responses");
        case ApiFormat::Google: return base + "/v1beta/models";
        case ApiFormat::Minimax: return base + "/v1/text/chatcompletion_v2";
    }
    return base;
}

std::string LlmClient::gemini_url(const std::string& model, bool stream) const {
    // alt=sse asks for the stream as "data: " lines instead of one JSON array.
    return trimmed_base(base_url) + "/v1beta/models/" + model + (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
}

net::Headers LlmClient::request_headers() const {
    net::Headers headers{{"Content-Type", "application/json"}};
    switch (provider.auth) {
        case AuthStyle::Bearer:
            // With an empty key the header is left out altogether, so a server that needs no key
            // does not receive a bare "Bearer ".
            if (!api_key.empty()) headers.emplace_back("Authorization", "Bearer " + api_key);
            break;
        case AuthStyle::XApiKey:
            if (!api_key.empty()) headers.emplace_back("x-api-key", api_key);
            // This hangs on the provider id and not on the auth style, so other services using
            // x-api-key do not get it.
            if (provider.id == "anthropic") headers.emplace_back("anthropic-version", "2023-06-01");
            break;
        // Google requests take their headers, key included, from run() and not from here.
        case AuthStyle::None:
        case AuthStyle::GoogleApiKey: break;
    }
    if (openai_organization && !openai_organization->empty()) headers.emplace_back("OpenAI-Organization", *openai_organization);
    if (openai_project && !openai_project->empty()) headers.emplace_back("OpenAI-Project", *openai_project);
    return headers;
}

util::Json serialize_chat_messages(const std::vector<ChatMessage>& messages) {
    util::Json out = util::Json::array();
    for (const auto& message : messages) out.push_back(to_generic_json(message));
    return out;
}

std::pair<std::optional<std::string>, std::vector<ChatMessage>> split_system_message(std::vector<ChatMessage> messages) {
    std::optional<std::string> system;
    std::vector<ChatMessage> rest;
    for (auto& message : messages) {
        if (message.role == "system")
            system = std::move(message.content);
        else
            rest.push_back(std::move(message));
    }
    return {std::move(system), std::move(rest)};
}

std::vector<util::Json> to_responses_input(const std::vector<ChatMessage>& messages) {
    std::vector<util::Json> out;
    for (const auto& message : messages) out.push_back(util::Json{{"content", message.content}, {"role", message.role}});
    return out;
}

std::vector<util::Json> to_gemini_contents(const std::vector<ChatMessage>& messages) {
    std::vector<util::Json> out;
    for (const auto& message : messages) {
        // Gemini calls the assistant's side "model"; the whole text travels as a single part.
        out.push_back(util::Json{{"parts", util::Json::array({util::Json{{"text", message.content}}})},
                                 {"role", message.role == "assistant" ? std::string("model") : message.role}});
    }
    return out;
}

namespace {

// The temperature as a generic JSON number: widened to double (0.7 -> 0.699999988079071).
util::Json widened(float temperature) { return util::Json(static_cast<double>(temperature)); }

}  // namespace

util::Json LlmClient::request_body(const std::vector<ChatMessage>& messages, const std::string& model, std::uint32_t max_tokens,
                                   std::optional<float> temperature, bool stream) const {
    util::Json body = util::Json::object();
    switch (provider.api_format) {
        case ApiFormat::Anthropic:
            body["max_tokens"] = max_tokens;
            body["messages"] = serialize_chat_messages(messages);
            body["model"] = model;
            body["stream"] = stream;
            body["temperature"] = temperature ? widened(*temperature) : util::Json(nullptr);
            break;
        case ApiFormat::OpenAI:
            // OpenAI models differ in the name of the limit field, so the model decides which one
            // of the two is sent.
            body[uses_max_tokens_field(model) ? "max_tokens" : "max_completion_tokens"] = max_tokens;
            body["messages"] = serialize_chat_messages(messages);
            body["model"] = model;
            body["stream"] = stream;
            // A temperature the model does not support is dropped silently, so the request still
            // goes out.
            if (temperature && supports_temperature(model)) body["temperature"] = widened(*temperature);
            break;
        case ApiFormat::OpenAICompatible:
        case ApiFormat::Minimax:
            body["max_tokens"] = max_tokens;
            body["messages"] = serialize_chat_messages(messages);
            body["model"] = model;
            body["stream"] = stream;
            if (temperature) body["temperature"] = widened(*temperature);
            break;
        case ApiFormat::OpenAIResponses: {
            // This format takes the system text in "instructions" and not among the messages. The
            // split works on a copy, which leaves the caller's list untouched.
            auto [system, rest] = split_system_message(messages);
            body["input"] = to_responses_input(rest);
            if (system) body["instructions"] = *system;
            body["max_output_tokens"] = max_tokens;
            body["model"] = model;
            body["stream"] = stream;
            // Without a temperature this format sends 1.0, while the Anthropic branch sends null
            // and the OpenAI and compatible ones omit the key.
            body["temperature"] = temperature ? widened(*temperature) : util::Json(1.0);
            break;
        }
        case ApiFormat::Google:
            body["contents"] = to_gemini_contents(messages);
            // No stream field is written, because gemini_url() already selects streaming.
            body["generationConfig"] = util::Json{{"maxOutputTokens", max_tokens}};
            break;
    }
    return body;
}

std::expected<std::string, LlmError> LlmClient::chat(std::vector<ChatMessage> messages, const std::string& model,
                                                     std::uint32_t max_tokens, std::optional<float> temperature) const {
    return run(std::move(messages), model, max_tokens, temperature, nullptr);
}

std::expected<std::string, LlmError> LlmClient::chat_stream(std::vector<ChatMessage> messages, const std::string& model,
                                                            std::uint32_t max_tokens, std::optional<float> temperature,
                                                            util::Channel<std::string>& sender) const {
    return run(std::move(messages), model, max_tokens, temperature, &sender);
}

}  // namespace nokrem::llm_client
