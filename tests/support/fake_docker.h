#pragma once
// A scripted Docker engine on a unix socket, for what a real engine cannot be made
// to do on demand (a failing or endless pull, a container gone before the wait, an
// engine error). Speaks HTTP/1.1 like the engine: JSON replies, chunked streams,
// {"message": ...} error bodies. Every request is recorded.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nokrem::test {

struct FakeDockerReply {
    int status = 200;
    std::string content_type = "application/json";
    // The body; each piece goes out as one HTTP chunk, so a test decides where
    // frames and characters are split.
    std::vector<std::string> chunks;
    // Never answer: the connection stays open until the fake ends.
    bool stall = false;
    // The last chunk is sent this many more times (writing stops once the client has
    // gone): a body the fake never holds whole, endless for SIZE_MAX.
    std::size_t repeat_last = 0;
    // After the head and the chunks, send nothing more until the fake ends.
    bool stall_after_chunks = false;
};

struct FakeDockerRequest {
    std::string method;
    std::string path;   // as sent, without the query
    std::string query;  // as sent, without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name (case-insensitive); nullptr when absent.
    const std::string* header(std::string_view name) const;
};

// An engine error reply: the status and {"message": message}.
FakeDockerReply engine_error(int status, const std::string& message);
// A JSON reply of one piece.
FakeDockerReply json_reply(const std::string& body);
// A multiplexed log frame: stream 1 (stdout) or 2 (stderr) and the payload.
std::string log_frame(int stream, std::string_view payload);

class FakeDocker {
public:
    explicit FakeDocker(std::filesystem::path socket_path);
    ~FakeDocker();
    FakeDocker(const FakeDocker&) = delete;
    FakeDocker& operator=(const FakeDocker&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

    // The reply to `method` on exactly `path` (with the version prefix, without the
    // query). Unscripted requests get 404 {"message": "page not found"}.
    void script(const std::string& method, const std::string& path, FakeDockerReply reply);

    std::vector<FakeDockerRequest> requests() const;
    // "METHOD path" of every request, in arrival order.
    std::vector<std::string> request_lines() const;

private:
    void accept_loop();
    void serve(int connection);
    FakeDockerReply reply_for(const FakeDockerRequest& request) const;

    std::filesystem::path socket_path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::map<std::string, FakeDockerReply> replies_;
    std::vector<FakeDockerRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace nokrem::test
