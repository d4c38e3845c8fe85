#include "tools/grep_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

namespace nokrem::tools::grep {
namespace {

// Work that waits until the pool cancels it, with a generous bound so that a pool
// that never cancels fails the test instead of hanging it.
struct WaitForCancel {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    std::atomic<int> cancelled_in_time{0};

    void wait() {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::seconds(60), [&] { return cancelled; })) ++cancelled_in_time;
    }
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
};

// Whatever the system refuses, the threads that did start run the work, and a start
// failing for any other reason leaves nothing running behind the constructor.
TEST(WorkerPool, RunsOnTheThreadsTheSystemStarts) {
    for (std::size_t given : {0, 2, 5}) {
        SCOPED_TRACE(given);
        std::atomic<std::size_t> runs{0};
        std::size_t started = 0;
        WorkerPool pool(
            5, [&] { ++runs; }, [] {},
            [&] {
                if (started == given) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
                ++started;
            });
        EXPECT_EQ(pool.size(), given);
        pool.join();
        EXPECT_EQ(runs.load(), given);
    }

    WaitForCancel waiting;
    std::size_t started = 0;
    auto start_then_fail = [&] {
        if (started == 2) throw std::logic_error("not a refusal");
        ++started;
    };
    EXPECT_THROW(WorkerPool(4, [&] { waiting.wait(); }, [&] { waiting.cancel(); }, start_then_fail), std::logic_error);
    EXPECT_EQ(waiting.cancelled_in_time.load(), 2);
}

// An exception on one thread cancels the others and is thrown by join, after every
// thread has returned.
TEST(WorkerPool, AThreadsExceptionCancelsTheOthersAndIsThrownByJoin) {
    WaitForCancel waiting;
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
    WorkerPool pool(
        4,
        [&] {
            if (calls++ == 0) throw std::runtime_error("out of memory");
            waiting.wait();
            ++returned;
        },
        [&] { waiting.cancel(); });
    try {
        pool.join();
        ADD_FAILURE() << "join returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "out of memory");
    }
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(waiting.cancelled_in_time.load(), 3);
}

// A pool left behind by an exception on the calling thread cancels and joins.
TEST(WorkerPool, DroppedUnjoinedCancelsAndWaitsForItsThreads) {
    WaitForCancel waiting;
    std::atomic<int> returned{0};
    {
        WorkerPool pool(3, [&] {
            waiting.wait();
            ++returned;
        }, [&] { waiting.cancel(); });
    }
    EXPECT_EQ(returned.load(), 3);
    EXPECT_EQ(waiting.cancelled_in_time.load(), 3);
}

}  // namespace
}  // namespace nokrem::tools::grep
