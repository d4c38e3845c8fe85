#pragma once
// A loopback HTTP server on a raw socket, standing in for an MCP server or an OAuth
// token endpoint where a real server cannot be made to misbehave: it records every
// request byte for byte (header order included) and answers with whatever bytes the
// test scripts, or holds the answer back (a stalled server).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nokrem::test {

struct FakeMcpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // First header of that name, matched case-insensitively.
    std::optional<std::string> header(const std::string& name) const;
    // The names in the order sent, lower-cased.
    std::vector<std::string> header_names() const;
};

struct FakeMcpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
    std::string body;                                          // Content-Length is added
    // Send nothing until release_held() (then the whole reply) or the fake ends
    // (then the connection is closed unanswered).
    bool hold = false;
    // Send the status line and headers at once, then hold the body as above.
    bool hold_body = false;
    // Sent after `body` once held replies are released (counted in Content-Length):
    // a stream that stays open after its useful part.
    std::string held_tail = {};

    static FakeMcpReply json(std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
    // One "event: message" per JSON text, as the SDK servers write them.
    static FakeMcpReply events(const std::vector<std::string>& data,
                               std::vector<std::pair<std::string, std::string>> headers = {});
};

class FakeMcp {
public:
    using Handler = std::function<FakeMcpReply(const FakeMcpRequest&)>;

    // Listens on `address`, another loopback address (127.0.0.2) standing in for a
    // second host, and on `port` when one is given (another host on the same port as a
    // first fake), else on a free one.
    explicit FakeMcp(Handler handler, std::string address = "127.0.0.1", int port = 0);
    ~FakeMcp();
    FakeMcp(const FakeMcp&) = delete;
    FakeMcp& operator=(const FakeMcp&) = delete;

    // "http://<address>:<port>"
    std::string base_url() const;
    int port() const { return port_; }
    std::vector<FakeMcpRequest> requests() const;
    // Blocks until `count` requests have arrived; false if the fake ends first or
    // nothing comes within `guard` (a broken client must fail, not hang the suite).
    bool wait_for_requests(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(30));
    // Lets every held reply go, now and from now on.
    void release_held();

private:
    void accept_loop();
    void serve(int fd);
    bool wait_released();

    Handler handler_;
    std::string address_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FakeMcpRequest> requests_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    bool released_ = false;
    bool closing_ = false;
};

// Standard JSON-RPC reply texts for scripting a server.
std::string jsonrpc_result(unsigned long long id, const std::string& result_json);

}  // namespace nokrem::test
