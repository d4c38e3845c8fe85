#pragma once
// A loopback HTTP server standing in for one web service (the reader service, a
// plain site, the instant-answer API). Each request is answered by a handler the
// test gives, and recorded with its raw target and headers.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace nokrem::test {

struct FakeWebRequest {
    std::string method;
    std::string target;  // as sent on the request line, not decoded
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct FakeWebReply {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";  // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is sent chunked over and over, without end, until the client goes.
    bool endless = false;

    FakeWebReply(int status = 200, std::string body = {}, std::string content_type = "text/plain",
                 std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)) {}
};

class FakeWeb {
public:
    using Handler = std::function<FakeWebReply(const FakeWebRequest&)>;

    // Answers every GET with `handler`.
    explicit FakeWeb(Handler handler);
    ~FakeWeb();
    FakeWeb(const FakeWeb&) = delete;
    FakeWeb& operator=(const FakeWeb&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    std::vector<FakeWebRequest> requests() const;

    // An address on which nothing listens (a port bound and released at once).
    static std::string closed_base_url();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> listen_ended_{false};
    mutable std::mutex mutex_;
    std::vector<FakeWebRequest> requests_;
};

}  // namespace nokrem::test
