// The Docker tools against a scripted engine: the exact requests, the reply
// handling and what a real engine cannot be made to do on demand.

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/allocation_meter/allocation_meter.h"
#include "support/fake_docker.h"
#include "support/temp_env.h"
#include "tools/docker.h"
#include "util/json.h"

namespace nokrem::tools {
namespace {

using test::FakeDocker;
using test::FakeDockerReply;
using test::FakeDockerRequest;
using test::engine_error;
using test::json_reply;
using test::log_frame;

// Drives execute_docker_tool over a Unix socket against an in-process fake engine, then checks
// both the text handed back and the requests the fake recorded. A test scripts one reply per
// method and path, runs a tool through call(), and looks at the outcome with find(),
// creation_body() or the request list. A scripted reply serves every later request for its path
// until another script for that path replaces it, so tests start from script_run() and then
// override the one step that should go wrong. The last test needs no engine: it only checks how
// the default connection is derived from the environment.
const std::string IMAGE = "localhost/app:1";
const std::string ID = "c0ffee";

// For engine answers that consist of a status alone, such as the 204 that start and delete give.
FakeDockerReply empty_reply(int status) {
    FakeDockerReply reply;
    reply.status = status;
    return reply;
}

// Each element goes out as its own chunk, so a test decides where the stream is cut. Chunk borders
// need not match frame borders, and an empty list means a container that printed nothing.
FakeDockerReply log_reply(std::vector<std::string> chunks) {
    FakeDockerReply reply;
    reply.content_type = "application/vnd.docker.multiplexed-stream";
    reply.chunks = std::move(chunks);
    return reply;
}

// An empty string passes, so a caller that expects a certain number of digits has to check the
// length as well.
bool is_lower_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Member order matters: the engine's socket lies inside the temporary folder, so env has to be
// built first and, by reverse destruction, outlives the engine.
class DockerToolFake : public ::testing::Test {
protected:
    test::TempEnv env;
    std::unique_ptr<FakeDocker> engine = std::make_unique<FakeDocker>(env.root() / "engine.sock");

    // A fresh engine, for table cases that each need an untouched one.
    void restart_engine() {
        // The old fake has to go first. Assigning alone would build the new one while the old one
        // still held the same socket path.
        engine.reset();
        engine = std::make_unique<FakeDocker>(env.root() / "engine.sock");
    }

    // Sets the socket path only and leaves every limit at its default. Tests that need a shorter
    // limit change their own copy and hand it to call().
    DockerConnection connection() const {
        DockerConnection c;
        c.socket_path = engine->socket_path().string();
        return c;
    }

    // Runs the tool in the calling thread. The fixture's engine is looked up on each call, so a
    // restart is picked up, but it is not touched at all when `over` is given.
    messages::ToolResult call(const std::string& name, util::Json input, messages::ToolContext ctx = {},
                              std::optional<DockerConnection> over = std::nullopt) {
        messages::ToolUseBlock block{"toolu_7", name, std::move(input), std::nullopt};
        return execute_docker_tool(block, ctx, over ? *over : connection());
    }

    // A run that goes well: `image` present, the container prints and exits with 0.
    void script_run(const std::string& image) {
        // The name goes into the path unescaped, so this helper fits only references made of
        // characters the tool leaves as they are, such as letters, dots, slashes and colons.
        engine->script("GET", "/v1.47/images/" + image + "/json", json_reply(R"({"Id":"sha256:1"})"));
        auto created = json_reply(R"({"Id":"c0ffee","Warnings":[]})");
        created.status = 201;
        engine->script("POST", "/v1.47/containers/create", created);
        engine->script("POST", "/v1.47/containers/c0ffee/start", empty_reply(204));
        // Frame type 1 is stdout and 2 is stderr. Both end in a newline, and the tool drops the
        // last one, which is why a good run reads "hello\nwarn".
        engine->script("GET", "/v1.47/containers/c0ffee/logs",
                       log_reply({log_frame(1, "hello\n") + log_frame(2, "warn\n")}));
        engine->script("POST", "/v1.47/containers/c0ffee/wait", json_reply("{\"StatusCode\":0,\"Error\":null}\n"));
        engine->script("DELETE", "/v1.47/containers/c0ffee", empty_reply(204));
    }

    // Gives a copy of the first match, or nothing if no such request was made, so it also serves
    // to prove that a step was skipped. The path is compared without its query. After several runs
    // on one engine it still finds the oldest request.
    std::optional<FakeDockerRequest> find(const std::string& method, const std::string& path) const {
        for (auto& request : engine->requests())
            if (request.method == method && request.path == path) return request;
        return std::nullopt;
    }

    // JSON null means that no container was asked for.
    util::Json creation_body() const {
        auto create = find("POST", "/v1.47/containers/create");
        if (!create) return nullptr;
        return util::Json::parse(create->body);
    }

