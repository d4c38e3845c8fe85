#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/channel.h"

using nokrem::util::Channel;

TEST(Channel, BlockedSenderLosesNoMessageAndOrderIsKept) {
    Channel<int> channel(2);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(channel.send(i));
        channel.close();
    });
    std::vector<int> got;
    while (auto v = channel.recv()) got.push_back(*v);
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, ClosingWakesABlockedSenderWhichThenFails) {
    Channel<int> channel(1);
    ASSERT_TRUE(channel.send(1));
    std::thread closer([&] { channel.close(); });
    EXPECT_FALSE(channel.send(2));  // full until closed, then refused
    closer.join();
    EXPECT_EQ(channel.recv(), 1);   // what was queued is still drained
    EXPECT_EQ(channel.recv(), std::nullopt);
}

TEST(Channel, RecvAllTakesEveryQueuedMessageInOrderAndFreesTheSlots) {
    Channel<int> channel(3);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(channel.send(i));
    EXPECT_EQ(channel.recv_all(), (std::deque<int>{1, 2, 3}));
    // All three slots are free again: a full channel would block here.
    for (int i = 4; i <= 6; ++i) ASSERT_TRUE(channel.send(i));
    channel.close();
    EXPECT_EQ(channel.recv_all(), (std::deque<int>{4, 5, 6}));
    EXPECT_TRUE(channel.recv_all().empty());  // closed and drained
}

// A rule that lets an even number give way to the next even number sent after it.
bool even_supersedes_even(const int& queued, const int& next) { return queued % 2 == 0 && next % 2 == 0; }

TEST(Channel, ASupersededMessageGivesWayAtTheBackOnlyAndNeverWaitsForASlot) {
    Channel<int> channel(3, even_supersedes_even);
    ASSERT_TRUE(channel.send(2));
    ASSERT_TRUE(channel.send(3));
    ASSERT_TRUE(channel.send(4));  // 2 is no longer the newest: it stays
    ASSERT_TRUE(channel.send(6));  // full, but 6 takes the place of 4 at once
    ASSERT_TRUE(channel.send(8));
    EXPECT_EQ(channel.recv_all(), (std::deque<int>{2, 3, 8}));

    ASSERT_TRUE(channel.send(10));
    channel.close();
    EXPECT_FALSE(channel.send(12));  // closed: nothing is replaced either
    EXPECT_EQ(channel.recv(), 10);
}

TEST(Channel, WaitUntilIdleReturnsOnlyOnceTheReceiverHasHandledEverythingSent) {
    Channel<int> channel(100);
    std::atomic<int> handled = 0;
    std::thread receiver([&] {
        for (auto batch = channel.recv_all(); !batch.empty(); batch = channel.recv_all())
            for (int value : batch) handled += value;
    });
    for (int round = 1; round <= 50; ++round) {
        for (int i = 0; i < round; ++i) ASSERT_TRUE(channel.send(1));
        channel.wait_until_idle();
        ASSERT_EQ(handled.load(), round * (round + 1) / 2);  // every message of this round, not only taken
    }
    channel.close();
    receiver.join();
    channel.wait_until_idle();  // closed: nothing to wait for, no receiver needed
}
