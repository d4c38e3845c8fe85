#pragma once
// What the command surface needs of the window. The desktop shell implements it
// with GTK and WebKit; tests implement it headless.

#include <functional>
#include <optional>
#include <string>

#include "util/json.h"

namespace nokrem::commands {

class WindowPort {
public:
    virtual ~WindowPort() = default;

    // Sends a window event ("agent-event", "chat-stream", "chat-event") to the page
    // load whose call was handed this window; a page loaded since never sees it.
    // Any thread. Events and replies reach the page in the order they were handed over.
    // Payloads are records, written with their keys in declared order.
    virtual void emit(const std::string& event, const util::OrderedJson& payload) = 0;

    // Like emit(), for an event that carries the whole state so far (a text event
    // holds the reply so far): while it still waits to reach the page, a later one of
    // the same name handed over right behind it takes its place.
    virtual void emit_replaceable(const std::string& event, const util::OrderedJson& payload) { emit(event, payload); }

    // Shows the native picker (a folder, or a file with the "Images" filter when
    // filter_images) and blocks the calling worker thread until the user answers.
    // nullopt when the user cancelled. Never called on the main thread.
    virtual std::optional<std::string> pick_path(bool pick_dir, bool filter_images) = 0;
};

// One-shot reply of an invocation: resolve (ok) or reject with a JSON value
// (records keep their declared key order). Any thread; called exactly once.
using Reply = std::function<void(bool ok, util::OrderedJson value)>;

}  // namespace nokrem::commands