    std::string skills_folder() const { return (env.data() / "tarvelon-nokrem" / "skills").string(); }
};

// The mounts list holds a number between two strings. The number is dropped while its neighbours
// keep their order and their text, including the ":ro" suffix.
TEST_F(DockerToolFake, RunSendsTheWholeRequestSequenceAndReportsTheOutput) {
    script_run(IMAGE);
    messages::ToolContext ctx;
    ctx.project_path = (env.root() / "proj").string();
    auto result = call("docker_run", {{"command", "echo hi"},
                                      {"image", IMAGE},
                                      {"workdir", "/src"},
                                      {"mounts", {"/host/data:/data", 7, "/ro:/ro:ro"}}},
                       ctx);

    EXPECT_EQ(result.tool_use_id, "toolu_7");
    EXPECT_EQ(result.content, "Exit code: 0\n\nhello\nwarn");
    // Success leaves is_error unset, which is not the same as setting it to false.
    EXPECT_FALSE(result.is_error.has_value());
    // The logs are requested before the wait: that request follows the output until the container
    // stops, and only then is the exit code asked for.
    EXPECT_EQ(engine->request_lines(),
              (std::vector<std::string>{"GET /v1.47/images/localhost/app:1/json", "POST /v1.47/containers/create",
                                        "POST /v1.47/containers/c0ffee/start", "GET /v1.47/containers/c0ffee/logs",
                                        "POST /v1.47/containers/c0ffee/wait", "DELETE /v1.47/containers/c0ffee"}));
    for (const auto& request : engine->requests()) {
        SCOPED_TRACE(request.method + " " + request.path);
        // The header is expected on requests without a body too. The assertion stops the test
        // before a null pointer is read.
        ASSERT_NE(request.header("Content-Type"), nullptr);
        EXPECT_EQ(*request.header("Content-Type"), "application/json");
    }

    auto create = find("POST", "/v1.47/containers/create");
    ASSERT_TRUE(create);
    // The prefix is 21 characters long and 8 digits follow, 29 in all. This has to hold before the
    // tail is cut at 21 below, since is_lower_hex would accept a shorter or empty tail.
    ASSERT_EQ(create->query.size(), std::string("name=tarvelon-nokrem-").size() + 8);
    EXPECT_TRUE(create->query.starts_with("name=tarvelon-nokrem-"));
    EXPECT_TRUE(is_lower_hex(create->query.substr(21)));
    // The key order of the creation body is part of the wire format.
    EXPECT_EQ(create->body,
              R"({"AttachStdout":true,"AttachStderr":true,"Tty":false,"Cmd":["sh","-c","echo hi"],)"
              R"("Image":"localhost/app:1","WorkingDir":"/src","HostConfig":{"Binds":[")" +
                  *ctx.project_path + R"(:/workspace",")" + skills_folder() +
                  R"(:/skills:ro","/host/data:/data","/ro:/ro:ro"],"AutoRemove":false}})");
    // The run itself puts the skill files in place. Without them the /skills bind would point at a
    // folder with nothing in it.
    EXPECT_TRUE(std::filesystem::exists(skills_folder() + "/pdf/SKILL.md"));

    EXPECT_EQ(find("GET", "/v1.47/containers/c0ffee/logs")->query,
              "follow=true&stdout=true&stderr=true&since=0&until=0&timestamps=false&tail=");
    EXPECT_EQ(find("POST", "/v1.47/containers/c0ffee/wait")->query, "");
    // The creation body turns AutoRemove off, so this request is what removes the container. Force
    // makes it work even on one that is still running.
    EXPECT_EQ(find("DELETE", "/v1.47/containers/c0ffee")->query, "v=false&force=true&link=false");
}

