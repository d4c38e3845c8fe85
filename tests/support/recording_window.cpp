/*
 * Stands in for the program's window by storing what commands send to it and handing back prepared
 * picker answers. Both emit methods append to one list, so events keep their order across the two
 * kinds. The getters return copies taken under the same mutex, so a test can inspect a snapshot
 * while other threads go on emitting.
 */
#include "support/recording_window.h"

namespace nokrem::test {

void RecordingWindow::emit(const std::string& event, const util::OrderedJson& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload, false});
}

void RecordingWindow::emit_replaceable(const std::string& event, const util::OrderedJson& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload, true});
}

std::optional<std::string> RecordingWindow::pick_path(bool pick_dir, bool filter_images) {
    std::lock_guard lock(mutex_);
    // Recorded before the queue is looked at, so a cancelled picker shows up in picks() too.
    picks_.push_back({pick_dir, filter_images});
    // An empty queue and a queued nullopt both read as a cancel, but only the second uses up an
    // entry.
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void RecordingWindow::queue_pick(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::vector<EmittedEvent> RecordingWindow::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<util::Json> RecordingWindow::payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<util::Json> out;
    for (const auto& event : events_)
        if (event.name == name) out.push_back(util::Json(event.payload));
    return out;
}

std::vector<PickRequest> RecordingWindow::picks() const {
    std::lock_guard lock(mutex_);
    return picks_;
}

}  // namespace nokrem::test
