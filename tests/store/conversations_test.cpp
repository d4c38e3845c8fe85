#include <gtest/gtest.h>

#include "store_fixture.h"
#include "util/time_format.h"

namespace nokrem::store::test {
namespace {

using ConversationsTest = StoreTest;

std::vector<std::string> ids(const std::vector<Conversation>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
}

TEST_F(ConversationsTest, ANewConversationHasOneTimeAndListsFirst) {
    ASSERT_TRUE(db->create_conversation("old", "Old"));
    exec("UPDATE conversations SET created_at = 1000, updated_at = 1000 WHERE id = 'old'");
    const auto before = util::now_millis();
    auto created = db->create_conversation("new", "New");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->created_at, created->updated_at);
    EXPECT_GE(created->created_at, before);
    auto list = db->list_conversations();
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(list->front().title, "New");
    EXPECT_EQ(list->front().created_at, created->created_at);
}

TEST_F(ConversationsTest, AddingAMessageMovesItsConversationToTheTop) {
    ASSERT_TRUE(db->create_conversation("a", "A"));
    ASSERT_TRUE(db->create_conversation("b", "B"));
    exec("UPDATE conversations SET created_at = 1000, updated_at = 1000 WHERE id = 'a'");
    exec("UPDATE conversations SET created_at = 2000, updated_at = 2000 WHERE id = 'b'");
    auto message = db->add_message("m1", "a", "user", "hello");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->conversation_id, "a");
    EXPECT_EQ(message->content, "hello");
    auto list = db->list_conversations();
    ASSERT_TRUE(list);
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list->front().created_at, 1000);
    EXPECT_EQ(list->front().updated_at, message->timestamp);
}

TEST_F(ConversationsTest, RenamingSetsTheTimeAndAnUnknownIdIsNoError) {
    ASSERT_TRUE(db->create_conversation("c", "Old title"));
    exec("UPDATE conversations SET updated_at = 5 WHERE id = 'c'");
    const auto before = util::now_millis();
    ASSERT_TRUE(db->update_conversation_title("c", "New title"));
    auto list = db->list_conversations();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front().title, "New title");
    EXPECT_GE(list->front().updated_at, before);
    EXPECT_TRUE(db->update_conversation_title("missing", "x"));
    EXPECT_EQ(count("conversations"), 1);
}

TEST_F(ConversationsTest, MessagesComeBackOldestFirstWhateverTheirIds) {
    ASSERT_TRUE(db->create_conversation("c", "C"));
    for (auto id : {"z", "a", "m"}) ASSERT_TRUE(db->add_message(id, "c", "user", id));
    exec("UPDATE messages SET timestamp = 30 WHERE id = 'z'");
    exec("UPDATE messages SET timestamp = 10 WHERE id = 'm'");
    exec("UPDATE messages SET timestamp = 20 WHERE id = 'a'");
    auto messages = db->get_messages("c");
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, "m");
    EXPECT_EQ((*messages)[1].id, "a");
    EXPECT_EQ((*messages)[2].id, "z");
    EXPECT_TRUE(db->get_messages("nothing")->empty());
}

TEST_F(ConversationsTest, DeletingRemovesTheMessagesAndFreesTheId) {
    ASSERT_TRUE(db->create_conversation("c", "C"));
    ASSERT_TRUE(db->add_message("m1", "c", "user", "x"));
    ASSERT_TRUE(db->add_message("m2", "c", "assistant", "y"));
    ASSERT_TRUE(db->delete_conversation("c"));
    EXPECT_EQ(count("conversations"), 0);
    EXPECT_EQ(count("messages"), 0);
    EXPECT_TRUE(db->delete_conversation("c"));
    EXPECT_TRUE(db->create_conversation("c", "Again"));
    EXPECT_TRUE(db->add_message("m1", "c", "user", "x"));
}

TEST_F(ConversationsTest, ADuplicateIdNamesTheColumnAndChangesNothing) {
    ASSERT_TRUE(db->create_conversation("c", "First"));
    auto again = db->create_conversation("c", "Second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "SQLite error: UNIQUE constraint failed: conversations.id");
    EXPECT_EQ(db->list_conversations()->front().title, "First");
}

TEST_F(ConversationsTest, AMessageForADeletedConversationIsRefusedAndStoresNothing) {
    ASSERT_TRUE(db->create_conversation("c", "C"));
    ASSERT_TRUE(db->delete_conversation("c"));
    auto message = db->add_message("m", "c", "assistant", "late reply");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("messages"), 0);
    EXPECT_EQ(count("conversations"), 0);
}

TEST_F(ConversationsTest, AFailedTouchOfTheConversationKeepsNoMessage) {
    ASSERT_TRUE(db->create_conversation("c", "C"));
    exec("CREATE TRIGGER refuse_touch BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, 'touch refused'); END");
    auto message = db->add_message("m", "c", "user", "x");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().to_string(), "SQLite error: touch refused");
    EXPECT_EQ(count("messages"), 0);
}

TEST_F(ConversationsTest, AFailedSecondDeleteKeepsTheMessages) {
    ASSERT_TRUE(db->create_conversation("c", "C"));
    ASSERT_TRUE(db->add_message("m", "c", "user", "x"));
    exec("CREATE TRIGGER keep BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'kept'); END");
    auto deleted = db->delete_conversation("c");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().to_string(), "SQLite error: kept");
    EXPECT_EQ(count("messages"), 1);
    EXPECT_EQ(count("conversations"), 1);
}

TEST(ConversationRecords, JsonKeepsFieldOrder) {
    EXPECT_EQ(util::dump(to_json(Conversation{"c", "T", 1, 2})), R"({"id":"c","title":"T","created_at":1,"updated_at":2})");
    EXPECT_EQ(util::dump(to_json(Message{"m", "c", "user", "hi", 3})),
              R"({"id":"m","conversation_id":"c","role":"user","content":"hi","timestamp":3})");
}

}  // namespace
}  // namespace nokrem::store::test