TEST_F(DockerToolFake, RunReadsItsInputKeysOnlyWhenTheyHoldTheRightType) {
    struct Case {
        std::string name;
        util::Json input;
        std::optional<std::string> project_path;
        std::string image;
        std::string workdir;
        std::vector<std::string> binds;  // "{skills}" stands for the skills bind
    };
    // Both folders really exist because two cases below look alike as text. "p1, /elsewhere" is a
    // list whose first entry is mounted, while "Client, Inc" is the name of one existing folder
    // and must not be cut at its comma.
    std::string proj = (env.root() / "p1").string();
    std::filesystem::create_directories(proj);
    std::string client = (env.root() / "Client, Inc").string();
    std::filesystem::create_directories(client);
    std::vector<Case> cases = {
        {"defaults without a project", {{"command", "true"}}, std::nullopt, "python:3.11-alpine", "/workspace",
         {"{skills}"}},
        {"image null, workdir a number", {{"command", "true"}, {"image", nullptr}, {"workdir", 3}}, proj,
         "python:3.11-alpine", "/workspace", {proj + ":/workspace", "{skills}"}},
        {"image without a tag stays as typed", {{"command", "true"}, {"image", "ubuntu"}}, std::nullopt, "ubuntu",
         "/workspace", {"{skills}"}},
        {"mounts given as one string add nothing", {{"command", "true"}, {"mounts", "/a:/b"}}, std::nullopt,
         "python:3.11-alpine", "/workspace", {"{skills}"}},
        {"several project folders mount the first", {{"command", "true"}}, proj + ", /elsewhere", "python:3.11-alpine",
         "/workspace", {proj + ":/workspace", "{skills}"}},
        {"one folder with a comma in its name mounts whole", {{"command", "true"}}, client, "python:3.11-alpine",
         "/workspace", {client + ":/workspace", "{skills}"}},
        {"an empty project path mounts nothing", {{"command", "true"}}, std::string(""), "python:3.11-alpine",
         "/workspace", {"{skills}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // creation_body() reads the first creation request an engine saw, so without a new engine
        // each case would be checked against the body of the first one.
        restart_engine();
        script_run(c.image);
        messages::ToolContext ctx;
        ctx.project_path = c.project_path;
        auto result = call("docker_run", c.input, ctx);
        // This also covers the image lookup: script_run() answers only under the expected name.
        EXPECT_EQ(result.content, "Exit code: 0\n\nhello\nwarn");
        util::Json body = creation_body();
        EXPECT_EQ(body["Image"], c.image);
        EXPECT_EQ(body["WorkingDir"], c.workdir);
        std::vector<std::string> binds;
        for (const auto& bind : c.binds) binds.push_back(bind == "{skills}" ? skills_folder() + ":/skills:ro" : bind);
        // Compared as a list, so the order counts too: the project folder comes before the skills
        // folder.
        EXPECT_EQ(body["HostConfig"]["Binds"].get<std::vector<std::string>>(), binds);
    }
}

// Three ways to lack a command: no key, a key holding a number, and an input that is a bare string
// and not an object. All give the same message.
TEST_F(DockerToolFake, RunWithoutACommandTouchesNeitherTheEngineNorTheSkillsFolder) {
    for (const auto& input : {util::Json::object(), util::Json{{"command", 5}}, util::Json("echo hi")}) {
        SCOPED_TRACE(input.dump());
        auto result = call("docker_run", input);
        EXPECT_EQ(result.content, "Missing 'command' parameter");
        EXPECT_EQ(result.is_error, true);
    }
    EXPECT_TRUE(engine->requests().empty());
    // The command is checked before the skill files are written, so a refused call leaves no trace
    // on disk.
    EXPECT_FALSE(std::filesystem::exists(env.data() / "tarvelon-nokrem"));
}

TEST_F(DockerToolFake, RunWithoutADataFolderFailsBeforeAnyRequest) {
    // Both variables have to go, as HOME is the usual fallback when XDG_DATA_HOME is unset.
    env.set_env("XDG_DATA_HOME", std::nullopt);
    env.set_env("HOME", std::nullopt);
    auto result = call("docker_run", {{"command", "true"}});
    EXPECT_EQ(result.content, "Could not determine app data directory");
    EXPECT_EQ(result.is_error, true);
    EXPECT_TRUE(engine->requests().empty());
}

TEST_F(DockerToolFake, MissingImageIsPulledWithoutCredentialsBeforeTheContainerIsMade) {
    script_run("python:3.11-alpine");
    // Replaces the image reply that script_run() set up. The 404 is what sends the run into the
    // pull.
    engine->script("GET", "/v1.47/images/python:3.11-alpine/json", engine_error(404, "No such image"));
    // Progress arrives as one JSON record per line with CRLF endings. Neither record carries an
    // error, so the pull counts as done.
    engine->script("POST", "/v1.47/images/create",
                   json_reply("{\"status\":\"Pulling from library/python\"}\r\n{\"status\":\"Download complete\","
                              "\"progressDetail\":{}}\r\n"));
    auto result = call("docker_run", {{"command", "true"}});
    EXPECT_EQ(result.content, "Exit code: 0\n\nhello\nwarn");
    auto lines = engine->request_lines();
    // Guards the two index reads that follow. Entry 0 is the failed image lookup.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "POST /v1.47/images/create");
    EXPECT_EQ(lines[2], "POST /v1.47/containers/create");
    auto pull = find("POST", "/v1.47/images/create");
    // The whole reference travels in fromImage and tag stays empty. The colon becomes %3A here,
    // although it is left alone when the same reference is part of a path.
    EXPECT_EQ(pull->query, "fromImage=python%3A3.11-alpine&fromSrc=&repo=&tag=&platform=");
    // The header has to be present and empty, which is different from leaving it out.
    ASSERT_NE(pull->header("X-Registry-Auth"), nullptr);
    EXPECT_EQ(*pull->header("X-Registry-Auth"), "");
    EXPECT_EQ(pull->body, "");
}

TEST_F(DockerToolFake, FailedPullEndsTheRunWithOnePrefixAndNoContainer) {
    struct Case {
        std::string name;
        FakeDockerReply pull;
        std::string want;
    };
    // In the first case the failure comes inside the progress stream of a pull that the engine had
    // already accepted, so looking at the status alone would miss it. The second fails by its
    // status. Both messages carry the "Failed to pull image" prefix once.
    for (const auto& c : std::initializer_list<Case>{
             {"error record in the progress stream",
              json_reply("{\"status\":\"Pulling\"}\n{\"errorDetail\":{\"message\":\"manifest unknown\"},"
                         "\"error\":\"manifest unknown\"}\n{\"status\":\"never read\"}\n"),
              "Failed to pull image: manifest unknown"},
             {"engine error status", engine_error(500, "registry unreachable"),
              "Failed to pull image: Docker responded with status code 500: registry unreachable"},
         }) {
        SCOPED_TRACE(c.name);
        restart_engine();
        // No reply is scripted for the image lookup, and the run answers that failed lookup with a
        // pull.
        engine->script("POST", "/v1.47/images/create", c.pull);
        auto result = call("docker_run", {{"command", "true"}, {"image", "ghost:1"}});
        EXPECT_EQ(result.content, c.want);
        EXPECT_EQ(result.is_error, true);
        // Two requests and no more: after a failed pull there is neither a second lookup nor a
        // creation.
        EXPECT_EQ(engine->request_lines(),
                  (std::vector<std::string>{"GET /v1.47/images/ghost:1/json", "POST /v1.47/images/create"}));
    }
}

TEST_F(DockerToolFake, PullThatOutlastsItsLimitIsAbandoned) {
    FakeDockerReply never;
    // The fake takes the request and never answers, so nothing but the time limit can end the
    // pull.
    never.stall = true;
    engine->script("POST", "/v1.47/images/create", never);
    auto limited = connection();
    // Replaces the default of two minutes to keep the test short.
    limited.pull_timeout = std::chrono::milliseconds(200);
    auto result = call("docker_run", {{"command", "true"}, {"image", "big:1"}}, {}, limited);
    // A timeout has a message of its own, with the image named twice and without the "Failed to
    // pull image" prefix.
    EXPECT_EQ(result.content, "Timeout pulling image 'big:1'. Please run 'docker pull big:1' manually first.");
    EXPECT_EQ(result.is_error, true);
    EXPECT_FALSE(find("POST", "/v1.47/containers/create"));
}

TEST_F(DockerToolFake, EngineNotRunningFailsEveryToolWithTheConnectionError) {
    DockerConnection nowhere;
    nowhere.socket_path = (env.root() / "no-engine.sock").string();
    struct Case {
        std::string tool;
        util::Json input;
        std::string prefix;
    };
    // docker_run reports a pull failure here because a lookup that fails for whatever reason leads
    // to a pull, and the pull is the first step whose error ends the run.
    for (const auto& c : std::initializer_list<Case>{
             {"docker_run", {{"command", "true"}}, "Failed to pull image: "},
             {"docker_list", util::Json::object(), "Failed to list containers: "},
             {"docker_images", util::Json::object(), "Failed to list images: "},
         }) {
        SCOPED_TRACE(c.tool);
        auto result = call(c.tool, c.input, {}, nowhere);
        EXPECT_EQ(result.content, c.prefix + "Cannot connect to the socket " + nowhere.socket_path +
                                      ": No such file or directory");
        EXPECT_EQ(result.is_error, true);
    }
}

TEST_F(DockerToolFake, AnUnreachableSocketIsNamedWithTheReason) {
    // Something at the path that does not answer: a socket nobody listens on, a file.
    std::string closed = (env.root() / "closed.sock").string();
    // The socket is bound but never put into the listening state, so its path exists and
    // connecting to it is refused.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the terminating zero written by strcpy still fits into the fixed
    // array.
    ASSERT_LT(closed.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, closed.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string plain = (env.root() / "plain-file").string();
    test::write_file(plain, "");
    // Linux refuses a connection to an ordinary file with the same error as one to a socket
    // without a listener, so both paths share one expected text.
    for (const auto& path : {closed, plain}) {
        SCOPED_TRACE(path);
        DockerConnection there;
        there.socket_path = path;
        auto result = call("docker_list", util::Json::object(), {}, there);
        EXPECT_EQ(result.content, "Failed to list containers: Cannot connect to the socket " + path + ": Connection refused");
    }
    ::close(sock);
}

TEST_F(DockerToolFake, FailedCreationMakesNoFurtherRequest) {
    script_run(IMAGE);
    engine->script("POST", "/v1.47/containers/create",
                   engine_error(409, "Conflict. The container name is already in use"));
    auto result = call("docker_run", {{"command", "true"}, {"image", IMAGE}});
    EXPECT_EQ(result.content,
              "Failed to create container: Docker responded with status code 409: Conflict. The container name is "
              "already in use");
    EXPECT_EQ(result.is_error, true);
    // The image lookup and the failed creation. There is no container id yet, so there is nothing
    // to remove either.
    EXPECT_EQ(engine->request_lines().size(), 2u);
}

// From the creation onwards a container exists on the engine, so a failure at this point has to
// clean up before it is reported.
TEST_F(DockerToolFake, ContainerThatFailsToStartIsRemoved) {
    script_run(IMAGE);
    engine->script("POST", "/v1.47/containers/c0ffee/start", engine_error(500, "exec: \"sh\": not found"));
    auto result = call("docker_run", {{"command", "true"}, {"image", IMAGE}});
    EXPECT_EQ(result.content, "Failed to start container: Docker responded with status code 500: exec: \"sh\": not found");
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(engine->request_lines().back(), "DELETE /v1.47/containers/c0ffee");
    EXPECT_EQ(find("DELETE", "/v1.47/containers/c0ffee")->query, "v=false&force=true&link=false");
    // The output of a container that never ran is not asked for.
    EXPECT_FALSE(find("GET", "/v1.47/containers/c0ffee/logs"));
}

TEST_F(DockerToolFake, LogFramesAndCharactersSplitAcrossChunksArriveWhole) {
    script_run(IMAGE);
    // The first frame takes bytes 0 to 13: 8 of header, then "caf", the two bytes of é at 11 and
    // 12, and a space. The cut at 12 splits the é, the one at 18 falls after 4 bytes of the second
    // header, and the cuts at 23 and 24 spread the three bytes of the euro sign over three chunks.
    // Text from both streams is joined in the order it arrives.
    std::string stream = log_frame(1, "caf\xC3\xA9 ") + log_frame(2, "\xE2\x82\xAC 5\n") + log_frame(1, "done");
    // Chunks cut the first header, the é, the second header and the euro sign.
    engine->script("GET", "/v1.47/containers/c0ffee/logs",
                   log_reply({stream.substr(0, 3), stream.substr(3, 9), stream.substr(12, 6), stream.substr(18, 5),
                              stream.substr(23, 1), stream.substr(24)}));
    auto result = call("docker_run", {{"command", "true"}, {"image", IMAGE}});
    EXPECT_EQ(result.content, "Exit code: 0\n\ncaf\xC3\xA9 \xE2\x82\xAC 5\ndone");
}

TEST_F(DockerToolFake, FailedLogRequestLeavesANoteAndTheRunGoesOn) {
    script_run(IMAGE);
    engine->script("GET", "/v1.47/containers/c0ffee/logs", engine_error(404, "can not get logs"));
    // A non-zero code shows that the wait was still asked for and its answer used, although the
    // logs had failed.
    engine->script("POST", "/v1.47/containers/c0ffee/wait", json_reply(R"({"StatusCode":2})"));
    auto result = call("docker_run", {{"command", "true"}, {"image", IMAGE}});
    // The note takes the place of the output, so "(no output)" does not appear next to it.
    EXPECT_EQ(result.content,
              "Exit code: 2\n\n[Log error: Docker responded with status code 404: can not get logs]");
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(engine->request_lines().back(), "DELETE /v1.47/containers/c0ffee");
}

TEST_F(DockerToolFake, WaitRepliesSetTheExitCode) {
    struct Case {
        std::string name;
        std::string wait_body;
        std::string want;
        // Empty when the result must leave is_error unset. The comparison below would not accept
        // false instead.
        std::optional<bool> is_error;
    };
    // Only the status code decides: an error object next to a zero does not make the run fail.
    // With several records the last one counts, so 1 followed by 0 is a success.
    for (const auto& c : std::initializer_list<Case>{
             {"non-zero", R"({"StatusCode":3,"Error":null})", "Exit code: 3\n\n(no output)", true},
             {"zero with an error object", R"({"StatusCode":0,"Error":{"Message":"x"}})",
              "Exit code: 0\n\n(no output)", std::nullopt},
             {"the last of several counts", "{\"StatusCode\":1}\n{\"StatusCode\":0}\n", "Exit code: 0\n\n(no output)",
              std::nullopt},
             {"negative", R"({"StatusCode":-1})", "Exit code: -1\n\n(no output)", true},
         }) {
        SCOPED_TRACE(c.name);
        restart_engine();
        script_run(IMAGE);
        // A log without any frames, which gives the "(no output)" text in every case.
        engine->script("GET", "/v1.47/containers/c0ffee/logs", log_reply({}));
        engine->script("POST", "/v1.47/containers/c0ffee/wait", json_reply(c.wait_body));
        // The command is the same in all cases because the fake runs nothing. The exit code comes
        // from the wait reply alone.
        auto result = call("docker_run", {{"command", "exit 3"}, {"image", IMAGE}});
        EXPECT_EQ(result.content, c.want);
        EXPECT_EQ(result.is_error, c.is_error);
    }
}

TEST_F(DockerToolFake, ContainerGoneBeforeTheWaitIsReportedAsAFailure) {
    script_run(IMAGE);
    engine->script("POST", "/v1.47/containers/c0ffee/wait", engine_error(404, "No such container: c0ffee"));
    auto result = call("docker_run", {{"command", "true"}, {"image", IMAGE}});
    // Output gathered before the failure is kept and the note is added on a line of its own.
    EXPECT_EQ(result.content,
              "Exit code: 0\n\nhello\nwarn\n[Wait error: Docker responded with status code 404: No such container: "
              "c0ffee]");
    // The text still shows exit code 0, so the failed wait has to set this flag by itself.
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(engine->request_lines().back(), "DELETE /v1.47/containers/c0ffee");
}

TEST_F(DockerToolFake, ImageReferenceCannotLeaveItsPathSegment) {
    struct Case {
        std::string image;
        std::string check_path;
    };
    // Slashes, colons and "@" stay, since references need them. Characters that would end the path
    // or start an escape are encoded: "?" becomes %3F, "#" becomes %23 and "%" becomes %25. A ".."
    // segment becomes %2E%2E, because left as it is it would lead from images to
    // /v1.47/containers/abc/json. Single dots within a name, as in "python:3.11-alpine", are not
    // touched.
    for (const auto& c : std::initializer_list<Case>{
             {"evil?all=1#x", "/v1.47/images/evil%3Fall%3D1%23x/json"},
             {"../containers/abc", "/v1.47/images/%2E%2E/containers/abc/json"},
             {"a b%", "/v1.47/images/a%20b%25/json"},
             {"registry:5000/team/app@sha256:ab", "/v1.47/images/registry:5000/team/app@sha256:ab/json"},
         }) {
        SCOPED_TRACE(c.image);
        restart_engine();
        // The result is ignored. No reply is scripted, and only the first request, the image
        // lookup, matters.
        call("docker_run", {{"command", "true"}, {"image", c.image}});
        ASSERT_FALSE(engine->requests().empty());
        EXPECT_EQ(engine->requests()[0].path, c.check_path);
        // A question mark let through would have turned the rest of the name into a query.
        EXPECT_EQ(engine->requests()[0].query, "");
    }
}

TEST_F(DockerToolFake, RunsAtTheSameTimeNameTheirContainersApart) {
    script_run(IMAGE);
    messages::ToolResult first;
    messages::ToolResult second;
    // Each thread writes to its own result, and both are joined before anything is read.
    std::thread a([&] { first = call("docker_run", {{"command", "true"}, {"image", IMAGE}}); });
    std::thread b([&] { second = call("docker_run", {{"command", "true"}, {"image", IMAGE}}); });
    a.join();
    b.join();
    EXPECT_EQ(first.content, "Exit code: 0\n\nhello\nwarn");
    EXPECT_EQ(second.content, "Exit code: 0\n\nhello\nwarn");
    // The fake gives both runs the same container id, so the name in the creation query is the
    // only thing that tells them apart. The two runs may interleave, hence the search by path and
    // not by position.
    std::vector<std::string> names;
    for (const auto& request : engine->requests())
        if (request.path == "/v1.47/containers/create") names.push_back(request.query);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
}

TEST_F(DockerToolFake, ListAsksForStoppedContainersOnlyWhenAllIsTrue) {
    // Scripted once, this reply serves all the cases below.
    engine->script("GET", "/v1.47/containers/json", json_reply("[]"));
    struct Case {
        util::Json input;
        std::string query;
    };
    // Only a JSON true switches stopped containers on. The string "true", the number 1 and an
    // input that is not an object all count as false. The filters value is an encoded "{}".
    for (const auto& c : std::initializer_list<Case>{
             {util::Json::object(), "all=false&size=false&filters=%7B%7D"},
             {{{"all", false}}, "all=false&size=false&filters=%7B%7D"},
             {{{"all", "true"}}, "all=false&size=false&filters=%7B%7D"},
             {{{"all", 1}}, "all=false&size=false&filters=%7B%7D"},
             {util::Json::array(), "all=false&size=false&filters=%7B%7D"},
             {{{"all", true}}, "all=true&size=false&filters=%7B%7D"},
         }) {
        SCOPED_TRACE(c.input.dump());
        auto result = call("docker_list", c.input);
        EXPECT_EQ(result.content, "No containers found");
        EXPECT_FALSE(result.is_error.has_value());
        // The engine is shared by all cases, so the newest request is the one that belongs to this
        // case.
        EXPECT_EQ(engine->requests().back().query, c.query);
    }
}

TEST_F(DockerToolFake, ListShowsOneTabSeparatedLinePerContainer) {
    // A full-length id of 64 characters whose first 12 differ from the rest, so a wrong cut would
    // show up in the table.
    std::string long_id(64, 'f');
    long_id.replace(0, 12, "0123456789ab");
    // The second piece uses the delimiter j because its text contains a parenthesis followed by a
    // quote, in "Exited (0)", which would end a plain raw string.
    engine->script("GET", "/v1.47/containers/json",
                   json_reply(R"([{"Id":")" + long_id +
                              R"(","Image":"nginx","Status":"Up 2 minutes","State":"running","Names":["/web"]},)"
                              R"j({"Id":"short","Image":"redis","Status":"Exited (0)","Names":["/a","/b"]},)j"
                              R"({"Names":[]},{"Id":"x","Image":"y","Status":"z"}])"));
    auto result = call("docker_list", {{"all", true}});
    // Ids are cut to 12 characters and shorter ones are shown whole. A missing field becomes "-",
    // but a Names list that is present and empty gives an empty column, as the third and fourth
    // rows show.
    EXPECT_EQ(result.content,
              "CONTAINER ID\tIMAGE\tSTATUS\tNAMES\n"
              "0123456789ab\tnginx\tUp 2 minutes\t/web\n"
              "short\tredis\tExited (0)\t/a, /b\n"
              "-\t-\t-\t\n"
              "x\ty\tz\t-\n");
    EXPECT_FALSE(result.is_error.has_value());
}

