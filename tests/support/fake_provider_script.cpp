// Scripts of turns for the fake provider, read from JSON (used by the standalone
// server that the end-to-end tests start).

#include "support/fake_provider.h"

namespace nokrem::test {
namespace {

// Returns false so that read_reply can report and leave in one statement; parse_script ignores the
// result and returns nullopt itself. A null `error` drops the text.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Lenient about text: a value or piece that is not a string is skipped without an error, so a turn
// may come out empty. A wrongly typed "id" or "name" throws instead, and parse_script catches it.
wire::Turn read_turn(const util::Json& entry) {
    wire::Turn turn;
    // A plain string counts as one piece and ["Hel", "lo"] as two, which decides how many text
    // events a streamed format writes.
    if (auto text = entry.find("text"); text != entry.end()) {
        if (text->is_string()) turn.text.push_back(text->get<std::string>());
        if (text->is_array())
            for (const auto& piece : *text)
                if (piece.is_string()) turn.text.push_back(piece.get<std::string>());
    }
    if (auto calls = entry.find("tool_calls"); calls != entry.end() && calls->is_array()) {
        for (const auto& call : *calls) {
            wire::ToolCall tool;
            tool.id = call.value("id", "");
            tool.name = call.value("name", "");
            // The contains() check has to come first: operator[] on a const Json is undefined for
            // a missing key.
            tool.input = call.contains("input") ? call["input"] : util::Json::object();
            if (call.contains("thought_signature") && call["thought_signature"].is_string())
                tool.thought_signature = call["thought_signature"].get<std::string>();
            turn.tool_calls.push_back(std::move(tool));
        }
    }
    return turn;
}

// Fills `reply` in steps that build on each other: body, framing, status, repetition, ending. On
// false, `reply` may be half filled and must be dropped.
bool read_reply(const util::Json& entry, ScriptedReply& reply, std::string* error) {
    if (!entry.is_object()) return fail(error, "a reply must be an object");
    const int status = entry.value("status", 200);
    const std::string format = entry.value("format", "");
    std::string body;
    bool streamed = false;
    std::string content_type = "application/json";
    // A "body" key wins over "format", which is then not even checked. A body that is not a string
    // is sent as its JSON text.
    if (entry.contains("body")) {
        body = entry["body"].is_string() ? entry["body"].get<std::string>() : util::dump(entry["body"]);
        streamed = entry.value("sse", false);
        if (streamed) content_type = "text/event-stream";
    } else {
        const wire::Turn turn = read_turn(entry);
        // An empty model leaves the choice to each writer's default argument. The Gemini writers
        // take no model, so the key has no effect there.
        const std::string model = entry.value("model", "");
        if (format == "anthropic_sse") body = model.empty() ? wire::anthropic_sse(turn) : wire::anthropic_sse(turn, model);
        else if (format == "anthropic_json") body = model.empty() ? wire::anthropic_json(turn) : wire::anthropic_json(turn, model);
        else if (format == "openai_chat_sse") body = model.empty() ? wire::openai_chat_sse(turn) : wire::openai_chat_sse(turn, model);
        else if (format == "openai_chat_json") body = model.empty() ? wire::openai_chat_json(turn) : wire::openai_chat_json(turn, model);
        else if (format == "responses_sse") body = model.empty() ? wire::responses_sse(turn) : wire::responses_sse(turn, model);
        else if (format == "responses_json") body = model.empty() ? wire::responses_json(turn) : wire::responses_json(turn, model);
        else if (format == "gemini_sse") body = wire::gemini_sse(turn);
        else if (format == "gemini_json_array") body = wire::gemini_json_array(turn);
        else if (format == "gemini_json") body = wire::gemini_json(turn);
        else return fail(error, "unknown reply format \"" + format + "\"");
        // gemini_json_array is streamed too but keeps application/json, since its body is one JSON
        // array and not events.
        streamed = format.ends_with("_sse") || format == "gemini_json_array";
        if (format.ends_with("_sse")) content_type = "text/event-stream";
    }
    // Only streamed replies are cut; 0, the default, sends the body as one chunk.
    const std::size_t chunk_size = entry.value("chunk_size", std::size_t{0});
    if (streamed) {
        reply = chunk_size ? ScriptedReply::sse_pieces(body, chunk_size) : ScriptedReply::sse({body});
        // Relies on the ScriptedReply factories putting the content type first in `headers`;
        // another header placed there would lose its value.
        reply.headers.front().second = content_type;
    } else {
        reply = ScriptedReply::json(status, body);
        reply.headers.front().second = content_type;
    }
    // sse() and sse_pieces() take no status, so the scripted one is set here for both branches.
    reply.status = status;
    // The last piece again this many times: a long body the fake never holds whole.
    if (entry.contains("repeat_last")) {
        // The extra piece becomes the last chunk, so that it alone is repeated: with "repeat_last"
        // 3 it is written 4 times. Without it, the body's own last chunk is repeated.
        const std::string piece = entry.value("repeat_piece", std::string());
        if (!piece.empty()) reply.chunks.push_back(piece);
        reply.repeat_last = entry.value("repeat_last", std::size_t{0});
    }
    // "stall_head" replaces the whole reply, status and headers included, as nothing is written.
    // The entry still needs a body or a known format, because those were checked above.
    const std::string ending = entry.value("ending", "complete");
    if (ending == "cut") reply.ending = ScriptedReply::Ending::CutConnection;
    else if (ending == "stall") reply.ending = ScriptedReply::Ending::Stall;
    else if (ending == "stall_head") reply = ScriptedReply::stall_head();
    else if (ending != "complete") return fail(error, "unknown ending \"" + ending + "\"");
    return true;
}

}  // namespace

// Both lists are optional and keep the script's order. The first bad entry rejects the whole
// script, so a caller never gets part of one.
std::optional<Script> parse_script(const util::Json& script, std::string* error) {
    try {
        Script out;
        if (!script.is_object()) {
            fail(error, "the script must be an object");
            return std::nullopt;
        }
        if (auto replies = script.find("replies"); replies != script.end()) {
            for (const auto& entry : *replies) {
                ScriptedReply reply;
                if (!read_reply(entry, reply, error)) return std::nullopt;
                out.replies.push_back(std::move(reply));
            }
        }
        if (auto routes = script.find("routes"); routes != script.end()) {
            for (const auto& entry : *routes) {
                ScriptedReply reply;
                if (!read_reply(entry, reply, error)) return std::nullopt;
                // read_reply has already made sure that `entry` is an object, which value() needs.
                // Without a "path" the route answers "/".
                out.routes.emplace_back(entry.value("path", "/"), std::move(reply));
            }
        }
        return out;
    } catch (const util::Json::exception& e) {
        // Reached when a value has the wrong JSON type, such as "status": "200": value() falls
        // back to its default only for a missing key and throws on a mismatch.
        fail(error, e.what());
        return std::nullopt;
    }
}

}  // namespace nokrem::test
