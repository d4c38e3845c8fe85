// The Docker tools against a real Docker-compatible engine. Under ctest the
// docker_engine fixture starts one (tests/support/docker-engine) and hands over its
// address, test image and folder in a file; run by hand, DOCKER_HOST and TEST_IMAGE
// say.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "support/temp_env.h"
#include "tools/docker.h"
#include "util/json.h"
#include "util/text.h"
#include "util/uuid.h"

namespace nokrem::tools {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// KEY=VALUE lines of the fixture's hand-over file.
std::map<std::string, std::string> read_hand_over(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The last `count` lines of a file, those holding `needle` only when one is given.
std::string last_lines(const std::string& path, std::size_t count, const std::string& needle = "") {
    std::vector<std::string> kept;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (needle.empty() || line.find(needle) != std::string::npos) kept.push_back(line);
    std::string out;
    for (std::size_t i = kept.size() > count ? kept.size() - count : 0; i < kept.size(); ++i) out += "    " + kept[i] + "\n";
    return out;
}

// A tool call runs far below this even on a busy machine; past it the engine is
// taken to be stuck (a followed log stream that never ends), and the test fails
// with the engine's own account instead of running into ctest's time-out. Above
// the engine client's 120 s head limit, so that limit, where it applies, fires first.
constexpr auto CALL_BOUND = std::chrono::seconds(150);
// How long a stuck call is given to end once its containers are removed.
constexpr auto UNSTICK_BOUND = std::chrono::seconds(60);

class DockerToolEngine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host = env_or_empty("DOCKER_HOST");
        std::string image = env_or_empty("TEST_IMAGE");
        if (std::string hand_over = env_or_empty("NOKREM_DOCKER_ENGINE_ENV"); !hand_over.empty()) {
            auto values = read_hand_over(hand_over);
            if (!values.contains("DOCKER_HOST") || !values.contains("TEST_IMAGE"))
                FAIL() << "the docker_engine fixture started no engine (" << hand_over
                       << " names none): the output of the test docker_engine_start says why";
            host = values["DOCKER_HOST"];
            image = values["TEST_IMAGE"];
            engine_dir_ = values["NOKREM_ENGINE_DIR"];
        } else if (host.empty() || image.empty()) {
            if (env_or_empty("NOKREM_SKIP_DOCKER") == "1") GTEST_SKIP() << "NOKREM_SKIP_DOCKER=1";
            FAIL() << "DOCKER_HOST and TEST_IMAGE are not set: run these tests through ctest, which starts an "
                      "engine, or start one with `tests/support/docker-engine start FILE` and export what it "
                      "writes to FILE, or set NOKREM_SKIP_DOCKER=1 to skip the real-engine tests";
        }
        ASSERT_TRUE(host.starts_with("unix://")) << "DOCKER_HOST must be a unix:// address: " << host;
        socket_ = host.substr(7);
        image_ = image;
        env_ = std::make_unique<test::TempEnv>();
        // The tools find the engine the way the program does.
        env_->set_env("DOCKER_HOST", host);
    }

    // The tool call, on a thread of its own so that a stuck engine fails the test
    // within CALL_BOUND, with the engine's state in the message.
    messages::ToolResult call(const std::string& name, util::Json input, messages::ToolContext ctx = {}) {
        messages::ToolUseBlock block{"toolu_engine", name, std::move(input), std::nullopt};
        if (stuck_) {
            ADD_FAILURE() << name << " not called: an earlier call of this test never returned";
            return messages::ToolResult::error(block.id, "(not called)");
        }
        std::packaged_task<messages::ToolResult()> task([block, ctx] { return execute_docker_tool(block, ctx); });
        auto result = task.get_future();
        std::thread worker(std::move(task));
        if (result.wait_for(CALL_BOUND) == std::future_status::ready) {
            worker.join();
            return result.get();
        }
        const std::string state = engine_state();
        // Removing the call's containers ends their log streams and waits.
        for (const auto& container : own_containers().value_or(std::vector<util::Json>{}))
            (void)quiet_request("DELETE", "/containers/" + container.value("Id", "") + "?force=true");
        const bool ended = result.wait_for(UNSTICK_BOUND) == std::future_status::ready;
        if (ended) {
            worker.join();
        } else {
            worker.detach();
            stuck_ = true;
        }
        ADD_FAILURE() << name << " did not return within " << CALL_BOUND.count() << " s"
                      << (ended ? " (it ended once its containers were removed)" : " (nor once its containers were removed)")
                      << "; the engine then said:\n"
                      << state;
        return messages::ToolResult::error(block.id, "(no result)");
    }

