// The bodies each LLM service writes, produced from simple turns. Key orders and
// framing follow what the services send, so readers are tested against the real shape.

#include <fmt/format.h>

#include "support/fake_provider.h"

namespace nokrem::test::wire {
namespace {

using OJson = util::OrderedJson;

// Joins without a separator, so "Hel" and "lo" give "Hello", the same text a reader gets by
// appending the streamed pieces.
std::string joined_text(const Turn& turn) {
    std::string text;
    for (const auto& piece : turn.text) text += piece;
    return text;
}

// Tool input JSON streamed in two halves, as the services cut arguments mid-token.
std::pair<std::string, std::string> halves(const util::Json& input) {
    // The seven bytes {"a":1} split at 3 into {"a and ":1}. Neither half of an object parses
    // alone, so a reader has to join them first. With an odd length the second half is the longer
    // one.
    std::string text = util::dump(input);
    std::size_t middle = text.size() / 2;
    return {text.substr(0, middle), text.substr(middle)};
}

// Goes through text so that the keys keep the order util::dump writes, the same order halves()
// streams.
OJson to_ordered(const util::Json& value) { return OJson::parse(util::dump(value)); }

}  // namespace

// The payload must be a single line: a newline inside it would start a line without the "data: "
// prefix. Dumped JSON and "[DONE]" are what the writers below pass.
std::string sse_event(std::string_view payload) { return fmt::format("data: {}\n\n", payload); }

// The Anthropic and Responses writers use this form and repeat the event name as "type" inside the
// payload, so a reader may go by either.
std::string sse_event(std::string_view event, std::string_view payload) {
    return fmt::format("event: {}\ndata: {}\n\n", event, payload);
}

// ---- Anthropic Messages ----

std::string anthropic_sse(const Turn& turn, std::string_view model) {
    std::string out;
    auto emit = [&](std::string_view type, const OJson& payload) { out += sse_event(type, util::dump(payload)); };
    // The output count here is only a starting value. The final 15 comes in message_delta, while
    // the 12 input tokens are reported here alone, so a reader needs both events for the usage
    // that anthropic_json gives at once.
    emit("message_start",
         OJson{{"type", "message_start"},
               {"message", OJson{{"id", "msg_test"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                                 {"content", OJson::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                 {"usage", OJson{{"input_tokens", 12}, {"output_tokens", 1}}}}}});
    // Numbers the content blocks across text and tools. With text, the text block is 0 and the
    // first call 1; without text, the first call is 0.
    int index = 0;
    if (!turn.text.empty()) {
        emit("content_block_start", OJson{{"type", "content_block_start"}, {"index", index},
                                          {"content_block", OJson{{"type", "text"}, {"text", ""}}}});
        // Carries no index and no content, and arrives inside an open block: a reader has to pass
        // over it without closing or changing the block.
        emit("ping", OJson{{"type", "ping"}});
        for (const auto& piece : turn.text)
            emit("content_block_delta", OJson{{"type", "content_block_delta"}, {"index", index},
                                              {"delta", OJson{{"type", "text_delta"}, {"text", piece}}}});
        emit("content_block_stop", OJson{{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    for (const auto& call : turn.tool_calls) {
        // "input" is an empty object at this point; the real arguments come only through the
        // deltas that follow.
        emit("content_block_start",
             OJson{{"type", "content_block_start"}, {"index", index},
                   {"content_block", OJson{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", OJson::object()}}}});
        // An empty piece goes first, so a reader must not try to parse the arguments after each
        // delta. All three joined give the dumped input.
        auto [first, second] = halves(call.input);
        for (const auto& piece : {std::string(), first, second})
            emit("content_block_delta", OJson{{"type", "content_block_delta"}, {"index", index},
                                              {"delta", OJson{{"type", "input_json_delta"}, {"partial_json", piece}}}});
        emit("content_block_stop", OJson{{"type", "content_block_stop"}, {"index", index}});
        ++index;
    }
    // Comes after the last block has been closed. One tool call is enough for "tool_use", even
    // when the turn has text as well.
    emit("message_delta", OJson{{"type", "message_delta"},
                                {"delta", OJson{{"stop_reason", turn.tool_calls.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}}},
                                {"usage", OJson{{"output_tokens", 15}}}});
    emit("message_stop", OJson{{"type", "message_stop"}});
    return out;
}

// Gives the same blocks in the same order as the stream: all text in one block, then the calls.
// Here "input" is a real object, not a string of JSON.
std::string anthropic_json(const Turn& turn, std::string_view model) {
    OJson content = OJson::array();
    if (!turn.text.empty()) content.push_back(OJson{{"type", "text"}, {"text", joined_text(turn)}});
    for (const auto& call : turn.tool_calls)
        content.push_back(OJson{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", to_ordered(call.input)}});
    return util::dump(OJson{{"id", "msg_test"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                            {"content", content}, {"stop_reason", turn.tool_calls.empty() ? "end_turn" : "tool_use"},
                            {"stop_sequence", nullptr}, {"usage", OJson{{"input_tokens", 12}, {"output_tokens", 15}}}});
}

// Also serves as the payload of anthropic_sse_error, so both ways of reporting an error have the
// same shape.
std::string anthropic_error_json(std::string_view type, std::string_view message) {
    return util::dump(OJson{{"type", "error"}, {"error", OJson{{"type", type}, {"message", message}}}});
}

// The outer "type" is "error", like the event name; the type passed in sits one level down, next
// to the message.
std::string anthropic_sse_error(std::string_view type, std::string_view message) {
    return sse_event("error", anthropic_error_json(type, message));
}

// ---- OpenAI chat completions ----

namespace {

// `finish_reason` is JSON null on every chunk but the closing one. The id and creation time stay
// the same, which marks the chunks as one completion.
OJson chat_chunk(std::string_view model, OJson delta, const OJson& finish_reason) {
    return OJson{{"id", "chatcmpl-test"}, {"object", "chat.completion.chunk"}, {"created", 1700000000}, {"model", model},
                 {"choices", OJson::array({OJson{{"index", 0}, {"delta", std::move(delta)}, {"logprobs", nullptr},
                                                 {"finish_reason", finish_reason}}})}};
}

}  // namespace

std::string openai_chat_sse(const Turn& turn, std::string_view model) {
    std::string out;
    auto emit = [&](const OJson& payload) { out += sse_event(util::dump(payload)); };
    bool role_sent = false;
    // Puts the role into the first delta only. The object is rebuilt because ordered JSON appends
    // new keys: {"content":"Hel"} becomes {"role":"assistant","content":"Hel"}, and the next delta
    // stays {"content":"lo"}.
    auto delta_with_role = [&](OJson delta) {
        if (!role_sent) {
            OJson with_role{{"role", "assistant"}};
            for (auto& [key, value] : delta.items()) with_role[key] = value;
            role_sent = true;
            return with_role;
        }
        return delta;
    };
    for (const auto& piece : turn.text) emit(chat_chunk(model, delta_with_role(OJson{{"content", piece}}), nullptr));
    for (std::size_t i = 0; i < turn.tool_calls.size(); ++i) {
        const auto& call = turn.tool_calls[i];
        auto [first, second] = halves(call.input);
        // Only this opening entry has the id and the name. Later pieces carry just the index, so a
        // reader has to match them to their call by it.
        OJson opening{{"index", i}, {"id", call.id}, {"type", "function"}, {"function", OJson{{"name", call.name}, {"arguments", ""}}}};
        // Passes through delta_with_role because in a turn without text the first call opens the
        // stream. The argument pieces below always follow an opening, so they need no role.
        emit(chat_chunk(model, delta_with_role(OJson{{"tool_calls", OJson::array({opening})}}), nullptr));
        for (const auto& piece : {first, second})
            emit(chat_chunk(model, OJson{{"tool_calls", OJson::array({OJson{{"index", i}, {"function", OJson{{"arguments", piece}}}}})}},
                            nullptr));
    }
    // The reason arrives in a chunk of its own with an empty delta. For an empty turn, this chunk
    // and the end marker are the whole stream.
    emit(chat_chunk(model, OJson::object(), turn.tool_calls.empty() ? "stop" : "tool_calls"));
    // Not JSON: a reader has to compare the payload with this marker before parsing it.
    out += sse_event("[DONE]");
    return out;
}

std::string openai_chat_json(const Turn& turn, std::string_view model) {
    // A turn without text pieces, such as one of tool calls only, has null content and not an
    // empty string.
    OJson message{{"role", "assistant"}, {"content", turn.text.empty() ? OJson(nullptr) : OJson(joined_text(turn))}};
    if (!turn.tool_calls.empty()) {
        OJson calls = OJson::array();
        // "arguments" is a string that holds JSON, so a reader parses it a second time, unlike the
        // objects in the Anthropic and Gemini bodies.
        for (const auto& call : turn.tool_calls)
            calls.push_back(OJson{{"id", call.id}, {"type", "function"},
                                  {"function", OJson{{"name", call.name}, {"arguments", util::dump(call.input)}}}});
        message["tool_calls"] = calls;
    }
    return util::dump(OJson{
        {"id", "chatcmpl-test"}, {"object", "chat.completion"}, {"created", 1700000000}, {"model", model},
        {"choices", OJson::array({OJson{{"index", 0}, {"message", message}, {"logprobs", nullptr},
                                        {"finish_reason", turn.tool_calls.empty() ? "stop" : "tool_calls"}}})},
        {"usage", OJson{{"prompt_tokens", 12}, {"completion_tokens", 15}, {"total_tokens", 27}}}});
}

// An empty `code` is written as JSON null, so the key is present either way.
std::string openai_error_json(std::string_view type, std::string_view message, std::string_view code) {
    return util::dump(OJson{{"error", OJson{{"message", message}, {"type", type}, {"param", nullptr},
                                            {"code", code.empty() ? OJson(nullptr) : OJson(code)}}}});
}

// ---- OpenAI Responses ----

namespace {

// `status` also decides the content: only "completed" fills "output". The opening event passes
// "in_progress" and so shows an empty list.
OJson responses_object(const Turn& turn, std::string_view model, std::string_view status) {
    OJson output = OJson::array();
    if (status == "completed") {
        if (!turn.text.empty())
            output.push_back(OJson{{"id", "msg_test"}, {"type", "message"}, {"status", "completed"}, {"role", "assistant"},
                                   {"content", OJson::array({OJson{{"type", "output_text"}, {"annotations", OJson::array()},
                                                                   {"text", joined_text(turn)}}})}});
        // Each call has two ids: for "c1" the item id is "fc_c1" and "call_id" is "c1". The tool's
        // result has to refer to "call_id".
        for (const auto& call : turn.tool_calls)
            output.push_back(OJson{{"id", "fc_" + call.id}, {"type", "function_call"}, {"status", "completed"},
                                   {"arguments", util::dump(call.input)}, {"call_id", call.id}, {"name", call.name}});
    }
    return OJson{{"id", "resp_test"}, {"object", "response"}, {"created_at", 1700000000}, {"status", status},
                 {"model", model}, {"output", output}};
}

}  // namespace

// Tool calls get no events of their own here; a reader finds them in the output of
// response.completed.
std::string responses_sse(const Turn& turn, std::string_view model) {
    std::string out;
    int sequence = 0;
    auto emit = [&](std::string_view type, OJson payload) {
        // Counts from 0 over all events. Two text pieces and no calls give created 0, item added
        // 1, deltas 2 and 3, text done 4, completed 5.
        payload["sequence_number"] = sequence++;
        out += sse_event(type, util::dump(payload));
    };
    emit("response.created", OJson{{"type", "response.created"}, {"response", responses_object(turn, model, "in_progress")}});
    if (!turn.text.empty()) {
        // The item id and index 0 match the message in the completed response, where text also
        // comes before the calls.
        emit("response.output_item.added",
             OJson{{"type", "response.output_item.added"}, {"output_index", 0},
                   {"item", OJson{{"id", "msg_test"}, {"type", "message"}, {"status", "in_progress"}, {"role", "assistant"},
                                  {"content", OJson::array()}}}});
        for (const auto& piece : turn.text)
            emit("response.output_text.delta", OJson{{"type", "response.output_text.delta"}, {"item_id", "msg_test"},
                                                     {"output_index", 0}, {"content_index", 0}, {"delta", piece}});
        // Repeats the whole text, as response.completed does once more. A reader that appended it
        // to the deltas would show the text twice.
        emit("response.output_text.done", OJson{{"type", "response.output_text.done"}, {"item_id", "msg_test"},
                                                {"output_index", 0}, {"content_index", 0}, {"text", joined_text(turn)}});
    }
    emit("response.completed", OJson{{"type", "response.completed"}, {"response", responses_object(turn, model, "completed")}});
    return out;
}

// The same object that closes the stream in response.completed, so both paths end in equal
// content.
std::string responses_json(const Turn& turn, std::string_view model) { return util::dump(responses_object(turn, model, "completed")); }

// ---- Gemini ----

namespace {

// Keys keep their insertion order, so the finish reason has to be set before "index" to stand
// between content and index. Every chunk repeats the full usage: adding it up over three chunks
// would give 45 output tokens, not 15.
OJson gemini_chunk(OJson parts, bool last) {
    OJson candidate{{"content", OJson{{"parts", std::move(parts)}, {"role", "model"}}}};
    if (last) candidate["finishReason"] = "STOP";
    candidate["index"] = 0;
    return OJson{{"candidates", OJson::array({candidate})},
                 {"usageMetadata", OJson{{"promptTokenCount", 12}, {"candidatesTokenCount", 15}, {"totalTokenCount", 27}}},
                 {"modelVersion", "gemini-test"}};
}

// The format has no place for `call.id`, so it is dropped here. The signature stands beside
// "functionCall", not inside it, and is left out when unset.
OJson function_part(const ToolCall& call) {
    OJson part{{"functionCall", OJson{{"name", call.name}, {"args", to_ordered(call.input)}}}};
    if (call.thought_signature) part["thoughtSignature"] = *call.thought_signature;
    return part;
}

// One streamed chunk per text piece, then one holding every function call.
std::vector<OJson> gemini_chunks(const Turn& turn) {
    std::vector<OJson> chunks;
    // The finish reason belongs to the last chunk only. Two pieces without calls mark the second
    // (1 + 1 == 2); with calls neither is marked, as the call chunk follows.
    for (std::size_t i = 0; i < turn.text.size(); ++i)
        chunks.push_back(gemini_chunk(OJson::array({OJson{{"text", turn.text[i]}}}),
                                      turn.tool_calls.empty() && i + 1 == turn.text.size()));
    if (!turn.tool_calls.empty()) {
        OJson parts = OJson::array();
        for (const auto& call : turn.tool_calls) parts.push_back(function_part(call));
        chunks.push_back(gemini_chunk(parts, true));
    }
    // An empty turn still gives one finished chunk. gemini_json_array depends on this, since it
    // writes the closing bracket with the last chunk.
    if (chunks.empty()) chunks.push_back(gemini_chunk(OJson::array(), true));
    return chunks;
}

}  // namespace

// Does not use sse_event(), which ends lines with a bare "\n". No end marker follows: the finish
// reason and the end of the body are the only signs that the reply is over.
std::string gemini_sse(const Turn& turn) {
    std::string out;
    // The Gemini service ends its events with CRLF pairs.
    for (const auto& chunk : gemini_chunks(turn)) out += "data: " + util::dump(chunk) + "\r\n\r\n";
    return out;
}

std::string gemini_json_array(const Turn& turn) {
    auto chunks = gemini_chunks(turn);
    std::string out = "[";
    // Two chunks A and B give "[A,\r\nB]\r\n". A reader of the stream meets the separators between
    // objects, and the body parses as JSON only once the bracket has arrived.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        out += util::dump(chunks[i]);
        out += i + 1 < chunks.size() ? ",\r\n" : "]\r\n";
    }
    return out;
}

// Joins the text into one part ahead of the calls and marks the chunk as last, so this single
// object carries the finish reason.
std::string gemini_json(const Turn& turn) {
    OJson parts = OJson::array();
    if (!turn.text.empty()) parts.push_back(OJson{{"text", joined_text(turn)}});
    for (const auto& call : turn.tool_calls) parts.push_back(function_part(call));
    return util::dump(gemini_chunk(parts, true));
}

// `code` is written as a number and `status` as a name, for example 404 and "NOT_FOUND".
std::string gemini_error_json(int code, std::string_view status, std::string_view message) {
    return util::dump(OJson{{"error", OJson{{"code", code}, {"message", message}, {"status", status}}}});
}

// ---- model lists ----

std::string models_json(const std::vector<std::string>& ids) {
    // Starts as an array and not as a default value, which would be null: an empty `ids` then
    // still gives "data": [].
    OJson data = OJson::array();
    for (const auto& id : ids) data.push_back(OJson{{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "test"}});
    return util::dump(OJson{{"object", "list"}, {"data", data}});
}

// Each name is written under both "name" and "model", so a reader may use either key. The other
// fields are the same for each entry, and no names give an empty array.
std::string ollama_tags_json(const std::vector<std::string>& names) {
    OJson models = OJson::array();
    for (const auto& name : names)
        models.push_back(OJson{{"name", name}, {"model", name}, {"modified_at", "2024-01-01T00:00:00Z"}, {"size", 1}, {"digest", "0"}});
    return util::dump(OJson{{"models", models}});
}

}  // namespace nokrem::test::wire
