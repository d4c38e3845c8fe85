// The fake provider as a program, for tests that drive the real window:
//   nokrem_fake_provider_server SCRIPT.json [--record REQUESTS.jsonl]
// prints "PORT=<port>" on one line, serves the script's replies, and, with --record,
// appends each request it received as one JSON line. Ends on SIGINT or SIGTERM.

#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <mutex>

#include "support/fake_provider.h"

int main(int argc, char** argv) {
    using namespace nokrem;
    if (argc < 2) {
        std::cerr << "usage: nokrem_fake_provider_server SCRIPT.json [--record FILE]\n";
        return 2;
    }
    std::string record_path;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--record") record_path = argv[i + 1];

    std::ifstream file(argv[1]);
    std::stringstream text;
    text << file.rdbuf();
    auto json = util::parse(text.str());
    if (!json) {
        std::cerr << "script is not JSON: " << json.error().message << "\n";
        return 2;
    }
    std::string error;
    auto script = test::parse_script(*json, &error);
    if (!script) {
        std::cerr << "bad script: " << error << "\n";
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    test::FakeProvider fake;
    for (auto& reply : script->replies) fake.enqueue(std::move(reply));
    for (auto& [path, reply] : script->routes) fake.route(path, std::move(reply));
    std::cout << "PORT=" << fake.port() << std::endl;

    std::mutex record_mutex;
    if (!record_path.empty()) {
        fake.set_request_observer([&](const test::RecordedRequest& r) {
            util::OrderedJson headers = util::OrderedJson::array();
            for (const auto& [name, value] : r.headers) headers.push_back({name, value});
            std::lock_guard lock(record_mutex);
            std::ofstream out(record_path, std::ios::app);
            out << util::dump(util::OrderedJson{{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}})
                << std::endl;
        });
    }
    int received = 0;
    sigwait(&signals, &received);
    fake.release_stalls();
    return 0;
}
