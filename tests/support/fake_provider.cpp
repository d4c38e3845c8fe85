/*
 * Serves scripted HTTP/1.1 replies over loopback TCP or a unix socket, with one thread per
 * connection. A connection thread reads a request, records it, picks the reply routed to its path
 * or else the front of the queue, writes it with its scripted ending, and goes on only if that
 * ending keeps the connection open. Requests, routes, queue, descriptors and counters share one
 * mutex; one condition variable signals request progress, another frees stalled replies. A reply
 * must be scripted before its request arrives, or the request gets a 404.
 */
#include "support/fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace nokrem::test {
namespace {

// Folds ASCII letters only, independent of the locale; other bytes pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    // The size check comes first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 529: return "Overloaded";
        default: return "Status";
    }
}

// The view shrinks by what each send accepted, so a partial send continues where it stopped. False
// means the client has gone, reported without a SIGPIPE.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads from `fd` into `buffer` until `buffer` holds at least `size` bytes.
bool read_until_size(int fd, std::string& buffer, std::size_t size) {
    char block[16384];
    while (buffer.size() < size) {
        ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) return false;
        buffer.append(block, static_cast<std::size_t>(n));
    }
    return true;
}

// Searches again from `from` after every read, so a marker split across two reads is still found.
// `found` is an offset from the start of the buffer, not from `from`.
bool read_until(int fd, std::string& buffer, std::string_view marker, std::size_t from, std::size_t& found) {
    char block[16384];
    while (true) {
        found = buffer.find(marker, from);
        if (found != std::string::npos) return true;
        ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) return false;
        buffer.append(block, static_cast<std::size_t>(n));
    }
}

