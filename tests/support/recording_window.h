#pragma once
// A headless window for command tests: records every emitted event in order and
// answers pickers from a queue of prepared answers (cancelled when the queue is
// empty). Any thread may call any member.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/window_port.h"
#include "util/json.h"

namespace nokrem::test {

struct EmittedEvent {
    std::string name;
    util::OrderedJson payload;  // as handed over, keys in the order written
    bool replaceable = false;   // handed over through emit_replaceable
};

struct PickRequest {
    bool pick_dir = false;
    bool filter_images = false;
};

class RecordingWindow final : public commands::WindowPort {
public:
    void emit(const std::string& event, const util::OrderedJson& payload) override;
    void emit_replaceable(const std::string& event, const util::OrderedJson& payload) override;
    std::optional<std::string> pick_path(bool pick_dir, bool filter_images) override;

    // The next picker answers with this path (nullopt: the user cancels).
    void queue_pick(std::optional<std::string> answer);

    std::vector<EmittedEvent> events() const;
    // The payloads of the events of that name, in order (as generic values, for
    // comparisons that ignore key order).
    std::vector<util::Json> payloads(const std::string& name) const;
    std::vector<PickRequest> picks() const;

private:
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
    std::deque<std::optional<std::string>> answers_;
    std::vector<PickRequest> picks_;
};

}  // namespace nokrem::test
