#pragma once
// Threads of the asynchronous commands and of the event forwarders. Each task gets
// a thread of its own (never a fixed pool: a producer blocked on a full channel must
// not starve its forwarder) and runs detached; the runner only counts them, so tests
// can wait until every task started so far has ended. Any thread may call any member.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nokrem::commands {

// Tells when one task has ended.
class TaskHandle {
public:
    void wait();
    bool finished();
    void mark_finished();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};

class TaskRunner {
public:
    // Starts `body` on a new detached thread. The error is the system's refusal
    // to create a thread.
    std::expected<std::shared_ptr<TaskHandle>, std::string> spawn(std::function<void()> body);

    // Waits until no task of this runner is running.
    void wait_idle();
    std::size_t live();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t live_ = 0;
};

// The runner of the whole process, used by the dispatcher and the commands.
TaskRunner& task_runner();

}  // namespace nokrem::commands
