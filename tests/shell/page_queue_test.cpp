#include "shell/page_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nokrem::shell {
namespace {

using Scripts = std::vector<std::string>;

struct Push {
    std::string script;
    std::string replace_key;  // empty: must run
};

TEST(PageQueue, OnlyTheNewestWaitingScriptGivesWayToALaterOneOfTheSameName) {
    struct Case {
        std::string_view name;
        std::vector<Push> pushes;
        Scripts want;
    };
    const std::vector<Case> cases = {
        {"texts in a row", {{"t1", "agent-event"}, {"t2", "agent-event"}, {"t3", "agent-event"}}, {"t3"}},
        {"a reply between them", {{"t1", "agent-event"}, {"reply", ""}, {"t2", "agent-event"}}, {"t1", "reply", "t2"}},
        {"an event between them",
         {{"e1", ""}, {"t1", "agent-event"}, {"t2", "agent-event"}, {"tool", ""}, {"t3", "agent-event"}},
         {"e1", "t2", "tool", "t3"}},
        {"other event names", {{"t1", "agent-event"}, {"c1", "chat-event"}, {"t2", "agent-event"}}, {"t1", "c1", "t2"}},
        {"scripts that must run", {{"e1", ""}, {"e2", ""}, {"reply", ""}}, {"e1", "e2", "reply"}},
        {"a must-run script is never replaced", {{"e1", ""}, {"t1", "agent-event"}}, {"e1", "t1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageQueue queue;
        int takes_asked = 0;
        for (const auto& p : c.pushes) takes_asked += queue.push(p.script, p.replace_key);
        EXPECT_EQ(takes_asked, 1);  // one scheduled take covers everything queued before it runs
        EXPECT_EQ(queue.take(), c.want);
        EXPECT_TRUE(queue.take().empty());
    }
}

TEST(PageQueue, ScriptsWaitWhileThePageHoldsTheLimitAndGoInOrderWhenItCatchesUp) {
    PageQueue queue(10);
    ASSERT_TRUE(queue.push(std::string(8, 'a'), "agent-event"));
    EXPECT_EQ(queue.take(), Scripts{std::string(8, 'a')});

    // 8 bytes are with the page: 2 more fit, 3 do not.
    EXPECT_TRUE(queue.push("bb", ""));
    EXPECT_EQ(queue.take(), Scripts{"bb"});
    EXPECT_FALSE(queue.push("t1!", "agent-event"));  // a take would find nothing it may send
    EXPECT_FALSE(queue.push("t2!", "agent-event"));
    EXPECT_FALSE(queue.push("reply", ""));
    EXPECT_TRUE(queue.take().empty());

    // A script already handed to the page is never replaced.
    EXPECT_FALSE(queue.finished(2));
    EXPECT_TRUE(queue.finished(8));
    EXPECT_EQ(queue.take(), (Scripts{"t2!", "reply"}));

    EXPECT_FALSE(queue.finished(3));
    EXPECT_FALSE(queue.finished(5));
    EXPECT_TRUE(queue.push("next", ""));  // nothing with the page: the next push asks for a take
}

TEST(PageQueue, AScriptLargerThanTheLimitGoesAloneWhenThePageIsIdle) {
    PageQueue queue(4);
    ASSERT_TRUE(queue.push("0123456789", "agent-event"));
    EXPECT_FALSE(queue.push("x", ""));
    EXPECT_EQ(queue.take(), Scripts{"0123456789"});  // "x" waits for it
    EXPECT_TRUE(queue.finished(10));
    EXPECT_EQ(queue.take(), Scripts{"x"});
}

// A large message goes as several scripts (pieces), each of them held to the limit.
TEST(PageQueue, AMessageInPiecesGoesInOrderWithNothingBetweenAndIsReplacedOnlyBeforeItStarts) {
    PageQueue queue(10);
    ASSERT_TRUE(queue.push(Scripts{"t1a!", "t1b!", "t1c!"}, "agent-event"));
    EXPECT_EQ(queue.take(), (Scripts{"t1a!", "t1b!"}));  // a third piece would pass the limit
    EXPECT_FALSE(queue.push(Scripts{"t2a!", "t2b!"}, "agent-event"));  // t1 has begun: t2 waits behind it
    EXPECT_FALSE(queue.push(Scripts{"t3a!", "t3b!"}, "agent-event"));  // t3 replaces the waiting t2
    EXPECT_TRUE(queue.take().empty());
    EXPECT_TRUE(queue.finished(4));
    EXPECT_EQ(queue.take(), Scripts{"t1c!"});
    EXPECT_TRUE(queue.finished(4));
    EXPECT_EQ(queue.take(), Scripts{"t3a!"});
    EXPECT_FALSE(queue.push(Scripts{"r1", "r2"}, ""));  // a reply in pieces queues behind the rest of t3
    EXPECT_TRUE(queue.finished(4));
    EXPECT_TRUE(queue.finished(4));
    EXPECT_EQ(queue.take(), (Scripts{"t3b!", "r1", "r2"}));
}

// Pacing: 1,000 bytes a second, so a text of n bytes holds the next of its name for
// n milliseconds. Times are given, never waited for.
TEST(PageQueue, ATextAloneWaitsForThePaceOfTheOneBeforeItAndNothingElseEverDoes) {
    using namespace std::chrono_literals;
    const PageQueue::Clock::time_point t0{};
    PageQueue queue(1 << 20, 1000.0);
    ASSERT_TRUE(queue.push(std::string(100, 'a'), "agent-event"));
    EXPECT_EQ(queue.take(t0).size(), 1u);  // the first of its name goes at once
    EXPECT_EQ(queue.held_until(), std::nullopt);
    EXPECT_FALSE(queue.finished(100));

    // The next one within 100 ms waits, and newer ones replace it while it does.
    ASSERT_TRUE(queue.push("t1", "agent-event"));
    EXPECT_TRUE(queue.take(t0 + 40ms).empty());
    EXPECT_EQ(queue.held_until(), t0 + 100ms);
    ASSERT_TRUE(queue.push("t2", "agent-event"));
    EXPECT_TRUE(queue.take(t0 + 60ms).empty());
    EXPECT_EQ(queue.take(t0 + 100ms), Scripts{"t2"});
    EXPECT_EQ(queue.held_until(), std::nullopt);
    EXPECT_FALSE(queue.finished(2));

    // A script behind a waiting text takes it along at once, in order.
    ASSERT_TRUE(queue.push("t3", "agent-event"));
    EXPECT_TRUE(queue.take(t0 + 100ms).empty());
    ASSERT_TRUE(queue.push("reply", ""));
    EXPECT_EQ(queue.take(t0 + 100ms), (Scripts{"t3", "reply"}));
    EXPECT_EQ(queue.held_until(), std::nullopt);
    EXPECT_FALSE(queue.finished(2));
    EXPECT_FALSE(queue.finished(5));

    // A text in pieces holds the next one for its whole size, and its pieces are never held.
    ASSERT_TRUE(queue.push(Scripts{std::string(30, 'a'), std::string(20, 'b')}, "agent-event"));
    EXPECT_EQ(queue.take(t0 + 200ms).size(), 2u);
    ASSERT_TRUE(queue.push("t4", "agent-event"));
    EXPECT_TRUE(queue.take(t0 + 220ms).empty());
    EXPECT_EQ(queue.held_until(), t0 + 250ms);
    EXPECT_EQ(queue.take(t0 + 250ms), Scripts{"t4"});

    // Another name is not held by this one's pace.
    ASSERT_TRUE(queue.push("c1", "chat-event"));
    EXPECT_EQ(queue.take(t0 + 250ms), Scripts{"c1"});

    // A wait under a millisecond is not worth holding a text for.
    ASSERT_TRUE(queue.push("c2", "chat-event"));
    EXPECT_EQ(queue.take(t0 + 251ms + 500us), Scripts{"c2"});
}

}  // namespace
}  // namespace nokrem::shell
