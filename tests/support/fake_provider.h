#pragma once
// A loopback stand-in for the LLM services: an HTTP/1.1 server on 127.0.0.1 (ephemeral
// port) that records every request byte for byte and answers with scripted replies.
//
// Replies come from two places: routes (a path answered the same way every time, e.g.
// a model list) and a FIFO queue (one reply per request, in order). A request that
// matches neither gets 404 with the body NO_SCRIPTED_REPLY.
//
// A reply's body is written whole or as a list of chunks (each one HTTP chunk, flushed
// on its own), and may end by cutting the connection or by stalling until the fake is
// released or destroyed. The helpers in `wire` write the bodies of each wire format
// from simple turns.
//
// The server runs its own threads; every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/json.h"

namespace nokrem::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view NO_SCRIPTED_REPLY = "{\"error\":\"no scripted reply\"}";

struct RecordedRequest {
    std::string method;
    std::string target;    // path and query exactly as sent ("/v1beta/models/m:x?alt=sse")
    std::string path;      // target without the query
    HeaderList headers;    // in the order sent, names and values as written
    std::string body;      // de-chunked when the client sent it chunked
    std::string raw_head;  // request line and header lines, byte for byte, up to the blank line

    // First header of that name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
    // Headers without the ones every client adds on its own (Host, Accept,
    // Content-Length, User-Agent): what the caller chose to send, in order.
    HeaderList caller_headers() const;
    util::Json json_body() const;  // the body parsed (throws on malformed JSON)
};

struct ScriptedReply {
    enum class Ending {
        Complete,       // the whole body, properly terminated
        CutConnection,  // the connection is closed after the last chunk, mid-body
        Stall,          // nothing more is written until release_stalls() or destruction
    };

    int status = 200;
    HeaderList headers;               // sent in order, after the status line
    std::vector<std::string> chunks;  // the body; one element = sent whole with Content-Length
    bool chunked = false;             // true: Transfer-Encoding chunked, one HTTP chunk per element
    Ending ending = Ending::Complete;
    bool stall_before_head = false;   // read the request, then write nothing at all
    // The last chunk is written this many more times: a long body the fake never holds
    // whole. Writing stops early, by itself, once the client has gone.
    std::size_t repeat_last = 0;

    // A whole body with its content type.
    static ScriptedReply json(int status, std::string body);
    static ScriptedReply text(int status, std::string body);
    // An HTML page ("text/html; charset=utf-8"), as a proxy, a portal or a wrong
    // address answers.
    static ScriptedReply html(int status, std::string body);
    // A server-sent-event body written chunked, one element per chunk.
    static ScriptedReply sse(std::vector<std::string> chunks);
    // The same body cut into pieces of `piece_size` bytes (boundaries may split
    // characters and lines on purpose).
    static ScriptedReply sse_pieces(std::string_view body, std::size_t piece_size);
    // The head and the given chunks, then the connection is closed mid-body.
    static ScriptedReply cut_after(std::vector<std::string> chunks);
    // The head and the given chunks, then silence.
    static ScriptedReply stall_after(std::vector<std::string> chunks);
    // Accepts the request and never answers.
    static ScriptedReply stall_head();
    // A 200 event stream of `lines` (each ending "\n"), then one line that never ends:
    // "data: " and at least `bytes` of "x" (in 64 KiB chunks), then the body ends.
    static ScriptedReply endless_line(std::vector<std::string> lines, std::size_t bytes);
};

class FakeProvider {
public:
    FakeProvider();
    // Listens on this unix socket path instead (removed again on destruction).
    explicit FakeProvider(std::string unix_socket_path);
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // The next request not answered by a route gets this reply.
    void enqueue(ScriptedReply reply);
    // Requests for this path (query ignored) get this reply, every time.
    void route(std::string path, ScriptedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted so far; a reply that ends properly leaves its connection
    // open for the client's next request.
    std::size_t connection_count() const;
    // Body bytes written so far (chunk framing not counted), over every reply.
    std::size_t body_bytes_written() const;
    // The last request; fails the calling test when none arrived.
    RecordedRequest last_request() const;
    // Blocks until `count` requests have arrived, or until no connection is left that
    // may still bring one (each has brought its request or been closed), or `guard`
    // has passed. True when they arrived. After a client gave up, this tells a request
    // that never left it from one still on its way.
    bool wait_for_requests(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30));
    // Ends every stall now: a chunked body is then finished properly, anything else
    // closed.
    void release_stalls();
    // Called on the serving thread with each request as soon as it is recorded.
    void set_request_observer(std::function<void(const RecordedRequest&)> observer);

private:
    void start();
    void accept_loop();
    void serve(int fd);
    // Answers one request; true when the connection stays open for another.
    bool serve_one(int fd);
    bool wait_stall();

