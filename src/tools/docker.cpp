/*
 * Picks a Docker tool by name, runs it on a worker thread and turns its outcome into a tool
 * result. The public entry fills in the connection, starts the worker and joins it; the worker
 * creates a client and dispatches to one of the two listings here or to the container runner. Both
 * listings fetch through a shared helper that checks the JSON shape, then format tab-separated
 * rows under a header. Failures travel as DockerError values up to the listing, which adds its own
 * prefix, while exceptions are caught at the thread's edge.
 */
#include "tools/docker.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "tools/docker_client.h"
#include "tools/docker_run.h"
#include "util/json.h"
#include "util/text.h"

namespace nokrem::tools {
namespace {

constexpr std::string_view DEFAULT_SOCKET = "/var/run/docker.sock";
constexpr std::string_view UNIX_SCHEME = "unix://";
constexpr std::string_view CONTAINERS_HEADER = "CONTAINER ID\tIMAGE\tSTATUS\tNAMES\n";
constexpr std::string_view IMAGES_HEADER = "REPOSITORY:TAG\tSIZE\n";
constexpr std::size_t SHORT_ID_CHARS = 12;
constexpr std::int64_t BYTES_PER_MB = 1000000;

using docker::DockerClient;
using docker::DockerError;
using docker::DockerRequest;

// The reply of a listing request: a JSON array of objects.
std::expected<util::Json, DockerError> list_reply(const DockerClient& client, DockerRequest request) {
    // Each step returns early with a DockerError: a failed request, text that isn't JSON, a reply
    // that isn't an array, or an element that isn't an object. The callers can therefore look up
    // members on each item without checking its type again.
    auto body = client.request(request);
    if (!body) return std::unexpected(body.error());
    auto parsed = util::parse(*body);
    if (!parsed) return std::unexpected(DockerError{parsed.error().message});
    if (!parsed->is_array()) return std::unexpected(DockerError{"the engine's reply is not a list"});
    for (const auto& item : *parsed)
        if (!item.is_object()) return std::unexpected(DockerError{"the engine's reply lists a non-object"});
    return std::move(*parsed);
}

// Skips elements that aren't strings and puts the separator before an item once something has been
// written: ["a", 5, "b"] gives "a, b". A list without strings gives "", which docker_images uses
// to spot untagged images.
std::string joined_strings(const util::Json& list) {
    std::string out;
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        if (!out.empty()) out += ", ";
        out += item.get<std::string>();
    }
    return out;
}

messages::ToolResult docker_list(const DockerClient& client, const messages::ToolUseBlock& call) {
    // A missing "all" counts as false. The flag has to be sent as the text "true" or "false",
    // because query values are strings.
    bool all = util::get_bool(call.input, "all").value_or(false);
    DockerRequest request;
    request.path = "/containers/json";
    request.query = {{"all", all ? "true" : "false"}, {"size", "false"}, {"filters", "{}"}};
    auto containers = list_reply(client, request);
    if (!containers) {
        return messages::ToolResult::error(call.id, fmt::format("Failed to list containers: {}", containers.error().message));
    }
    if (containers->empty()) return messages::ToolResult::ok(call.id, "No containers found");

    std::string text(CONTAINERS_HEADER);
    for (const auto& container : *containers) {
        // A missing field becomes "-" so the row keeps its four columns. The id is cut to 12
        // characters.
        auto id = util::get_string(container, "Id");
        auto names = container.find("Names");
        std::string names_cell = names != container.end() && names->is_array() ? joined_strings(*names) : "-";
        text += fmt::format("{}\t{}\t{}\t{}\n", id ? std::string(util::take_chars(*id, SHORT_ID_CHARS)) : "-",
                            util::get_string(container, "Image").value_or("-"),
                            util::get_string(container, "Status").value_or("-"), names_cell);
    }
    return messages::ToolResult::ok(call.id, std::move(text));
}

messages::ToolResult docker_images(const DockerClient& client, const messages::ToolUseBlock& call) {
    DockerRequest request;
    request.path = "/images/json";
    auto images = list_reply(client, request);
    if (!images) return messages::ToolResult::error(call.id, fmt::format("Failed to list images: {}", images.error().message));
    if (images->empty()) return messages::ToolResult::ok(call.id, "No images found");

    std::string text(IMAGES_HEADER);
    for (const auto& image : *images) {
        auto size = image.find("Size");
        // Checked before the tags, so one image without a usable size fails the whole listing even
        // if its row would have been skipped. The unsigned test refuses values above INT64_MAX,
        // which the signed read below could not represent.
        if (size == image.end() || !size->is_number_integer() ||
            (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX)) {
            return messages::ToolResult::error(
                call.id, "Failed to list images: the engine's reply gives an image without a byte size");
        }
        auto tags = image.find("RepoTags");
        std::string tags_cell = tags != image.end() && tags->is_array() ? joined_strings(*tags) : "";
        // Untagged images get no row. If that leaves none, the result is the header alone, since
        // the "No images found" text depends on the engine's list being empty.
        if (tags_cell.empty() || tags_cell == "<none>:<none>") continue;
        // Integer division by a decimal megabyte rounds down: 7,999,999 bytes show as 7MB and
        // 999,999 as 0MB.
        text += fmt::format("{}\t{}MB\n", tags_cell, size->get<std::int64_t>() / BYTES_PER_MB);
    }
    return messages::ToolResult::ok(call.id, std::move(text));
}

messages::ToolResult run_docker_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx,
                                     const DockerConnection& connection) {
    // Lives for this one call, on the worker's stack, and is lent to whichever tool runs. Names
    // are matched exactly, and an unknown one becomes an error result.
    DockerClient client(connection);
    if (call.name == "docker_run") return docker::run_container(client, call, ctx);
    if (call.name == "docker_list") return docker_list(client, call);
    if (call.name == "docker_images") return docker_images(client, call);
    return messages::ToolResult::error(call.id, fmt::format("Unknown docker tool: {}", call.name));
}

}  // namespace

