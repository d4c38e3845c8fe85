#pragma once
// The threads of one grep search. The system may refuse a thread (its limit on a
// user's processes and threads), and the work on any thread may throw (memory
// running out); neither may hang the search or end the program. A thread that cannot
// be started is simply not there: the work is shared by those that are, the calling
// thread at least. The first exception a thread lets escape stops the others and is
// thrown again to the thread that joins them.

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nokrem::tools::grep {

class WorkerPool {
public:
    // Starts up to `wanted` threads, each running `work` once. `cancel` must make
    // every `work` return soon, and must not throw: it is called when a thread fails
    // and when the pool is dropped before join(). `before_start`, when set, is called
    // on this thread before each start; what it throws stands for a refused thread.
    WorkerPool(std::size_t wanted, std::function<void()> work, std::function<void()> cancel,
               const std::function<void()>& before_start = {});
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Cancels and joins the threads not joined yet.
    ~WorkerPool();

    // The threads that did start.
    std::size_t size() const { return threads_.size(); }

    // Waits for every thread, then throws the first exception one of them let escape.
    void join();

private:
    void run();

    std::function<void()> work_;
    std::function<void()> cancel_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::exception_ptr failure_;
};

}  // namespace nokrem::tools::grep