    messages::ToolResult run(const std::string& command, util::Json extra = util::Json::object(),
                             messages::ToolContext ctx = {}) {
        extra["command"] = command;
        extra["image"] = image_;
        return call("docker_run", std::move(extra), std::move(ctx));
    }

    // A direct request to the engine, for setting up and checking behind the tool's back.
    net::Response engine(const std::string& method, const std::string& path_and_query,
                         std::optional<std::string> body = std::nullopt) {
        net::Request request;
        request.method = method;
        request.url = "http://localhost/v1.47" + path_and_query;
        request.unix_socket = socket_;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = std::move(body);
        request.timeout = std::chrono::seconds(60);
        auto reply = net::send(request);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
        return reply ? *reply : net::Response{};
    }

    // A request that never fails the test: for looking at the engine when it may not answer.
    std::expected<net::Response, net::HttpError> quiet_request(const std::string& method, const std::string& path) {
        net::Request request;
        request.method = method;
        request.url = "http://localhost/v1.47" + path;
        request.unix_socket = socket_;
        request.timeout = std::chrono::seconds(20);
        return net::send(request);
    }

    // The containers of this test, as the engine lists them: those that mount one of
    // its folders (every run mounts the skills folder of the test's own data folder).
    std::expected<std::vector<util::Json>, std::string> own_containers() {
        auto list = quiet_request("GET", "/containers/json?all=true");
        if (!list) return std::unexpected(list.error().message);
        auto parsed = util::parse(list->body);
        if (!parsed || !parsed->is_array()) return std::unexpected("no container list: " + list->body);
        std::vector<util::Json> own;
        for (const auto& container : *parsed) {
            const auto mounts = container.value("Mounts", util::Json::array());
            if (std::any_of(mounts.begin(), mounts.end(), [&](const util::Json& mount) {
                    return mount.value("Source", "").starts_with(env_->root().string());
                }))
                own.push_back(container);
        }
        return own;
    }

    // What the engine says about itself and this test's containers (with each one's
    // events), for a failure message.
    std::string engine_state() {
        std::string out;
        auto ping = quiet_request("GET", "/_ping");
        out += "  ping: " + (ping ? std::to_string(ping->status) + " " + ping->body : ping.error().message) + "\n";
        auto own = own_containers();
        if (!own) out += "  " + own.error() + "\n";
        for (const auto& container : own.value_or(std::vector<util::Json>{})) {
            const std::string id = container.value("Id", "");
            out += "  container " + id.substr(0, 12) + " " + container.value("State", "?") + " (" +
                   container.value("Status", "?") + ")\n";
            if (engine_dir_.empty()) continue;
            std::istringstream events(last_lines(engine_dir_ + "/tmp/events/events.log", 10, id));
            for (std::string line; std::getline(events, line);) {
                auto event = util::parse(line);
                if (event && event->is_object())
                    out += "    " + event->value("Status", "?") + " at " + event->value("Time", "?") + "\n";
            }
        }
        if (!engine_dir_.empty()) {
            pid_t pid = 0;
            std::ifstream(engine_dir_ + "/service.pid") >> pid;
            out += std::string("  service ") + (pid > 0 && ::kill(pid, 0) == 0 ? "running" : "gone") +
                   "; its log ends:\n" + last_lines(engine_dir_ + "/service.log", 10);
        }
        return out;
    }

    std::string socket_;
    std::string image_;
    std::string engine_dir_;  // known under ctest only
    std::unique_ptr<test::TempEnv> env_;
    bool stuck_ = false;
};

TEST_F(DockerToolEngine, ImagesListTheTestImage) {
    auto result = call("docker_images", util::Json::object());
    EXPECT_FALSE(result.is_error.has_value()) << result.content;
    EXPECT_TRUE(result.content.starts_with("REPOSITORY:TAG\tSIZE\n")) << result.content;
    EXPECT_NE(result.content.find("\n" + image_ + "\t"), std::string::npos) << result.content;
}

TEST_F(DockerToolEngine, ListShowsAStoppedContainerOnlyWhenAllIsTrue) {
    std::string name = "nokrem-list-" + util::new_uuid_v4().substr(0, 8);
    auto created = engine("POST", "/containers/create?name=" + name,
                          util::dump(util::Json{{"Cmd", {"true"}}, {"Image", image_}}));
    ASSERT_EQ(created.status, 201) << created.body;

    auto all = call("docker_list", {{"all", true}});
    auto running = call("docker_list", util::Json::object());
    engine("DELETE", "/containers/" + name + "?force=true");

    EXPECT_FALSE(all.is_error.has_value()) << all.content;
    EXPECT_TRUE(all.content.starts_with("CONTAINER ID\tIMAGE\tSTATUS\tNAMES\n")) << all.content;
    EXPECT_NE(all.content.find("\t" + image_ + "\tCreated\t/" + name + "\n"), std::string::npos) << all.content;
    EXPECT_FALSE(running.is_error.has_value()) << running.content;
    EXPECT_EQ(running.content.find(name), std::string::npos) << running.content;
}

