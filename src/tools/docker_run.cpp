/*
 * Runs one command in a container through a fixed sequence of engine requests and turns the
 * outcome into a tool result. run_container gathers the input and the binds, checks for the image
 * and pulls it if that check fails, then creates and starts the container. Reading the logs comes
 * next, then the wait for the exit code, and only then the removal, because the code can't be read
 * from a container that is gone. Replies that are streams of JSON records, from the pull and the
 * wait, share stream_records, while log frames go through a decoder into a bounded OutputBuffer.
 * Helpers report failures as DockerError values, which run_container words for the caller.
 */
#include "tools/docker_run.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "skills/skills.h"
#include "tools/local_tool_support.h"
#include "util/json.h"
#include "util/text.h"
#include "util/uuid.h"

namespace nokrem::tools::docker {
namespace {

constexpr std::string_view MISSING_COMMAND = "Missing 'command' parameter";
constexpr std::string_view CONTAINER_NAME_PREFIX = "tarvelon-nokrem-";

std::string failure(std::string_view what, const DockerError& error) {
    return fmt::format("{}: {}", what, error.message);
}

// Collects the extra binds from the input's "mounts" array. A missing or non-array value gives no
// binds, and entries that are not strings are skipped without an error. The strings go to the
// engine as they stand.
std::vector<std::string> further_binds(const util::Json& input) {
    std::vector<std::string> binds;
    if (!input.is_object()) return binds;
    auto mounts = input.find("mounts");
    if (mounts == input.end() || !mounts->is_array()) return binds;
    for (const auto& mount : *mounts)
        if (mount.is_string()) binds.push_back(mount.get<std::string>());
    return binds;
}

util::OrderedJson creation_body(const std::string& command, const std::string& image, const std::string& workdir,
                                const std::vector<std::string>& binds) {
    util::OrderedJson host_config = util::OrderedJson::object();
    host_config["Binds"] = binds;
    // Removed by the forced DELETE at the end instead: a container the engine removes
    // on its own is gone before the wait can read its exit code.
    host_config["AutoRemove"] = false;
    util::OrderedJson body = util::OrderedJson::object();
    body["AttachStdout"] = true;
    body["AttachStderr"] = true;
    // The logs are read as 8-byte-header frames, a format the engine uses only for containers
    // without a terminal. With a terminal the stream is raw, and LogFrameDecoder would take output
    // bytes for headers.
    body["Tty"] = false;
    // The whole command is one argument of `sh -c`, so pipes, quotes and `&&` are interpreted by
    // the shell inside the container. The image therefore has to provide `sh`.
    body["Cmd"] = std::vector<std::string>{"sh", "-c", command};
    body["Image"] = image;
    body["WorkingDir"] = workdir;
    body["HostConfig"] = std::move(host_config);
    return body;
}

// Hands each JSON record of the reply to `on_record`; the first failure it returns
// ends the reading. A record that is no JSON, or a reply that ends inside one
// (`cut_short`), fails as well.
std::expected<void, DockerError> stream_records(
    const DockerClient& client, const DockerRequest& request, std::string_view cut_short,
    const std::function<std::optional<DockerError>(const util::Json& record)>& on_record) {
    std::optional<DockerError> failed;
    JsonRecordSplitter records;
    auto streamed = client.stream(request, [&](std::string_view chunk) {
        // Returning false stops the stream, which then counts as a success for the client. The
        // reason is kept in `failed`, so it has to be checked separately once the call returns.
        return records.feed(chunk, [&](std::string_view record) {
            auto parsed = util::parse(record);
            failed = parsed ? on_record(*parsed) : DockerError{parsed.error().message};
            return !failed;
        });
    });
    // The order matters: a connection error comes first and keeps its `timed_out` flag, which
    // run_container needs after a pull. A failure from a record comes next, and the cut-short
    // message is used only when neither occurred.
    if (!streamed) return std::unexpected(streamed.error());
    if (failed) return std::unexpected(*failed);
    if (records.malformed()) return std::unexpected(DockerError{std::string(cut_short)});
    return {};
}

// Asks the engine to fetch the image and reads the progress records until the stream ends. The
// engine can accept the request and report a failed pull later, inside the stream, so each record
// is checked for an "error" field and a successful status alone proves nothing.
std::expected<void, DockerError> pull_image(const DockerClient& client, const std::string& image) {
    DockerRequest request;
    request.method = "POST";
    request.path = "/images/create";
    request.query = {{"fromImage", image}, {"fromSrc", ""}, {"repo", ""}, {"tag", ""}, {"platform", ""}};
    request.extra_headers = {{"X-Registry-Auth", ""}};
    // A pull can take far longer than the other requests, so it gets its own limit for the whole
    // exchange.
    request.whole_limit = client.connection().pull_timeout;

    return stream_records(client, request, "the pull's progress stream ended inside a record",
                          [](const util::Json& record) -> std::optional<DockerError> {
                              if (!record.is_object() || !record.contains("error")) return std::nullopt;
                              const auto& error = record["error"];
                              // An error that is not a string is passed on as its JSON text, so
                              // the cause is not lost.
                              return DockerError{error.is_string() ? error.get<std::string>() : util::dump(error)};
                          });
}

// Creates the container without starting it and returns the Id that the later requests use in
// their paths.
std::expected<std::string, DockerError> create_container(const DockerClient& client, const util::OrderedJson& body) {
    DockerRequest request;
    request.method = "POST";
    request.path = "/containers/create";
    // The first 8 characters of a random UUID keep the names of parallel runs apart. The engine
    // refuses a name already in use, and that refusal is returned as an error without another
    // attempt.
    request.query = {{"name", std::string(CONTAINER_NAME_PREFIX) + util::new_uuid_v4().substr(0, 8)}};
    request.body = util::dump(body);
    auto reply = client.request(request);
    if (!reply) return std::unexpected(reply.error());
    auto parsed = util::parse(*reply);
    if (!parsed) return std::unexpected(DockerError{parsed.error().message});
    auto id = util::get_string(*parsed, "Id");
    if (!id) return std::unexpected(DockerError{"the engine's reply names no container Id"});
    return *id;
}

void remove_container(const DockerClient& client, const std::string& id) {
    DockerRequest request;
    request.method = "DELETE";
    request.path = "/containers/" + path_segment(id);
    // `force` makes the engine kill a container that is still running, for example when the log
    // stream or the wait broke off early. With `v` false, its anonymous volumes are left in place.
    request.query = {{"v", "false"}, {"force", "true"}, {"link", "false"}};
    (void)client.request(request);  // a container already gone is no failure of the run
}

void read_logs(const DockerClient& client, const std::string& id, OutputBuffer& output) {
    DockerRequest request;
    request.path = "/containers/" + path_segment(id) + "/logs";
    // `follow` keeps the reply open while the container runs, so this request normally lasts as
    // long as the command does and the output is collected as it appears.
    request.query = {{"follow", "true"},      {"stdout", "true"}, {"stderr", "true"}, {"since", "0"},
                     {"until", "0"},          {"timestamps", "false"}, {"tail", ""}};
    LogFrameDecoder frames;
    auto append = [&](std::string_view text) { output.append(text); };
    auto streamed = client.stream(request, [&](std::string_view chunk) {
        // Reading goes on even when the buffer holds all it can, because the total still has to be
        // counted and the stream has to be followed to its end.
        frames.feed(chunk, append);
        return true;
    });
    // Called after a failed stream too, so the text of a frame cut short comes before the error
    // note. A log failure becomes part of the output and doesn't end the run.
    frames.finish(append);
    if (!streamed) output.append(fmt::format("\n[Log error: {}]", streamed.error().message));
}

// Sets `exit_code` to each status code the engine reports, so the last one counts.
std::expected<void, DockerError> wait_container(const DockerClient& client, const std::string& id,
                                                std::int64_t& exit_code) {
    DockerRequest request;
    request.method = "POST";
    request.path = "/containers/" + path_segment(id) + "/wait";
    return stream_records(client, request, "the engine's wait reply ended inside a record",
                          [&](const util::Json& record) -> std::optional<DockerError> {
                              // A record that is not an object gets `end()` here, and the next
                              // condition then returns before `code` is compared or read.
                              auto code = record.is_object() ? record.find("StatusCode") : record.end();
                              if (!record.is_object() || code == record.end() || !code->is_number_integer())
                                  return DockerError{"the engine's wait reply carries no status code"};
                              exit_code = code->get<std::int64_t>();
                              return std::nullopt;
                          });
}

}  // namespace

std::string make_output_text(const OutputBuffer& output) {
    if (output.total_bytes() == 0) return "(no output)";
    // Up to the budget, the buffer holds the complete output, so it can be returned trimmed. Above
    // it, the held text is cut at a character boundary: with a budget of 30000 and 30010 bytes in
    // total, at most 30000 bytes are shown and the note gives 30010.
    if (output.total_bytes() <= output.budget()) return std::string(util::trim(output.held()));
    return fmt::format("{}\n\n[Output truncated at {} chars \u2014 total was {} chars]",
                       util::cut_to_char_boundary(output.held(), output.budget()), output.budget(),
                       output.total_bytes());
}

messages::ToolResult run_container(const DockerClient& client, const messages::ToolUseBlock& call,
                                   const messages::ToolContext& ctx) {
    const util::Json& input = call.input;
    std::string image = util::get_string(input, "image").value_or(std::string(DEFAULT_IMAGE));
    auto command = util::get_string(input, "command");
    if (!command) return messages::ToolResult::error(call.id, std::string(MISSING_COMMAND));
    std::string workdir = util::get_string(input, "workdir").value_or(std::string(DEFAULT_WORKDIR));

    std::vector<std::string> binds;
    // The tools' folder (the first of several mounted folders) is the workspace.
    if (auto workspace = local::project_folder(ctx.project_path)) binds.push_back(*workspace + ":/workspace");
    // Done before the first request, so a failure here leaves no container behind.
    auto skills_folder = skills::ensure_default_skills();
    if (!skills_folder) return messages::ToolResult::error(call.id, skills_folder.error());
    binds.push_back(skills_folder->string() + ":/skills:ro");
    for (auto& bind : further_binds(input)) binds.push_back(std::move(bind));

    DockerRequest check;
    check.path = "/images/" + path_segment(image) + "/json";
    // Any failure of this lookup leads to a pull, not only a reply that the image is missing. If
    // the engine can't be reached, the error shown is therefore the pull's.
    if (!client.request(check)) {
        auto pulled = pull_image(client, image);
        if (!pulled && pulled.error().timed_out) {
            return messages::ToolResult::error(
                call.id, fmt::format("Timeout pulling image '{}'. Please run 'docker pull {}' manually first.", image,
                                     image));
        }
        if (!pulled) return messages::ToolResult::error(call.id, failure("Failed to pull image", pulled.error()));
    }

    auto id = create_container(client, creation_body(*command, image, workdir, binds));
    if (!id) return messages::ToolResult::error(call.id, failure("Failed to create container", id.error()));

    DockerRequest start;
    start.method = "POST";
    start.path = "/containers/" + path_segment(*id) + "/start";
    if (auto started = client.request(start); !started) {
        remove_container(client, *id);  // created but never run: nothing else would remove it
        return messages::ToolResult::error(call.id, failure("Failed to start container", started.error()));
    }

    OutputBuffer output(OUTPUT_BUDGET);
    read_logs(client, *id, output);
    std::int64_t code = 0;
    auto waited = wait_container(client, *id, code);
    // From a successful start to this line there is no early return, so the container is removed
    // after log and wait errors as well. A new return in between would need its own removal.
    remove_container(client, *id);

    std::string content = fmt::format("Exit code: {}\n\n{}", code, make_output_text(output));
    if (!waited) {
        // Without the real exit code, "Exit code: 0" alone would read as success.
        content += fmt::format("\n[Wait error: {}]", waited.error().message);
        return messages::ToolResult::error(call.id, std::move(content));
    }
    // A non-zero exit code makes the result an error, but the content still carries the code and
    // the output.
    if (code != 0) return messages::ToolResult::error(call.id, std::move(content));
    return messages::ToolResult::ok(call.id, std::move(content));
}

}  // namespace nokrem::tools::docker