// Reads one request; nullopt when the client went away first.
std::optional<RecordedRequest> read_request(int fd) {
    std::string buffer;
    std::size_t head_end = 0;
    if (!read_until(fd, buffer, "\r\n\r\n", 0, head_end)) return std::nullopt;
    RecordedRequest request;
    // Keeps the first CRLF of the blank-line marker, so the last header line in raw_head ends like
    // the others.
    request.raw_head = buffer.substr(0, head_end + 2);
    // This view stays valid because nothing is appended to buffer from here on; the body is read
    // into a separate string.
    std::string_view head(buffer.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    // The last space is used, so a target that itself contains spaces is kept whole. For "GET
    // /v1/models HTTP/1.1" the spaces are at 3 and 14, giving the 10 characters from position 4.
    auto second_space = request_line.rfind(' ');
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    request.path = request.target.substr(0, request.target.find('?'));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // The read that completed the head may already have brought part of the body, so these bytes
    // must be carried over.
    std::string body_bytes = buffer.substr(head_end + 4);
    if (auto length = request.header("Content-Length")) {
        std::size_t size = std::stoul(*length);
        if (!read_until_size(fd, body_bytes, size)) return std::nullopt;
        // Bytes past the announced length are dropped with body_bytes, and the next call starts
        // with an empty buffer. A client must therefore wait for its reply before it sends the
        // next request.
        request.body = body_bytes.substr(0, size);
    } else if (auto encoding = request.header("Transfer-Encoding"); encoding && iequals(*encoding, "chunked")) {
        std::size_t pos = 0;
        while (true) {
            std::size_t line_stop = 0;
            if (!read_until(fd, body_bytes, "\r\n", pos, line_stop)) return std::nullopt;
            // Chunk sizes are hexadecimal, so "1a" means 26. Parsing stops at the first non-hex
            // character, which skips a chunk extension after ";".
            std::size_t size = std::stoul(body_bytes.substr(pos, line_stop - pos), nullptr, 16);
            pos = line_stop + 2;
            // The extra 2 covers the CRLF after the data. For the final chunk of size 0 it
            // consumes the blank line that ends the body.
            if (!read_until_size(fd, body_bytes, pos + size + 2)) return std::nullopt;
            if (size == 0) break;
            request.body += body_bytes.substr(pos, size);
            // With "5\r\nhello\r\n" at position 0, the data starts at 3 and the next size line at
            // 3 + 5 + 2 = 10.
            pos += size + 2;
        }
    }
    return request;
}

// The size is written in hex: "hello" becomes "5\r\nhello\r\n". Empty data would produce the chunk
// that ends a body, so callers must not pass it in mid-stream.
std::string chunk_frame(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

// Filters by name alone, so an Accept or User-Agent set on purpose is dropped too. Order and
// repeated headers are kept.
HeaderList RecordedRequest::caller_headers() const {
    HeaderList out;
    for (const auto& header : headers) {
        const auto& name = header.first;
        if (iequals(name, "Host") || iequals(name, "Accept") || iequals(name, "Content-Length") || iequals(name, "User-Agent"))
            continue;
        out.push_back(header);
    }
    return out;
}

util::Json RecordedRequest::json_body() const { return util::Json::parse(body); }

namespace {

// A reply whose whole body goes in one piece under the given content type.
ScriptedReply whole_reply(int status, std::string content_type, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", std::move(content_type)}};
    reply.chunks = {std::move(body)};
    return reply;
}

}  // namespace

ScriptedReply ScriptedReply::json(int status, std::string body) {
    return whole_reply(status, "application/json", std::move(body));
}

ScriptedReply ScriptedReply::text(int status, std::string body) {
    return whole_reply(status, "text/plain; charset=utf-8", std::move(body));
}

ScriptedReply ScriptedReply::html(int status, std::string body) {
    return whole_reply(status, "text/html; charset=utf-8", std::move(body));
}

ScriptedReply ScriptedReply::sse(std::vector<std::string> chunks) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    reply.chunks = std::move(chunks);
    // Each piece becomes its own HTTP chunk, and no total length is announced.
    reply.chunked = true;
    return reply;
}

ScriptedReply ScriptedReply::sse_pieces(std::string_view body, std::size_t piece_size) {
    std::vector<std::string> pieces;
    // A step of 0 would never advance the loop below.
    if (piece_size == 0) piece_size = 1;
    // The last piece may be shorter: 10 bytes in pieces of 4 give 4, 4 and 2. Cuts fall on byte
    // counts, so they can split a line or a multi-byte character.
    for (std::size_t i = 0; i < body.size(); i += piece_size) pieces.emplace_back(body.substr(i, piece_size));
    return sse(std::move(pieces));
}

ScriptedReply ScriptedReply::cut_after(std::vector<std::string> chunks) {
    ScriptedReply reply = sse(std::move(chunks));
    // With this ending the final zero-size chunk is withheld, so the client sees a body that
    // breaks off.
    reply.ending = Ending::CutConnection;
    return reply;
}

ScriptedReply ScriptedReply::stall_after(std::vector<std::string> chunks) {
    ScriptedReply reply = sse(std::move(chunks));
    reply.ending = Ending::Stall;
    return reply;
}

ScriptedReply ScriptedReply::endless_line(std::vector<std::string> lines, std::size_t bytes) {
    constexpr std::size_t PIECE = 64 * 1024;
    std::string before;
    for (const auto& line : lines) before += line + "\n";
    ScriptedReply reply = sse({before + "data: ", std::string(PIECE, 'x')});
    // Rounds down and comes on top of the piece already in chunks: 1 MiB gives 16 repeats, so 17
    // pieces are sent. No newline follows them, so the line never ends, and only one piece is held
    // in memory.
    reply.repeat_last = bytes / PIECE;
    return reply;
}

ScriptedReply ScriptedReply::stall_head() {
    ScriptedReply reply;
    reply.stall_before_head = true;
    reply.ending = Ending::Stall;
    return reply;
}

FakeProvider::FakeProvider() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake provider: socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake provider: bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    start();
}

FakeProvider::FakeProvider(std::string unix_socket_path) : unix_socket_path_(std::move(unix_socket_path)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake provider: socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused as well, because the terminating NUL has to
    // fit; the copy below includes it.
    if (unix_socket_path_.size() >= sizeof address.sun_path) throw std::runtime_error("fake provider: socket path too long");
    std::memcpy(address.sun_path, unix_socket_path_.c_str(), unix_socket_path_.size() + 1);
    ::unlink(unix_socket_path_.c_str());
    // bind refuses a path that already exists, which is why a leftover socket file is unlinked
    // just before.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake provider: bind failed");
    }
    start();
}

