/*
 * Answers HTTP on a Unix socket with scripted replies and records the requests, so that a client
 * of a container engine can be tested without one. One thread accepts connections and starts
 * another for each, which reads a single request, records it, looks up the reply by method and
 * path, sends it and closes. Replies, requests, the list of threads and the stop flag are shared
 * under one mutex. A reply must be scripted before its request arrives, or the client gets a 404.
 */
#include "support/fake_docker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace nokrem::test {
namespace {

// Header names are compared without regard to case. The casts matter because tolower is undefined
// for negative char values.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // hung up into an error here instead of a SIGPIPE that ends the test program.
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string status_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 409: return "Conflict";
        // An unlisted status keeps its number but goes out with this phrase.
        default: return "Internal Server Error";
    }
}

// Reads one request; false when the peer closed before sending a whole one.
bool read_request(int fd, FakeDockerRequest& request) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    // The blank line that ends the head may be split across two reads, so all the data so far is
    // searched again each time.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // The views below point into data, so it must not be changed while they are in use.
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the two spaces enclose the target, which gives the path "/a" and
    // the query "b=1".
    std::size_t space1 = request_line.find(' ');
    std::size_t space2 = request_line.rfind(' ');
    request.method = std::string(request_line.substr(0, space1));
    std::string target(request_line.substr(space1 + 1, space2 - space1 - 1));
    std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    request.query = question == std::string::npos ? "" : target.substr(question + 1);

    std::size_t content_length = 0;
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (same_name(name, "Content-Length")) content_length = std::stoul(value);
        // Name and value are moved away here, so the length has to be taken before.
        request.headers.emplace_back(std::move(name), std::move(value));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // Part of the body may have arrived along with the head; only what is still lacking is read
    // below.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < content_length) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

// Gives the first match, or null. The pointer is good only as long as the request's headers stay
// unchanged.
const std::string* FakeDockerRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return &value;
    return nullptr;
}

FakeDockerReply engine_error(int status, const std::string& message) {
    FakeDockerReply reply;
    reply.status = status;
    reply.chunks = {nlohmann::json{{"message", message}}.dump() + "\n"};
    return reply;
}

// The body goes out as given, without a check that it is JSON.
FakeDockerReply json_reply(const std::string& body) {
    FakeDockerReply reply;
    reply.chunks = {body};
    return reply;
}

std::string log_frame(int stream, std::string_view payload) {
    std::string frame(8, '\0');
    frame[0] = static_cast<char>(stream);
    auto size = static_cast<std::uint32_t>(payload.size());
    // Writes the length with the highest byte first: 300 becomes 00 00 01 2c in bytes 4 to 7.
    // Bytes 1 to 3 stay zero.
    for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>((size >> (8 * (3 - i))) & 0xFF);
    frame.append(payload);
    return frame;
}

FakeDocker::FakeDocker(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path_.string();
    // The path needs room for its closing NUL, so a length equal to the field's size is already
    // too long.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left from earlier would make bind fail.
    std::filesystem::remove(socket_path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error(fmt::format("fake engine cannot listen on {}: {}", path, std::strerror(errno)));
    }
    // Started last, because the loop uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeDocker::~FakeDocker() {
    {
        // Changing the flag under the mutex keeps a stalled thread from missing the notification
        // between its check and its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    // The acceptor goes first: once it has ended, nothing adds to connections_, so the list can be
    // walked without the lock. Holding the lock here would block the threads being joined.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
}

// The path is matched without its query; scripting the same method and path again replaces the
// reply.
void FakeDocker::script(const std::string& method, const std::string& path, FakeDockerReply reply) {
    std::lock_guard lock(mutex_);
    replies_[method + " " + path] = std::move(reply);
}

std::vector<FakeDockerRequest> FakeDocker::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeDocker::request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.method + " " + request.path);
    return lines;
}

// Returns a copy, so sending needs no lock and later scripting cannot alter a reply under way.
FakeDockerReply FakeDocker::reply_for(const FakeDockerRequest& request) const {
    std::lock_guard lock(mutex_);
    auto found = replies_.find(request.method + " " + request.path);
    if (found != replies_.end()) return found->second;
    return engine_error(404, "page not found");
}

void FakeDocker::accept_loop() {
    for (;;) {
        // The poll has no timeout, so the pipe is what lets the destructor end it.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void FakeDocker::serve(int connection) {
    FakeDockerRequest request;
    if (read_request(connection, request)) {
        {
            std::lock_guard lock(mutex_);
            // Recorded before anything is sent, so a client that has its answer can rely on
            // finding the request in the list.
            requests_.push_back(request);
        }
        FakeDockerReply reply = reply_for(request);
        if (reply.stall) {
            std::unique_lock lock(mutex_);
            stopped_cv_.wait(lock, [this] { return stopping_; });
        } else if (reply.chunks.empty()) {
            // A 204 has no body and must not carry a Content-Length.
            send_all(connection, fmt::format("HTTP/1.1 {} {}\r\nApi-Version: 1.47\r\n{}Connection: close\r\n\r\n",
                                             reply.status, status_text(reply.status),
                                             reply.status == 204 ? "" : "Content-Length: 0\r\n"));
        } else {
            send_all(connection, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nApi-Version: 1.47\r\n"
                                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                                             reply.status, status_text(reply.status), reply.content_type));
            // An empty chunk is skipped because a size of zero would end the body. Sizes are in
            // hex, so 26 bytes are announced as 1a.
            auto send_chunk = [&](const std::string& chunk) {
                return chunk.empty() || send_all(connection, fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk));
            };
            bool open = true;
            for (const auto& chunk : reply.chunks) open = open && send_chunk(chunk);
            // These come on top of the first sending: chunks a and b with repeat_last 2 give a, b,
            // b, b.
            for (std::size_t i = 0; open && i < reply.repeat_last; ++i) open = send_chunk(reply.chunks.back());
            // The closing chunk is held back, so the client sees a body that has not ended until
            // the fake is destroyed.
            if (reply.stall_after_chunks) {
                std::unique_lock lock(mutex_);
                stopped_cv_.wait(lock, [this] { return stopping_; });
            } else if (open) {
                send_all(connection, "0\r\n\r\n");
            }
        }
    }
    ::close(connection);
}

}  // namespace nokrem::test
