#include "mcp/rw_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace nokrem::mcp {
namespace {

TEST(RwLock, SharesBetweenReadersButHoldsBackNewOnesWhileAWriterWaits) {
    RwLock lock;
    lock.lock_shared();
    ASSERT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();

    std::thread writer([&] {
        lock.lock();
        lock.unlock();
    });
    // As soon as the writer queues, a newcomer is refused. A reader-preferring lock
    // never refuses one, so the guard below only ends a broken run.
    bool refused = false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!refused && std::chrono::steady_clock::now() < guard) {
        if (lock.try_lock_shared()) {
            lock.unlock_shared();
            std::this_thread::yield();
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

}  // namespace
}  // namespace nokrem::mcp