TEST_F(DockerToolEngine, RunMixesStandardOutputAndErrorAndRemovesTheContainer) {
    std::string marker = "marker-" + util::new_uuid_v4().substr(0, 8);
    // The engine under test (Podman) can end a followed log stream before its last
    // lines when the container exits while they are read; a short pause after the
    // output lets the stream drain first. What is checked is our reading of it.
    auto result = run("echo out; echo err >&2; echo " + marker + "; sleep 1");
    EXPECT_FALSE(result.is_error.has_value()) << result.content;
    ASSERT_TRUE(result.content.starts_with("Exit code: 0\n\n")) << result.content;
    auto lines = lines_of(result.content.substr(14));
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
              (std::multiset<std::string>{"out", "err", marker}));

    auto containers = util::parse(engine("GET", "/containers/json?all=true").body);
    ASSERT_TRUE(containers);
    for (const auto& container : *containers)
        EXPECT_EQ(container.dump().find(marker), std::string::npos) << "left behind: " << container.dump();
}

TEST_F(DockerToolEngine, RunReportsANonZeroExitAsAnError) {
    struct Case {
        std::string command;
        std::string want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"exit 3", "Exit code: 3\n\n(no output)"},
             {"echo broken >&2; exit 7", "Exit code: 7\n\nbroken"},
             {"true", "Exit code: 0\n\n(no output)"},
             {"echo", "Exit code: 0\n\n"},
         }) {
        SCOPED_TRACE(c.command);
        auto result = run(c.command);
        EXPECT_EQ(result.content, c.want);
        EXPECT_EQ(result.is_error, c.want.starts_with("Exit code: 0") ? std::nullopt : std::optional<bool>(true));
    }
}

TEST_F(DockerToolEngine, RunSeesTheProjectFolderAndTheReadOnlySkills) {
    auto project = env_->root() / "project";
    test::write_file(project / "hello.txt", "hello from the host\n");
    messages::ToolContext ctx;
    ctx.project_path = project.string();
    // The pause after the output, as above.
    auto result = run(
        "cat hello.txt; ls /skills; touch /skills/new 2>/dev/null && echo writable || echo read-only; "
        "echo made > /workspace/made.txt; sleep 1",
        util::Json::object(), ctx);
    EXPECT_EQ(result.content, "Exit code: 0\n\nhello from the host\ndocx\npdf\npptx\nxlsx\nread-only");
    EXPECT_EQ(test::read_file(project / "made.txt"), "made\n");
}

TEST_F(DockerToolEngine, RunStartsInTheWorkingDirectory) {
    auto project = env_->root() / "project";
    std::filesystem::create_directories(project);
    messages::ToolContext ctx;
    ctx.project_path = project.string();
    EXPECT_EQ(run("pwd", util::Json::object(), ctx).content, "Exit code: 0\n\n/workspace");
    EXPECT_EQ(run("pwd", {{"workdir", "/tmp"}}, ctx).content, "Exit code: 0\n\n/tmp");
    EXPECT_EQ(run("pwd", {{"workdir", "/work/deep"}}).content, "Exit code: 0\n\n/work/deep");
}

TEST_F(DockerToolEngine, RunCutsLongOutputAtTheBudget) {
    // The pause after the output, as above.
    auto result = run("i=0; while [ $i -lt 3001 ]; do printf aaaaaaaaaa; i=$((i+1)); done; sleep 1");
    EXPECT_EQ(result.content, "Exit code: 0\n\n" + std::string(30000, 'a') +
                                  "\n\n[Output truncated at 30000 chars \u2014 total was 30010 chars]");
}

TEST_F(DockerToolEngine, RunWithAnImageThatCannotBePulledMakesNoContainer) {
    std::string image = "localhost:1/nokrem-missing-" + util::new_uuid_v4().substr(0, 8) + ":1";
    auto result = call("docker_run", {{"command", "true"}, {"image", image}});
    EXPECT_EQ(result.is_error, true);
    EXPECT_TRUE(result.content.starts_with("Failed to pull image: ")) << result.content;
    EXPECT_FALSE(result.content.starts_with("Failed to pull image: Failed to pull image")) << result.content;
}

}  // namespace
}  // namespace nokrem::tools
