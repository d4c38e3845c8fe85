#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace nokrem::net {
namespace {

// Credentials the program sends; none of them may reach a host the caller did not address.
constexpr std::string_view CREDENTIAL_HEADERS[] = {"Authorization", "Proxy-Authorization", "Cookie", "x-api-key",
                                                   "x-goog-api-key"};

constexpr std::string_view TIMED_OUT = "operation timed out";
constexpr std::string_view IDLE_TIMED_OUT = "Operation timed out: no data received for {}";
constexpr std::string_view REPLY_TOO_LARGE = "reply too large";
constexpr std::string_view REPLY_TOO_LARGE_TEXT = "the reply is larger than {}";

// Idle transfers a Client keeps, each with the connection it last used.
constexpr std::size_t MAX_IDLE_TRANSFERS = 4;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// ASCII classes by hand: the <cctype> ones follow the process locale, and in a
// single-byte locale they call bytes of UTF-8 sequences letters.
bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_token_char(unsigned char c) {
    if (is_ascii_alnum(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// What an HTTP header value may hold: visible bytes, blanks and tabs. Anything else
// (CR and LF above all) could smuggle extra headers into the request.
bool valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

HttpError make_error(HttpErrorKind kind, std::string message, std::string cause, std::string url,
                     bool timed_out = false) {
    HttpError error;
    error.message = std::move(message);
    error.cause = std::move(cause);
    error.timed_out = timed_out;
    error.kind = kind;
    error.url = std::move(url);
    return error;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    long port = 0;
};

// Parses an absolute http(s) URL; nullopt for anything else (relative, empty, other schemes).
std::optional<UrlParts> parse_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    char* piece = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &piece, 0) != CURLUE_OK) return std::nullopt;
    parts.scheme = piece;
    curl_free(piece);
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &piece, 0) != CURLUE_OK) return std::nullopt;
    parts.host = piece;
    curl_free(piece);
    for (char& c : parts.host) c = lower(c);
    if (curl_url_get(handle.get(), CURLUPART_PORT, &piece, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::from_chars(piece, piece + std::strlen(piece), parts.port);
        curl_free(piece);
    }
    return parts;
}

// "30 seconds", "1 second" or "250 milliseconds".
std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 != 0) return fmt::format("{} milliseconds", ms);
    return ms == 1000 ? std::string("1 second") : fmt::format("{} seconds", ms / 1000);
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// State of one hop (one request and its reply) of an exchange.
struct Hop {
    const ChunkSink* sink = nullptr;  // null: gather the body
    const HeadSink* on_head = nullptr;
    bool follow_redirects = true;
    bool stop_after_head = false;
    std::size_t max_body = 0;  // zero: no limit

    Response head;
    bool head_done = false;      // a final (non-1xx) head has been read completely
    bool is_redirect = false;    // that head announces a redirect we will follow
    bool stopped = false;        // the caller wants no more of the body
    bool too_large = false;      // the body went past max_body
    std::size_t body_bytes = 0;  // of the final reply's body, gathered or handed on
    Clock::time_point last_byte; // when the head ended or the latest body piece came
    std::string body;
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new head begins: an interim 1xx reply or the real one.
        hop->head.headers.clear();
        hop->head.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), hop->head.status);
        }
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (hop->head.status >= 100 && hop->head.status < 200) return length;
        hop->head_done = true;
        hop->last_byte = Clock::now();
        hop->is_redirect = hop->follow_redirects && is_redirect_status(hop->head.status) && hop->head.header("Location").has_value();
        if (!hop->is_redirect && hop->on_head && *hop->on_head) (*hop->on_head)(hop->head);
        if (!hop->is_redirect && hop->stop_after_head) hop->stopped = true;
        return length;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        hop->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const size_t length = size * count;
    hop->last_byte = Clock::now();
    // The body of a redirect is nobody's business, nor what follows a stop: it is
    // taken and dropped so that a reply already in full can leave its connection reusable.
    if (hop->is_redirect || hop->stopped) return length;
    if (hop->max_body > 0 && length > hop->max_body - hop->body_bytes) {
        // Returning less than was given ends the transfer at once; nothing past the
        // limit is kept or handed on.
        hop->too_large = true;
        return 0;
    }
    hop->body_bytes += length;
    if (hop->sink) {
        if (!(*hop->sink)(std::string_view(data, length))) hop->stopped = true;
        // A sink that waits (a full channel) holds the reading up; that is no silence
        // of the peer.
        hop->last_byte = Clock::now();
        return length;
    }
    append_within(hop->body, std::string_view(data, length), hop->max_body);
    return length;
}

struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct HopResult {
    CURLcode code = CURLE_OK;
    bool head_timed_out = false;
    bool idle_timed_out = false;
    std::string error_text;
};

}  // namespace

// A multi handle of its own (which holds the open connections) and one easy handle.
// Driving the easy handle through the multi lets the wait for the reply head be cut
// at its own deadline, which libcurl has no option for.
struct Client::Transfer {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    // Outlives every request, so libcurl never writes to a buffer that has gone.
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

using Transfer = Client::Transfer;

HopResult perform(Transfer& transfer, const Hop& hop, std::optional<Clock::time_point> head_deadline,
                  std::chrono::milliseconds idle_timeout) {
    HopResult result;
    CURLM* multi = transfer.multi;
    CURL* easy = transfer.easy;
    curl_multi_add_handle(multi, easy);
    int running = 1;
    bool last_look = false;
    while (true) {
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result.code = CURLE_RECV_ERROR;
            result.error_text = curl_multi_strerror(mc);
            break;
        }
        if (!running) break;
        // Once the caller has what it wants, take only what has already arrived (often
        // the reply's end, which keeps the connection reusable), never wait for more.
        if (hop.stopped) {
            if (last_look) break;
            last_look = true;
            continue;
        }
        int wait_ms = 1000;
        if (head_deadline && !hop.head_done) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*head_deadline - Clock::now()).count();
            if (left <= 0) {
                result.head_timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
        }
        if (idle_timeout.count() > 0 && hop.head_done) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.last_byte + idle_timeout - Clock::now()).count();
            if (left <= 0) {
                result.idle_timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    if (!running && !result.head_timed_out && !result.idle_timed_out) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result.code = msg->data.result;
        }
    }
    // A transfer removed before its end closes its connection; a finished one leaves
    // it in the multi handle's cache for the next request.
    curl_multi_remove_handle(multi, easy);
    return result;
}

std::string failure_cause(CURLcode code, const std::string& multi_text) {
    if (code == CURLE_OPERATION_TIMEDOUT) return std::string(TIMED_OUT);
    if (!multi_text.empty()) return multi_text;
    return curl_easy_strerror(code);
}

