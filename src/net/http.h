#pragma once
// The one HTTP client of the program, over libcurl. Every caller (provider clients,
// the agent's streamed calls, web tools, MCP, Docker) goes through here.
// Calls are blocking and may be made from any thread. The free functions open a fresh
// connection for every call; a Client keeps its connections open between calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nokrem::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    // Sent in this order. An empty value is sent as "Name:" with nothing after it
    // (libcurl's "Name;" form), never dropped.
    Headers headers;
    std::optional<std::string> body;
    // Limit for the whole exchange; zero means none.
    std::chrono::milliseconds timeout{0};
    // Limit for connecting and receiving the reply's status line and headers only;
    // the body may then take as long as it needs. Zero means none.
    std::chrono::milliseconds headers_timeout{0};
    // Connect over this unix socket instead of TCP (the URL's host is then only a name).
    std::optional<std::string> unix_socket;
    bool follow_redirects = true;
    // Redirects followed before the call fails with "too many redirects".
    int max_redirects = 10;
    // Headers libcurl would add on its own (such as "Accept") that this request leaves out.
    std::vector<std::string> omit_headers;
    // On a redirect to another host, drop these headers too instead of sending them
    // on; the credential headers (Authorization, Proxy-Authorization, Cookie,
    // x-api-key, x-goog-api-key) are always dropped. Names match case-insensitively.
    std::vector<std::string> strip_on_cross_host_redirect;
    // The body holds a secret (a client secret, a password): a redirect to another
    // scheme, host or port fails the call instead of following it, whatever the
    // status asks and at any hop of the chain, also once a 303 has dropped the body
    // (the next reply could still be taken for the answer to the secret). Redirects
    // within the first URL's scheme, host and port are followed as usual.
    bool body_holds_secret = false;
    // End the exchange as soon as the final reply's status and headers are in: the
    // body is neither waited for nor handed on, and the Response's body is empty.
    bool stop_after_head = false;
    // The most bytes the final reply's body may have, gathered or handed to a sink: a
    // longer body fails the call with a Body error that names the limit, as soon as
    // the first byte past it arrives. Zero means no limit.
    std::size_t max_body_bytes = 0;
    // Once a reply's head is in, the longest silence of its body: no byte for this
    // long fails the call with a Body error that says so. Zero means no limit.
    std::chrono::milliseconds idle_timeout{0};
};

struct Response {
    long status = 0;
    Headers headers;  // of the final reply, names as the server wrote them
    std::string body; // empty for streamed calls
    std::string effective_url;
    // stream_lines only: the first bytes of a 2xx body (see REPLY_START_BYTES), for
    // saying what came when the reply held nothing the caller could read.
    std::string body_start;

    // First header of that name, matched case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

// At which stage an exchange failed; the short kind texts of description().
enum class HttpErrorKind : std::uint8_t {
    Builder,   // the request could not be formed (URL, header value)
    Request,   // connecting, TLS, sending, or waiting for the reply head failed
    Redirect,  // a redirect could not be followed
    Body,      // the reply body broke off after the head arrived
    Decode,    // a whole body was not what the caller expected (set by callers)
};

struct HttpError {
    // Built from libcurl's error buffer, e.g. "Operation timed out after 5001
    // milliseconds with 0 bytes received"; falls back to curl_easy_strerror.
    std::string message;
    // What went wrong in a few words and without numbers: libcurl's short text of
    // the failure ("Couldn't connect to server"), "operation timed out" for every
    // time limit, or this layer's own ("too many redirects").
    std::string cause;
    bool timed_out = false;
    HttpErrorKind kind = HttpErrorKind::Request;
    std::string url;  // the request URL the failure belongs to
    // What this program found wrong in a body it read (a line past the limit), said
    // after the URL in description(); empty for failures of the transfer itself.
    std::string detail;
    std::string to_string() const { return message; }
    // "error sending request for url (http://host/path)": the kind and the URL,
    // without libcurl's detail; then ": " and `detail` when there is one.
    std::string description() const;
    // "error sending request: Couldn't connect to server": the kind and the cause.
    // Holds no port, address, size or duration, so text rules that look for status
    // codes in it cannot be misled.
    std::string summary() const;
};

// Receives each piece of a streamed body as it arrives; return false to stop reading
// (the call then ends successfully with what was read so far).
using ChunkSink = std::function<bool(std::string_view chunk)>;
// Called once the status line and headers of the final reply are in, before any body.
using HeadSink = std::function<void(const Response& head)>;

// Keeps its connections open between calls, so a series of requests to one service
// (one MCP session, the model calls of one agent run) connects once. May be shared
// by any number of threads: each call borrows a transfer of its own and gives it
// back with its open connection when done; a few idle ones are kept.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // As the free functions below.
    std::expected<Response, HttpError> send(const Request& request) const;
    std::expected<Response, HttpError> send_streaming(const Request& request, const ChunkSink& on_chunk,
                                                      const HeadSink& on_head = {}) const;

    struct Transfer;

private:
    std::unique_ptr<Transfer> borrow() const;
    void give_back(std::unique_ptr<Transfer> transfer) const;

    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<Transfer>> idle_;
};

// Sends the request and reads the whole reply body.
std::expected<Response, HttpError> send(const Request& request);

// Sends the request and hands the body to `on_chunk` piece by piece. The returned
// Response has status and headers, and an empty body.
std::expected<Response, HttpError> send_streaming(const Request& request, const ChunkSink& on_chunk,
                                                  const HeadSink& on_head = {});

// "a=1&b=x%20y": application/x-www-form-urlencoded pairs.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// Percent-encodes one URL component (RFC 3986 unreserved characters kept).
std::string percent_encode(std::string_view text);

// True when the text holds a CR or LF (never allowed into a header value).
bool has_line_break(std::string_view text);

// A byte count as error texts say it: "16 MiB", "64 KiB", or "100 bytes" when it is
// not a whole number of either.
std::string size_text(std::size_t bytes);

// "the reply is larger than 16 MiB": the text of a body past its limit.
std::string reply_too_large_text(std::size_t limit);

// Appends `piece` to `body` when the two together stay within `limit` bytes and says
// whether it did; `body` is left as it was otherwise. The buffer never grows past the
// limit (beyond the string's own smallest buffer), so gathering a body to its limit
// holds at most twice the limit at any time (while the last growth copies the
// buffer). A limit of zero means none.
bool append_within(std::string& body, std::string_view piece, std::size_t limit);

}  // namespace nokrem::net
