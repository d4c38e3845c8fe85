#include "commands/runner.h"

#include <system_error>
#include <thread>

namespace nokrem::commands {

void TaskHandle::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return finished_; });
}

bool TaskHandle::finished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

void TaskHandle::mark_finished() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}

std::expected<std::shared_ptr<TaskHandle>, std::string> TaskRunner::spawn(std::function<void()> body) {
    auto handle = std::make_shared<TaskHandle>();
    {
        std::lock_guard lock(mutex_);
        ++live_;
    }
    try {
        std::thread([this, handle, body = std::move(body)]() mutable {
            {
                // The body and everything it captured are gone before the task
                // counts as ended, so a waiter sees their effects complete.
                auto local = std::move(body);
                local();
            }
            handle->mark_finished();
            std::lock_guard lock(mutex_);
            if (--live_ == 0) idle_.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::lock_guard lock(mutex_);
        if (--live_ == 0) idle_.notify_all();
        return std::unexpected(std::string(e.what()));
    }
    return handle;
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return live_ == 0; });
}

std::size_t TaskRunner::live() {
    std::lock_guard lock(mutex_);
    return live_;
}

TaskRunner& task_runner() {
    // Never destroyed: detached threads may still be leaving when the program exits.
    static auto* runner = new TaskRunner();
    return *runner;
}

}  // namespace nokrem::commands