TEST_F(DockerToolFake, ImagesShowTaggedImagesInDecimalMegabytes) {
    engine->script("GET", "/v1.47/images/json",
                   json_reply(R"([{"RepoTags":["app:1","app:latest"],"Size":123456789},)"
                              R"({"RepoTags":["tiny:1"],"Size":999999},)"
                              R"({"RepoTags":["<none>:<none>"],"Size":5000000},)"
                              R"({"RepoTags":[],"Size":5000000},)"
                              R"({"RepoTags":["<none>:<none>","x:y"],"Size":2000000}])"));
    auto result = call("docker_images", util::Json::object());
    EXPECT_EQ(result.content,
              "REPOSITORY:TAG\tSIZE\n"
              "app:1, app:latest\t123MB\n"
              "tiny:1\t0MB\n"
              "<none>:<none>, x:y\t2MB\n");
    EXPECT_FALSE(result.is_error.has_value());
}

// Two kinds of empty result. If the engine has images but all are filtered out, the heading stands
// alone; the "No images found" text appears only when the engine's own list is empty.
TEST_F(DockerToolFake, ImagesWithNothingToShow) {
    engine->script("GET", "/v1.47/images/json", json_reply(R"([{"RepoTags":["<none>:<none>"],"Size":1}])"));
    EXPECT_EQ(call("docker_images", nullptr).content, "REPOSITORY:TAG\tSIZE\n");
    restart_engine();
    engine->script("GET", "/v1.47/images/json", json_reply("[]"));
    auto none = call("docker_images", nullptr);
    EXPECT_EQ(none.content, "No images found");
    EXPECT_FALSE(none.is_error.has_value());
}