    int listen_fd_ = -1;
    int port_ = 0;
    std::string unix_socket_path_;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable requests_changed_;
    bool stopping_ = false;
    bool stalls_released_ = false;
    std::deque<ScriptedReply> queue_;
    std::map<std::string, ScriptedReply> routes_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    // Connections whose next request is still awaited (an open one between requests too).
    std::size_t awaiting_request_ = 0;
    std::size_t body_bytes_ = 0;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::function<void(const RecordedRequest&)> observer_;
};

// Bodies of each wire format, written from simple turns.
namespace wire {

struct ToolCall {
    std::string id;
    std::string name;
    util::Json input = util::Json::object();
    std::optional<std::string> thought_signature;  // Gemini only
};

struct Turn {
    std::vector<std::string> text;  // text pieces, streamed one per event
    std::vector<ToolCall> tool_calls;
};

// Anthropic Messages: the SSE event sequence and the whole reply.
std::string anthropic_sse(const Turn& turn, std::string_view model = "claude-test");
std::string anthropic_json(const Turn& turn, std::string_view model = "claude-test");
// An "error" event as the service sends it inside a 200 stream.
std::string anthropic_sse_error(std::string_view type, std::string_view message);
std::string anthropic_error_json(std::string_view type, std::string_view message);

// OpenAI chat completions: SSE chunks ending with "data: [DONE]", and the whole reply.
std::string openai_chat_sse(const Turn& turn, std::string_view model = "gpt-test");
std::string openai_chat_json(const Turn& turn, std::string_view model = "gpt-test");
std::string openai_error_json(std::string_view type, std::string_view message, std::string_view code = "");

// OpenAI Responses: the SSE events (deltas, then response.completed) and the whole reply.
std::string responses_sse(const Turn& turn, std::string_view model = "gpt-5-test");
std::string responses_json(const Turn& turn, std::string_view model = "gpt-5-test");

// Gemini: streamGenerateContent?alt=sse, the same without alt=sse (one JSON array
// written across lines), and generateContent.
std::string gemini_sse(const Turn& turn);
std::string gemini_json_array(const Turn& turn);
std::string gemini_json(const Turn& turn);
std::string gemini_error_json(int code, std::string_view status, std::string_view message);

// Model lists: OpenAI-style GET /v1/models and Ollama's GET /api/tags.
std::string models_json(const std::vector<std::string>& ids);
std::string ollama_tags_json(const std::vector<std::string>& names);

// One "data: " line with its blank line: "data: <payload>\n\n".
std::string sse_event(std::string_view payload);
std::string sse_event(std::string_view event, std::string_view payload);

}  // namespace wire

// Reads a script (see fake_provider_server) into replies and routes.
struct Script {
    std::vector<ScriptedReply> replies;
    std::vector<std::pair<std::string, ScriptedReply>> routes;
};
// A script of turns: {"replies": [{"format": "openai_chat_sse", "text": ["Hel", "lo"],
// "tool_calls": [{"id", "name", "input"}], "status": 200}, {"status": 401, "body": "..."}],
// "routes": [{"path": "/v1/models", "status": 200, "body": "..."}]}.
// Formats: anthropic_sse, anthropic_json, openai_chat_sse, openai_chat_json, responses_sse,
// responses_json, gemini_sse, gemini_json_array, gemini_json; "body" gives a raw body instead,
// "chunk_size" cuts a body into pieces, "ending" is "complete", "cut" or "stall".
std::optional<Script> parse_script(const util::Json& script, std::string* error);

}  // namespace nokrem::test