std::expected<Response, HttpError> exchange(Transfer& transfer, const Request& request, const ChunkSink* sink,
                                            const HeadSink* on_head) {
    const auto started = Clock::now();
    std::optional<Clock::time_point> head_deadline;
    if (request.headers_timeout.count() > 0) head_deadline = started + request.headers_timeout;

    std::string url = request.url;
    std::string method = request.method.empty() ? std::string("GET") : request.method;
    std::optional<std::string> body = request.body;
    Headers headers = request.headers;

    for (const auto& [name, value] : headers) {
        if (!valid_header_name(name) || !valid_header_value(value))
            return std::unexpected(
                make_error(HttpErrorKind::Builder, fmt::format("invalid header \"{}\"", name), "invalid header", url));
    }

    for (int hop_index = 0;; ++hop_index) {
        auto parts = parse_url(url);
        if (!parts) {
            return std::unexpected(make_error(hop_index == 0 ? HttpErrorKind::Builder : HttpErrorKind::Redirect,
                                              fmt::format("URL rejected: {}", url.empty() ? "empty URL" : url),
                                              "URL rejected", url));
        }

        if (!transfer.multi || !transfer.easy)
            return std::unexpected(make_error(HttpErrorKind::Builder, "could not create a transfer",
                                              "could not create a transfer", url));
        char* error_buffer = transfer.error_buffer;
        Hop hop;
        hop.sink = sink;
        hop.on_head = on_head;
        hop.follow_redirects = request.follow_redirects;
        hop.stop_after_head = request.stop_after_head;
        hop.max_body = request.max_body_bytes;

        CURL* h = transfer.easy;
        // Every option of the last request goes; its connection stays in the cache.
        curl_easy_reset(h);
        error_buffer[0] = '\0';
        HeaderList header_list;
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed below, header by header
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        if (request.unix_socket) curl_easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, request.unix_socket->c_str());

        if (request.timeout.count() > 0) {
            auto left = request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        }
        if (head_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*head_deadline - Clock::now());
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        }

        if (method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
            if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        bool has_content_type = false;
        bool has_expect = false;
        for (const auto& [name, value] : headers) {
            has_content_type = has_content_type || iequals(name, "Content-Type");
            has_expect = has_expect || iequals(name, "Expect");
            // "Name;" is libcurl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            header_list.add(line);
        }
        // libcurl would otherwise invent a form content type and a 100-continue pause.
        if (body && !has_content_type) header_list.add("Content-Type:");
        if (!has_expect) header_list.add("Expect:");
        for (const auto& name : request.omit_headers) header_list.add(name + ":");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.list);

        HopResult result = perform(transfer, hop, head_deadline, request.idle_timeout);

        if (result.head_timed_out) {
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            return std::unexpected(make_error(
                HttpErrorKind::Request,
                fmt::format("Operation timed out after {} milliseconds waiting for the reply headers", waited),
                std::string(TIMED_OUT), url, true));
        }
        if (result.idle_timed_out) {
            return std::unexpected(make_error(HttpErrorKind::Body,
                                              fmt::format(fmt::runtime(IDLE_TIMED_OUT), duration_text(request.idle_timeout)),
                                              std::string(TIMED_OUT), url, true));
        }
        if (hop.too_large) {
            HttpError error = make_error(HttpErrorKind::Body, reply_too_large_text(request.max_body_bytes),
                                         std::string(REPLY_TOO_LARGE), url);
            error.detail = error.message;
            return std::unexpected(std::move(error));
        }
        // Whatever breaks after the caller stopped reading is no longer its concern.
        if (result.code != CURLE_OK && !hop.stopped) {
            std::string message = error_buffer[0] ? std::string(error_buffer)
                                  : !result.error_text.empty() ? result.error_text
                                                               : std::string(curl_easy_strerror(result.code));
            if (request.unix_socket && result.code == CURLE_COULDNT_CONNECT) {
                // libcurl names the URL's host and port here, which a socket request
                // never used: say which socket could not be reached, and why.
                long os_errno = 0;
                curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
                message = fmt::format("Cannot connect to the socket {}: {}", *request.unix_socket,
                                      os_errno != 0 ? std::strerror(static_cast<int>(os_errno))
                                                    : curl_easy_strerror(result.code));
            }
            HttpErrorKind kind = HttpErrorKind::Request;
            if (result.code == CURLE_URL_MALFORMAT || result.code == CURLE_UNSUPPORTED_PROTOCOL)
                kind = HttpErrorKind::Builder;
            else if (hop.head_done && !hop.is_redirect)
                kind = HttpErrorKind::Body;
            return std::unexpected(make_error(kind, std::move(message), failure_cause(result.code, result.error_text),
                                              url, result.code == CURLE_OPERATION_TIMEDOUT));
        }

        if (hop.is_redirect) {
            if (hop_index + 1 > request.max_redirects)
                return std::unexpected(make_error(HttpErrorKind::Redirect, "too many redirects", "too many redirects", url));
            char* next = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
            if (!next)
                return std::unexpected(make_error(HttpErrorKind::Redirect, "redirect without a usable location",
                                                  "redirect without a usable location", url));
            std::string next_url = next;
            auto next_parts = parse_url(next_url);
            if (!next_parts)
                return std::unexpected(make_error(HttpErrorKind::Redirect, fmt::format("URL rejected: {}", next_url),
                                                  "URL rejected", url));
            // Another scheme counts as another origin too: a key or secret that went
            // out over TLS must not be repeated in clear text on the same host and port.
            const bool cross_origin = next_parts->scheme != parts->scheme || next_parts->host != parts->host ||
                                      next_parts->port != parts->port;
            // Dropping the body is no answer for a 307 or 308, whose target expects it:
            // the only safe way is not to go. Nor after a 303 has dropped it already:
            // whatever answers at the end of the chain would be taken for the reply to
            // the secret. Every earlier hop stayed at the first origin, so comparing
            // with the current one compares with that.
            if (cross_origin && request.body_holds_secret && request.body)
                return std::unexpected(make_error(
                    HttpErrorKind::Redirect,
                    fmt::format("redirect to another host refused: the request body holds a secret ({})", next_url),
                    "redirect to another host refused", url));
            // A key must never travel to a host the caller did not address.
            if (cross_origin) {
                std::erase_if(headers, [&](const auto& header) {
                    if (std::any_of(std::begin(CREDENTIAL_HEADERS), std::end(CREDENTIAL_HEADERS),
                                    [&](std::string_view name) { return iequals(name, header.first); }))
                        return true;
                    return std::any_of(request.strip_on_cross_host_redirect.begin(), request.strip_on_cross_host_redirect.end(),
                                       [&](const std::string& name) { return iequals(name, header.first); });
                });
            }
            const long status = hop.head.status;
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.reset();
                std::erase_if(headers, [](const auto& header) {
                    return iequals(header.first, "Content-Type") || iequals(header.first, "Content-Length");
                });
            }
            url = std::move(next_url);
            continue;
        }

        Response response = std::move(hop.head);
        response.body = std::move(hop.body);
        char* effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        response.effective_url = effective ? effective : url;
        // A reply without any body still owes the caller its head.
        if (!hop.head_done && on_head && *on_head) (*on_head)(response);
        return response;
    }
}