TEST_F(DockerToolFake, ListingFailuresCarryTheEngineMessage) {
    engine->script("GET", "/v1.47/containers/json", engine_error(500, "boom"));
    // A successful status with an object where a list belongs, so the failure comes from reading
    // the body.
    engine->script("GET", "/v1.47/images/json", json_reply("{\"not\":\"a list\"}"));
    auto list = call("docker_list", nullptr);
    EXPECT_EQ(list.content, "Failed to list containers: Docker responded with status code 500: boom");
    EXPECT_EQ(list.is_error, true);
    auto images = call("docker_images", nullptr);
    // Only the prefix is compared, and the full text is printed if that fails.
    EXPECT_TRUE(images.content.starts_with("Failed to list images: ")) << images.content;
    EXPECT_EQ(images.is_error, true);
}

// An engine whose listings never end: each call fails once the reply passes its
// limit, holding at most twice the limit meanwhile, where it used to grow until the
// program was killed.
TEST_F(DockerToolFake, ListingsThatNeverEndFailAtTheSizeLimit) {
    // Everything sent is the start of a correct JSON list, so the size limit is what fails and not
    // the parser.
    FakeDockerReply endless = json_reply("[");
    std::string containers;
    while (containers.size() < (std::size_t{64} << 10)) containers += R"({"Id":"c0ffee","Image":"app","Names":["/web"]},)";
    // The last chunk is the one that gets repeated. At a little over 64 KiB each, about 256 of
    // them reach 16 MiB.
    endless.chunks.push_back(containers);
    endless.repeat_last = std::numeric_limits<std::size_t>::max();
    engine->script("GET", "/v1.47/containers/json", endless);
    engine->script("GET", "/v1.47/images/json", endless);
    for (auto [tool, want] : std::initializer_list<std::pair<const char*, const char*>>{
             {"docker_list", "Failed to list containers: the reply is larger than 16 MiB"},
             {"docker_images", "Failed to list images: the reply is larger than 16 MiB"}}) {
        SCOPED_TRACE(tool);
        // Optional, so that measuring can be ended by hand before the checks below, which may
        // allocate memory themselves.
        std::optional<test::AllocationMeter> meter;
        meter.emplace();
        auto result = call(tool, util::Json::object());
        const std::int64_t peak = meter->peak_bytes();
        meter.reset();
        EXPECT_EQ(result.content, want);
        EXPECT_EQ(result.is_error, true);
        // Twice the limit plus 1 MiB of slack for everything else: with a limit of 16 MiB that
        // makes 33 MiB.
        EXPECT_LE(peak, static_cast<std::int64_t>(2 * connection().max_reply_bytes + (std::size_t{1} << 20)));
    }
}