// Shared by both constructors once the socket is bound. The kernel queues connections from listen
// on, so a client may connect as soon as the constructor returns.
void FakeProvider::start() {
    if (::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake provider: listen failed");
    }
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeProvider::~FakeProvider() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutdown wakes threads blocked in recv or send but leaves the descriptor open; its own
        // connection thread closes it.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    released_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Shutting down the listener makes the blocked accept fail, and the acceptor then sees
    // stopping_. It has to end before the workers are collected, or it could still add one.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it, because each worker needs the lock in
        // order to finish.
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        if (worker.joinable()) worker.join();
    if (!unix_socket_path_.empty()) ::unlink(unix_socket_path_.c_str());
}

// For a unix socket the URL holds no path to it, so the client must be given the socket path
// separately.
std::string FakeProvider::base_url() const {
    return unix_socket_path_.empty() ? fmt::format("http://127.0.0.1:{}", port_) : std::string("http://localhost");
}

void FakeProvider::enqueue(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeProvider::route(std::string path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier reply for the same path. A route answers every request to its path,
    // while a queued reply is used once.
    routes_[std::move(path)] = std::move(reply);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeProvider::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

RecordedRequest FakeProvider::last_request() const {
    std::lock_guard lock(mutex_);
    // Fails the test but returns an empty request, so the caller can carry on instead of reading
    // from an empty vector.
    if (requests_.empty()) {
        ADD_FAILURE() << "the fake provider received no request";
        return {};
    }
    return requests_.back();
}

bool FakeProvider::wait_for_requests(std::size_t count, std::chrono::seconds guard) {
    std::unique_lock lock(mutex_);
    // Gives up early once no connection is still expected to bring a request, rather than sitting
    // out the guard time. That count is also 0 before the first connection is accepted, so a call
    // made then returns at once.
    requests_changed_.wait_for(lock, guard, [&] { return requests_.size() >= count || awaiting_request_ == 0; });
    return requests_.size() >= count;
}

void FakeProvider::release_stalls() {
    {
        std::lock_guard lock(mutex_);
        stalls_released_ = true;
    }
    released_.notify_all();
}

// Each request takes its own copy of the observer, so a change applies to requests recorded
// afterwards. It is called on the connection's thread.
void FakeProvider::set_request_observer(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Returns true after a release and after a shutdown alike, so a caller that must tell them apart
// has to check stopping_.
bool FakeProvider::wait_stall() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return stopping_ || stalls_released_; });
    return true;
}