bool is_unreserved(unsigned char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

std::string HttpError::description() const {
    std::string_view text;
    switch (kind) {
        case HttpErrorKind::Builder: text = "builder error"; break;
        case HttpErrorKind::Request: text = "error sending request"; break;
        case HttpErrorKind::Redirect: text = "error following redirect"; break;
        case HttpErrorKind::Body: text = "request or response body error"; break;
        case HttpErrorKind::Decode: text = "error decoding response body"; break;
    }
    std::string out = url.empty() ? std::string(text) : fmt::format("{} for url ({})", text, url);
    if (!detail.empty()) fmt::format_to(std::back_inserter(out), ": {}", detail);
    return out;
}

std::string HttpError::summary() const {
    // description() without the URL: a port or a host name may hold any digits.
    HttpError bare = *this;
    bare.url.clear();
    bare.detail.clear();
    if (cause.empty()) return bare.description();
    return fmt::format("{}: {}", bare.description(), cause);
}

Client::Client() = default;
Client::~Client() = default;

std::unique_ptr<Client::Transfer> Client::borrow() const {
    global_init();
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto transfer = std::move(idle_.back());
            idle_.pop_back();
            return transfer;
        }
    }
    return std::make_unique<Transfer>();
}

void Client::give_back(std::unique_ptr<Transfer> transfer) const {
    std::lock_guard lock(mutex_);
    if (idle_.size() < MAX_IDLE_TRANSFERS) idle_.push_back(std::move(transfer));
}

std::expected<Response, HttpError> Client::send(const Request& request) const {
    auto transfer = borrow();
    auto response = exchange(*transfer, request, nullptr, nullptr);
    give_back(std::move(transfer));
    return response;
}

std::expected<Response, HttpError> Client::send_streaming(const Request& request, const ChunkSink& on_chunk,
                                                          const HeadSink& on_head) const {
    auto transfer = borrow();
    auto response = exchange(*transfer, request, &on_chunk, &on_head);
    give_back(std::move(transfer));
    return response;
}

std::expected<Response, HttpError> send(const Request& request) { return Client().send(request); }

std::expected<Response, HttpError> send_streaming(const Request& request, const ChunkSink& on_chunk, const HeadSink& on_head) {
    return Client().send_streaming(request, on_chunk, on_head);
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += percent_encode(name);
        out.push_back('=');
        out += percent_encode(value);
    }
    return out;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string size_text(std::size_t bytes) {
    constexpr std::size_t KIB = std::size_t{1} << 10;
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bytes >= MIB && bytes % MIB == 0) return fmt::format("{} MiB", bytes / MIB);
    if (bytes >= KIB && bytes % KIB == 0) return fmt::format("{} KiB", bytes / KIB);
    return fmt::format("{} bytes", bytes);
}

std::string reply_too_large_text(std::size_t limit) { return fmt::format(fmt::runtime(REPLY_TOO_LARGE_TEXT), size_text(limit)); }

bool append_within(std::string& body, std::string_view piece, std::size_t limit) {
    if (limit == 0) {
        body.append(piece);
        return true;
    }
    if (piece.size() > limit - std::min(limit, body.size())) return false;
    const std::size_t needed = body.size() + piece.size();
    if (needed > body.capacity()) {
        // The usual doubling, but never past the limit: a buffer of twice the limit
        // would double what the limit promises. A fresh string is given what it asks
        // for, where growing one in place would double it all the same.
        std::string grown;
        grown.reserve(std::min(limit, std::max(needed, 2 * body.capacity())));
        grown.append(body);
        body.swap(grown);
    }
    body.append(piece);
    return true;
}

}  // namespace nokrem::net