// An engine that sends the head of its listing and then nothing: the idle limit, the
// only limit left to fire, ends the call, so the run goes on (and a stop asked
// meanwhile is acted on) instead of waiting for ever.
TEST_F(DockerToolFake, ListingsThatFallSilentAfterTheirHeadFailAtTheIdleLimit) {
    FakeDockerReply silent = json_reply(R"([{"Id":"c0ffee",)");
    // The fake sends the cut-off text above and then keeps the connection open, so the call sees
    // neither more data nor an end.
    silent.stall_after_chunks = true;
    engine->script("GET", "/v1.47/containers/json", silent);
    engine->script("GET", "/v1.47/images/json", silent);
    DockerConnection quick = connection();
    // The limit is also printed in the error text, so the expected messages below depend on this
    // value.
    quick.reply_idle_timeout = std::chrono::milliseconds(200);
    for (auto [tool, want] : std::initializer_list<std::pair<const char*, const char*>>{
             {"docker_list", "Failed to list containers: Operation timed out: no data received for 200 milliseconds"},
             {"docker_images", "Failed to list images: Operation timed out: no data received for 200 milliseconds"}}) {
        SCOPED_TRACE(tool);
        // The async policy forces a thread of its own. A deferred call would never report ready,
        // and the wait below would count as a failure. Since `quick` is passed, that thread does
        // not read the fixture's engine pointer, which the fallback below replaces.
        auto pending = std::async(std::launch::async, [&, tool = tool] { return call(tool, util::Json::object(), {}, quick); });
        // Only so that a fault fails instead of hanging: ending the fake ends the stall.
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the call was still waiting after a minute";
            // Has to come before the return: the future's destructor waits for the call to finish,
            // and it would hang for as long as the stall lasts.
            restart_engine();
            return;
        }
        auto result = pending.get();
        EXPECT_EQ(result.content, want);
        EXPECT_EQ(result.is_error, true);
    }
}

