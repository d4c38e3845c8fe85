#include "shell/page_queue.h"

namespace nokrem::shell {
namespace {

// The main loop's timers count in milliseconds: a shorter wait is not worth a hold.
constexpr auto SHORTEST_HOLD = std::chrono::milliseconds(1);

}  // namespace

bool PageQueue::may_go(const Entry& entry) const {
    return in_flight_ == 0 || in_flight_ + entry.scripts[entry.next].size() <= limit_;
}

bool PageQueue::push(std::vector<std::string> scripts, std::string replace_key) {
    if (scripts.empty()) return false;
    std::size_t bytes = 0;
    for (const auto& script : scripts) bytes += script.size();
    std::lock_guard lock(mutex_);
    // Only the newest waiting message may be replaced, and only while none of it has
    // gone: anything queued after it, a reply or another event, must still find the
    // page in the state it left.
    if (!replace_key.empty() && !queue_.empty() && queue_.back().replace_key == replace_key && queue_.back().next == 0)
        queue_.back() = {std::move(scripts), std::move(replace_key), 0, bytes};
    else
        queue_.push_back({std::move(scripts), std::move(replace_key), 0, bytes});
    if (take_due_ || !may_go(queue_.front())) return false;
    take_due_ = true;
    return true;
}

std::vector<std::string> PageQueue::take(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    take_due_ = false;
    held_until_.reset();
    std::vector<std::string> out;
    while (!queue_.empty() && may_go(queue_.front())) {
        Entry& entry = queue_.front();
        if (!entry.replace_key.empty() && entry.next == 0) {
            // Only a text with nothing behind it waits: it may still give way to a
            // newer one, and it never holds up a reply or another event.
            if (queue_.size() == 1 && entry.replace_key == paced_key_ && paced_until_ - now >= SHORTEST_HOLD) {
                held_until_ = paced_until_;
                break;
            }
            paced_key_ = entry.replace_key;
            paced_until_ = now + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(entry.bytes) / text_rate_));
        }
        std::string& script = entry.scripts[entry.next++];
        in_flight_ += script.size();
        out.push_back(std::move(script));
        if (entry.next == entry.scripts.size()) queue_.pop_front();
    }
    return out;
}

std::optional<PageQueue::Clock::time_point> PageQueue::held_until() {
    std::lock_guard lock(mutex_);
    return held_until_;
}

bool PageQueue::finished(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_ = bytes < in_flight_ ? in_flight_ - bytes : 0;
    return !queue_.empty() && may_go(queue_.front());
}

}  // namespace nokrem::shell
