/*
 * Answers GET requests from an httplib server running on a thread of its own. For each request the
 * route builds a FakeWebRequest, appends it to the list under the mutex, then calls the handler
 * and turns the FakeWebReply into the response. The constructor binds before it starts the thread,
 * so base_url() holds a real port as soon as construction ends. The destructor stops the accept
 * loop and joins the thread.
 */
#include "support/fake_web.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nokrem::test {

std::string FakeWebRequest::header(const std::string& name) const {
    // The multimap orders its keys by case, so a lookup by key could miss "content-type" for
    // "Content-Type"; hence the scan. Of repeated headers the first in map order wins, and an
    // absent one gives an empty string, which has_header() tells apart from an empty value.
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

bool FakeWebRequest::has_header(const std::string& name) const {
    for (const auto& entry : headers)
        if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

FakeWeb::FakeWeb(Handler handler) : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        FakeWebRequest seen{req.method, req.target, {req.headers.begin(), req.headers.end()}};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
        }
        // The mutex is released by now, so a handler may call requests() itself and will find this
        // request in it.
        FakeWebReply reply = handler(seen);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.endless) {
            // sink.done() is never called, so httplib asks for the body again until a write fails.
            // The body is captured by copy because `reply` is gone by then.
            res.set_chunked_content_provider(reply.content_type, [body = reply.body](std::size_t, httplib::DataSink& sink) {
                return sink.write(body.data(), body.size());
            });
        } else if (reply.content_type.empty())
            res.body = reply.body;
        else
            res.set_content(reply.body, reply.content_type);
    });
    // The socket listens from the bind on, so requests may come before the loop runs.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake web server could not bind");
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Lets the destructor's wait end when the loop has already returned, as is_running() then
        // stays false.
        listen_ended_ = true;
    });
}

FakeWeb::~FakeWeb() {
    // stop() does nothing before the accept loop has started, which would leave the
    // loop running forever: wait for it first.
    while (!server_->is_running() && !listen_ended_) std::this_thread::yield();
    server_->stop();
    thread_.join();
}

std::string FakeWeb::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeWebRequest> FakeWeb::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string FakeWeb::closed_base_url() {
    // Bound but never listened on, then closed: connecting is refused at once.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one, which getsockname() reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("could not find a free port");
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace nokrem::test