void FakeProvider::accept_loop() {
    while (true) {
        // Blocks without the lock, so the other threads can work while no client is connecting.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        // The destructor has already shut down the descriptors it knew of. A thread started for
        // this one could block in recv and hang the join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        int yes = 1;
        // Lets small chunks leave at once instead of being gathered into larger packets. The
        // option belongs to TCP, so unix sockets skip it.
        if (unix_socket_path_.empty()) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        open_fds_.push_back(fd);
        ++connections_;
        // Raised before the thread starts, so wait_for_requests cannot see 0 between the accept
        // and the first read.
        ++awaiting_request_;
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeProvider::serve(int fd) {
    // Forgets and closes the descriptor under one lock, so the destructor never shuts down a
    // number that has been reused.
    auto finish = [&] {
        std::lock_guard lock(mutex_);
        std::erase(open_fds_, fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    };
    // Like the real services, a connection stays open for the next request after
    // every reply that ends properly.
    while (serve_one(fd)) {
        std::lock_guard lock(mutex_);
        ++awaiting_request_;
    }
    finish();
}

bool FakeProvider::serve_one(int fd) {
    auto request = read_request(fd);
    if (!request) {
        {
            std::lock_guard lock(mutex_);
            --awaiting_request_;
        }
        // This may have been the last connection that could bring a request, so waiters must check
        // their condition again.
        requests_changed_.notify_all();
        return false;
    }

    ScriptedReply reply;
    std::function<void(const RecordedRequest&)> observer;
    {
        std::lock_guard lock(mutex_);
        // Lowered in the same locked block that records the request, so a waiter never sees the
        // count drop without the request being there.
        --awaiting_request_;
        observer = observer_;
        requests_.push_back(*request);
        // A route wins over the queue and leaves the queue untouched.
        if (auto found = routes_.find(request->path); found != routes_.end()) {
            reply = found->second;
        } else if (!queue_.empty()) {
            reply = std::move(queue_.front());
            queue_.pop_front();
        } else {
            reply = ScriptedReply::json(404, std::string(NO_SCRIPTED_REPLY));
        }
    }

    requests_changed_.notify_all();
    // Runs before any byte of the reply is sent and without the lock, so the observer may call
    // requests() or script further replies.
    if (observer) observer(*request);

    if (reply.stall_before_head) {
        wait_stall();
        return false;
    }

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
    bool has_length = false;
    bool has_connection = false;
    for (const auto& [name, value] : reply.headers) {
        // A framing header in the script suppresses the automatic one below, which lets a test
        // announce a length of its own.
        has_length = has_length || iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding");
        has_connection = has_connection || iequals(name, "Connection");
        head += fmt::format("{}: {}\r\n", name, value);
    }
    const auto asked_close = request->header("Connection");
    // Any scripted Connection header ends the connection after the reply, whatever its value.
    const bool keep_alive = reply.ending == ScriptedReply::Ending::Complete && !has_connection &&
                            !(asked_close && iequals(*asked_close, "close"));
    std::size_t total = 0;
    for (const auto& chunk : reply.chunks) total += chunk.size();
    // Chunks of 4 and 6 bytes with repeat_last 2 give 10 + 2 * 6 = 22. The total is used only for
    // Content-Length.
    if (!reply.chunks.empty()) total += reply.repeat_last * reply.chunks.back().size();
    if (!has_length) {
        if (reply.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else  // a cut reply promises more than it sends, so the client sees the break
            head += fmt::format("Content-Length: {}\r\n", total + (reply.ending == ScriptedReply::Ending::Complete ? 0 : 64));
    }
    if (!keep_alive && !has_connection) head += "Connection: close\r\n";
    head += "\r\n";
    if (!write_all(fd, head)) return false;

    auto write_chunk = [&](const std::string& chunk) {
        if (chunk.empty() && reply.chunked) return true;  // an empty HTTP chunk would end the body
        if (!write_all(fd, reply.chunked ? chunk_frame(chunk) : chunk)) return false;
        std::lock_guard lock(mutex_);
        // Counts payload without the chunk framing, and only after the whole piece was written.
        body_bytes_ += chunk.size();
        return true;
    };
    for (const auto& chunk : reply.chunks)
        if (!write_chunk(chunk)) return false;
    // Sends the same string again each time, so a huge body needs no more memory. A failed write
    // ends the loop once the client has gone.
    for (std::size_t i = 0; i < reply.repeat_last && !reply.chunks.empty(); ++i)
        if (!write_chunk(reply.chunks.back())) return false;
    switch (reply.ending) {
        case ScriptedReply::Ending::Complete:
            if (reply.chunked) write_all(fd, "0\r\n\r\n");
            break;
        case ScriptedReply::Ending::CutConnection: break;
        case ScriptedReply::Ending::Stall: {
            // Must come before the lock below, because wait_stall takes the same mutex itself.
            wait_stall();
            std::lock_guard lock(mutex_);
            // After a release a chunked body ends properly; during shutdown it is left unfinished.
            // The connection closes either way, since keep_alive is true only for a Complete
            // ending.
            if (!stopping_ && reply.chunked) write_all(fd, "0\r\n\r\n");
            break;
        }
    }
    return keep_alive;
}

// Bytes accepted by the socket; the client may have read fewer so far.
std::size_t FakeProvider::body_bytes_written() const {
    std::lock_guard lock(mutex_);
    return body_bytes_;
}

// Counts every connection accepted so far, closed ones included. Two requests over one kept-open
// connection count as 1, so a test can tell whether the client reuses connections.
std::size_t FakeProvider::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

}  // namespace nokrem::test
