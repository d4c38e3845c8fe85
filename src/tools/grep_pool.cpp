#include "tools/grep_pool.h"

#include <new>
#include <system_error>
#include <utility>

namespace nokrem::tools::grep {

WorkerPool::WorkerPool(std::size_t wanted, std::function<void()> work, std::function<void()> cancel,
                       const std::function<void()>& before_start)
    : work_(std::move(work)), cancel_(std::move(cancel)) {
    threads_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            if (before_start) before_start();
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had now; those started share the work
        } catch (const std::bad_alloc&) {
            break;
        } catch (...) {
            // Nothing may be left running behind an exception that leaves the constructor.
            cancel_();
            for (auto& thread : threads_) thread.join();
            throw;
        }
    }
}

WorkerPool::~WorkerPool() {
    bool running = false;
    for (const auto& thread : threads_) running = running || thread.joinable();
    if (!running) return;
    cancel_();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void WorkerPool::run() {
    try {
        work_();
    } catch (...) {
        // Carried to the joining thread, which fails the search with it.
        {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
        cancel_();
    }
}

void WorkerPool::join() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace nokrem::tools::grep