TEST_F(DockerToolFake, UnknownToolNamesAreRefusedWithoutARequest) {
    // Near misses on purpose: the right prefix with an unknown or empty rest, a capital letter and
    // a trailing space. Names have to match exactly, and the message repeats them unchanged.
    for (std::string name : {"docker_stop", "docker_", "Docker_list", "docker_list "}) {
        SCOPED_TRACE(name);
        auto result = call(name, util::Json::object());
        EXPECT_EQ(result.content, "Unknown docker tool: " + name);
        EXPECT_EQ(result.is_error, true);
    }
    EXPECT_TRUE(engine->requests().empty());
}

TEST(DockerConnectionDefault, UsesDockerHostOnlyForUnixAddresses) {
    test::TempEnv env;
    struct Case {
        std::optional<std::string> docker_host;
        std::string socket;
    };
    for (const auto& c : std::initializer_list<Case>{
             {std::nullopt, "/var/run/docker.sock"},
             {"unix:///run/user/1000/podman.sock", "/run/user/1000/podman.sock"},
             {"tcp://127.0.0.1:2375", "/var/run/docker.sock"},
             {"unix://", "/var/run/docker.sock"},
             {"npipe:////./pipe/docker_engine", "/var/run/docker.sock"},
         }) {
        SCOPED_TRACE(c.docker_host.value_or("(unset)"));
        env.set_env("DOCKER_HOST", c.docker_host);
        auto connection = default_docker_connection();
        EXPECT_EQ(connection.socket_path, c.socket);
        // The two limits are the same wherever the socket path came from.
        EXPECT_EQ(connection.reply_timeout, std::chrono::seconds(120));
        EXPECT_EQ(connection.pull_timeout, std::chrono::seconds(120));
    }
}

}  // namespace
}  // namespace nokrem::tools
