#pragma once
// A Docker Engine API client for one tool call: API version 1.47 over the engine's
// unix socket. Creating it opens nothing; each request is one blocking exchange on
// the calling thread.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"
#include "tools/docker.h"

namespace nokrem::tools::docker {

inline constexpr std::string_view API_VERSION_PREFIX = "/v1.47";

struct DockerError {
    // The connection's error, or for an error status of the engine the status code
    // and the engine's message.
    std::string message;
    bool timed_out = false;
    std::string to_string() const { return message; }
};

using Query = std::vector<std::pair<std::string, std::string>>;

struct DockerRequest {
    std::string method = "GET";
    std::string path;  // after the version prefix; outside text goes through path_segment()
    Query query;
    std::optional<std::string> body;
    net::Headers extra_headers;
    // Limit for the whole exchange on top of the reply-header limit; zero means none.
    std::chrono::milliseconds whole_limit{0};
};

class DockerClient {
public:
    explicit DockerClient(DockerConnection connection) : connection_(std::move(connection)) {}

    // Reads the whole reply body of a successful reply, within the connection's size
    // and idle limits.
    [[nodiscard]] std::expected<std::string, DockerError> request(const DockerRequest& request) const;

    // Hands the body of a successful reply to `sink` piece by piece; `sink` returns
    // false to stop reading (the request then succeeds).
    [[nodiscard]] std::expected<void, DockerError> stream(const DockerRequest& request,
                                                          const net::ChunkSink& sink) const;

    const DockerConnection& connection() const { return connection_; }

private:
    net::Request to_http(const DockerRequest& request) const;

    DockerConnection connection_;
};

// One path segment made from outside text (an image reference, a container Id):
// the slashes, colons and at signs of an image reference stay, while anything that
// could end the path or change it ("?", "#", "%", blanks, dot segments) is
// percent-encoded.
std::string path_segment(std::string_view text);

}  // namespace nokrem::tools::docker
