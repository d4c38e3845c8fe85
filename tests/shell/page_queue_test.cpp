#include "shell/page_queue.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nokrem::shell
