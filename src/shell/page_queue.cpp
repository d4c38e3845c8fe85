#include "shell/page_queue.h"

namespace nokrem::shell {

bool PageQueue::may_go(const Entry& next) const { return in_flight_ == 0 || in_flight_ + next.script.size() <= limit_; }

bool PageQueue::push(std::string script, std::string replace_key) {
    std::lock_guard lock(mutex_);
    // Only the newest waiting script may be replaced: anything queued after it, a
    // reply or another event, must still find the page in the state it left.
    if (!replace_key.empty() && !queue_.empty() && queue_.back().replace_key == replace_key)
        queue_.back().script = std::move(script);
    else
        queue_.push_back({std::move(script), std::move(replace_key)});
    if (take_due_ || !may_go(queue_.front())) return false;
    take_due_ = true;
    return true;
}

std::vector<std::string> PageQueue::take() {
    std::lock_guard lock(mutex_);
    take_due_ = false;
    std::vector<std::string> out;
    while (!queue_.empty() && may_go(queue_.front())) {
        in_flight_ += queue_.front().script.size();
        out.push_back(std::move(queue_.front().script));
        queue_.pop_front();
    }
    return out;
}

bool PageQueue::finished(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    in_flight_ = bytes < in_flight_ ? in_flight_ - bytes : 0;
    return !queue_.empty() && may_go(queue_.front());
}

}  // namespace nokrem::shell
