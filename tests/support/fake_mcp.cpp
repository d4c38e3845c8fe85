/*
 * Runs a small HTTP/1.1 server on an IPv4 socket. One thread accepts connections and gives each
 * its own thread, which parses a request, records it, asks the handler for a reply, writes it and
 * loops for the next request. The request list, open descriptors and release and closing flags are
 * shared under one mutex; one condition variable announces new requests, release and closing. Held
 * replies park their connection thread until release_held() or destruction.
 */
#include "support/fake_mcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace nokrem::test {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 0x7F become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// send may take only part of the data, so the loop resumes at the first unsent byte. MSG_NOSIGNAL
// turns a vanished client into a false return instead of a SIGPIPE that would kill the test
// process.
bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

std::optional<std::string> FakeMcpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> FakeMcpRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& [key, value] : headers) names.push_back(lower(key));
    return names;
}

FakeMcpReply FakeMcpReply::json(std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    FakeMcpReply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    // Appended after the Content-Type above, so a Content-Type passed by the caller is sent as a
    // second header and does not replace the first.
    reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
    reply.body = std::move(body);
    return reply;
}

FakeMcpReply FakeMcpReply::events(const std::vector<std::string>& data,
                                  std::vector<std::pair<std::string, std::string>> headers) {
    FakeMcpReply reply;
    reply.headers.emplace_back("Content-Type", "text/event-stream");
    reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
    // The blank line ends each event. Only the start of the text gets the "data: " prefix, so each
    // text must be a single line.
    for (const auto& text : data) reply.body += "event: message\ndata: " + text + "\n\n";
    return reply;
}

// result_json is pasted in unquoted and must itself be valid JSON: id 7 with {} gives
// {"jsonrpc":"2.0","id":7,"result":{}}.
std::string jsonrpc_result(unsigned long long id, const std::string& result_json) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result_json + "}";
}

FakeMcp::FakeMcp(Handler handler, std::string address_text, int port)
    : handler_(std::move(handler)), address_(std::move(address_text)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake MCP server: no socket");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("fake MCP server: not an IPv4 address: " + address_);
    // Port 0 lets the kernel pick a free port; getsockname below writes the real one back into
    // address.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("fake MCP server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, once the socket listens and port_ is known, because the loop uses the listener
    // and the pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeMcp::~FakeMcp() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before the descriptors are shut down. accept_loop checks it under the
        // same lock, so no connection can slip in afterwards and be missed.
        closing_ = true;
        // Unblock connection threads waiting in recv.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    (void)!::write(wake_[1], "x", 1);
    // The acceptor is the only thread that appends to connections_, so after this join the vector
    // can be walked without the lock. Holding the lock here would deadlock, since each connection
    // thread takes it to finish.
    acceptor_.join();
    for (auto& thread : connections_) thread.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeMcp::base_url() const { return "http://" + address_ + ":" + std::to_string(port_); }

std::vector<FakeMcpRequest> FakeMcp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeMcp::wait_for_requests(std::size_t count, std::chrono::seconds guard) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, guard, [&] { return requests_.size() >= count || closing_; });
    // The count is checked again because the wait also ends on timeout or closing.
    return requests_.size() >= count;
}

void FakeMcp::release_held() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool FakeMcp::wait_released() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ || closing_; });
    // Closing wins over an earlier release, so the caller drops the connection instead of writing
    // to it.
    return released_ && !closing_;
}

void FakeMcp::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake pipe is checked before the listener, so a connection still pending at shutdown
        // is not accepted.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        if (closing_) {
            ::close(fd);
            return;
        }
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeMcp::serve(int fd) {
    // Lives as long as the connection: bytes of a following request that arrive with this one stay
    // here for the next pass.
    std::string buffer;
    char chunk[16384];
    auto fill = [&]() {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    // One request after another on the connection, until the client closes it.
    for (bool open = true; open;) {
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                open = false;
                break;
            }
        }
        if (!open) break;
        FakeMcpRequest request;
        const std::string head = buffer.substr(0, head_end);
        buffer.erase(0, head_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto first_space = request_line.find(' ');
        const auto second_space = request_line.find(' ', first_space + 1);
        request.method = request_line.substr(0, first_space);
        // For "POST /mcp HTTP/1.1" the spaces are at 4 and 9, so this takes 4 characters from
        // position 5: "/mcp".
        request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
        while (line_end != std::string::npos) {
            const auto start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        // A client that sent Expect may hold its body back until this interim reply arrives.
        if (lower(request.header("Expect").value_or("")) == "100-continue") write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        const std::size_t length = std::stoul(request.header("Content-Length").value_or("0"));
        while (buffer.size() < length) {
            if (!fill()) {
                open = false;
                break;
            }
        }
        if (!open) break;
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);

        {
            // Recorded before the handler runs and before any hold, so a test can wait for a
            // request whose reply is still held back. The lock is dropped before the handler is
            // called, so the handler may itself call requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        const FakeMcpReply reply = handler_(request);

        std::string head_text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) head_text += name + ": " + value + "\r\n";
        // The held tail is counted from the start: a body of 10 bytes and a tail of 5 announce 15,
        // so the client keeps waiting after the body.
        head_text += "Content-Length: " + std::to_string(reply.body.size() + reply.held_tail.size()) + "\r\n\r\n";
        if (reply.hold && !wait_released()) break;
        if (reply.hold_body) {
            if (!write_all(fd, head_text) || !wait_released() || !write_all(fd, reply.body)) break;
        } else if (!write_all(fd, head_text + reply.body)) {
            break;
        }
        if (!reply.held_tail.empty() && (!wait_released() || !write_all(fd, reply.held_tail))) break;
    }
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so the destructor cannot shut down a descriptor number
    // that the system has already reused.
    std::erase(open_fds_, fd);
    ::close(fd);
}

}  // namespace nokrem::test
