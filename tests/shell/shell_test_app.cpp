// The real window and bridge with a scripted command handler, so the shell can be
// tested on its own: "echo" resolves with its arguments, "fail" rejects as a command
// body does, "burst" emits `count` events from a worker thread and then replies,
// "pick" asks the window's picker from a worker thread, "hold" keeps its call open
// until "release" with the same name emits an event to it and answers it, "relay"
// emits each of `events` from a worker thread and then answers with `value`.
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "shell/main_window.h"

using nokrem::commands::Reply;
using nokrem::commands::WindowPort;
using nokrem::util::Json;

int main(int argc, char** argv) {
    auto data = std::filesystem::temp_directory_path() / "nokrem-shell-test";
    auto options = nokrem::shell::shell_options_from(argc, argv, data);
    struct Held {
        std::shared_ptr<WindowPort> window;
        Reply reply;
    };
    std::map<std::string, Held> held;  // main thread only
    auto handler = [&held](const std::shared_ptr<WindowPort>& window, const std::string& name, const Json& args,
                           Reply reply) {
        if (name == "hold") {
            held[args.value("name", "")] = Held{window, reply};
        } else if (name == "release") {
            auto call = held.extract(args.value("name", ""));
            if (call) {
                call.mapped().window->emit("agent-event", Json{{"released", args.value("name", "")}});
                call.mapped().reply(true, args.value("value", Json()));
            }
            reply(true, static_cast<bool>(call));
        } else if (name == "echo") {
            reply(true, args);
        } else if (name == "fail") {
            reply(false, Json{{"message", "boom"}});
        } else if (name == "burst") {
            int count = args.value("count", 0);
            std::thread([window, reply, count] {
                for (int i = 0; i < count; ++i) window->emit("agent-event", Json{{"type", "text"}, {"n", i}});
                reply(true, "done");
            }).detach();
        } else if (name == "relay") {
            std::thread([window, reply, args] {
                for (const auto& event : args.value("events", Json::array())) window->emit("agent-event", event);
                reply(true, args.value("value", Json()));
            }).detach();
        } else if (name == "pick") {
            bool dir = args.value("pickDir", false);
            bool images = args.value("filterImages", false);
            std::thread([window, reply, dir, images] {
                auto path = window->pick_path(dir, images);
                reply(true, path ? nokrem::util::OrderedJson(*path) : nokrem::util::OrderedJson(nullptr));
            }).detach();
        } else {
            return false;
        }
        return true;
    };
    if (auto failed = nokrem::shell::run_main_window(options, handler, {})) {
        std::fprintf(stderr, "error while running the application: %s\n", failed->c_str());
        return 1;
    }
    return 0;
}
