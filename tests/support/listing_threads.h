#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/glob_walk.h"

namespace nokrem::test {

// Threads that list folders ahead of a walk, as grep's search threads do between
// files, so that a walk given `prefetch()` can be held to the plain one. They end
// when this ends.
class ListingThreads {
public:
    explicit ListingThreads(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                std::unique_lock lock(mutex_);
                while (!done_) {
                    if (prefetch_.has_work()) {
                        lock.unlock();
                        prefetch_.list_one();
                        lock.lock();
                        continue;
                    }
                    wake_.wait(lock, [this] { return done_ || prefetch_.has_work(); });
                }
            });
        }
    }

    ~ListingThreads() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }

    ListingThreads(const ListingThreads&) = delete;
    ListingThreads& operator=(const ListingThreads&) = delete;

    tools::glob::FolderPrefetch* prefetch() { return &prefetch_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    tools::glob::FolderPrefetch prefetch_{[this] {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }};
    std::vector<std::thread> threads_;
};

}  // namespace nokrem::test