DockerConnection default_docker_connection() {
    DockerConnection connection;
    const char* host = std::getenv("DOCKER_HOST");
    if (host != nullptr && std::string_view(host).starts_with(UNIX_SCHEME) && std::string_view(host).size() > UNIX_SCHEME.size()) {
        connection.socket_path = std::string(host + UNIX_SCHEME.size());
    } else {
        connection.socket_path = std::string(DEFAULT_SOCKET);
    }
    return connection;
}

messages::ToolResult execute_docker_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx) {
    // The temporary connection lasts until this full expression ends, which is after the join, so
    // the worker's reference to it stays valid.
    return execute_docker_tool(call, ctx, default_docker_connection());
}

messages::ToolResult execute_docker_tool(const messages::ToolUseBlock& call, const messages::ToolContext& ctx,
                                         const DockerConnection& connection) {
    messages::ToolResult result;
    // The Docker work gets a thread of its own so a long run never ties up state of
    // the caller's thread; the call and the context are borrowed until the join.
    try {
        std::thread worker([&] {
            // This inner handler has to be inside the thread function: an exception that left it
            // would call std::terminate and wouldn't reach the outer catch, which covers failure
            // to start the thread.
            try {
                result = run_docker_tool(call, ctx, connection);
            } catch (const std::exception& e) {
                result = messages::ToolResult::error(call.id, fmt::format("Docker tool failed: {}", e.what()));
            }
        });
        // The join also orders memory: what the worker wrote to `result` is visible here
        // afterwards, so no lock is needed.
        worker.join();
    } catch (const std::system_error& e) {
        return messages::ToolResult::error(call.id, fmt::format("Failed to start the Docker tool's thread: {}", e.what()));
    }
    return result;
}

}  // namespace nokrem::tools
