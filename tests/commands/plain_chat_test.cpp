/*
 * Sends chat messages through the command layer to a scripted provider and compares the outcomes:
 * the command's answer, the stored rows, the window's stream events and the request the provider
 * received. A test first selects a provider with its address and key, then queues a reply, then
 * sends, because the reply has to be waiting when the request arrives. The database state and the
 * window come from the base fixture and keep what earlier sends in the same test left behind.
 * Connection testing and title cutting are covered at the end.
 */
#include <SQLiteCpp/Database.h>

#include "command_fixture.h"
#include "platform/paths.h"
#include "commands/chat_commands.h"
#include "commands/forwarders.h"
#include "support/fake_provider.h"

namespace nokrem::commands::test {
namespace {

using nokrem::test::FakeProvider;
using nokrem::test::ScriptedReply;
using util::Json;
namespace wire = nokrem::test::wire;

class PlainChatTest : public CommandTest {
protected:
    std::string new_conversation() { return call("create_conversation", Json{{"title", "New"}})["id"]; }

    // Goes through invoke, so a refusal comes back as an Answer whose text the test can compare.
    Answer send(const std::string& conversation_id, const std::string& content) {
        return invoke("send_chat_message", Json{{"conversationId", conversation_id}, {"content", content}});
    }

    // Flattens each row to role:content, so one vector comparison covers count, order and text; an
    // empty reply still shows up as "assistant:".
    std::vector<std::string> stored(const std::string& conversation_id) {
        std::vector<std::string> out;
        auto messages = state->db->get_messages(conversation_id);
        for (const auto& m : *messages) out.push_back(m.role + ":" + m.content);
        return out;
    }

    std::string title(const std::string& conversation_id) {
        auto conversations = state->db->list_conversations();
        for (const auto& c : *conversations)
            if (c.id == conversation_id) return c.title;
        return "<none>";
    }

    // GoogleTest builds a new fixture for each test, so the reply queue and request count start
    // fresh; the check for zero requests depends on that.
    FakeProvider fake;
};

TEST_F(PlainChatTest, StreamsStoresBothMessagesAndTitlesTheFirstExchange) {
    use_provider("openai", fake.base_url());
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"Hel", "lo"}, {}})}));
    const auto id = new_conversation();
    // One character over the limit of 30: the title keeps a to z plus 0123 (26 + 4) and gains
    // "...".
    const std::string content = "abcdefghijklmnopqrstuvwxyz01234";  // 31 characters

    auto answer = send(id, content);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Hello"));
    EXPECT_EQ(stored(id), (std::vector<std::string>{"user:" + content, "assistant:Hello"}));
    EXPECT_EQ(title(id), "abcdefghijklmnopqrstuvwxyz0123...");

    // Every piece before the closing chunk, which carries the whole reply.
    auto events = window->events();
    ASSERT_FALSE(events.empty());
    // The bound i + 1 < size leaves out the last event, which is checked separately below.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].name, CHAT_STREAM_EVENT);
        EXPECT_EQ(events[i].payload["done"], false);
    }
    // Compared as serialized text, which pins the key order along with the values.
    EXPECT_EQ(util::dump(events.back().payload), R"({"text":"Hello","done":true})");

    // The model saw the whole stored history, ending with the new message, and no system prompt.
    auto body = fake.last_request().json_body();
    EXPECT_EQ(body["messages"], Json::array({Json{{"role", "user"}, {"content", content}}}));

    // A second exchange keeps the title.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"Again"}, {}})}));
    ASSERT_TRUE(send(id, "second").ok);
    EXPECT_EQ(title(id), "abcdefghijklmnopqrstuvwxyz0123...");
    // Three messages: the first user message, the stored "Hello" and "second".
    EXPECT_EQ(fake.last_request().json_body()["messages"].size(), 3u);
}

TEST_F(PlainChatTest, AnthropicGoesThroughItsOwnClientAndShortTitlesStayWhole) {
    use_provider("anthropic", fake.base_url());
    fake.enqueue(ScriptedReply::sse({wire::anthropic_sse({{"Hi ", "there"}, {}})}));
    const auto id = new_conversation();
    // Twenty-nine two-byte letters and one "!" give 59 bytes. A limit counted in bytes would cut
    // this title, one counted in characters keeps it whole.
    const std::string content = "ééééééééééééééééééééééééééééé!";  // 30 characters, 59 bytes
    auto answer = send(id, content);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Hi there"));
    EXPECT_EQ(fake.last_request().path, "/v1/messages");
    EXPECT_EQ(fake.last_request().header("x-api-key"), "key");
    EXPECT_EQ(title(id), content);
}

TEST_F(PlainChatTest, KeyTestAndStoreRefusalsStoreNothing) {
    const auto id = new_conversation();
    for (const char* provider : {"openai", "anthropic", "openrouter"}) {
        SCOPED_TRACE(provider);
        // The empty third argument is the key. The refusal has to come before the user message is
        // written, or stored(id) would hold rows after the loop.
        use_provider(provider, fake.base_url(), "");
        EXPECT_EQ(send(id, "hi").value, message("API key not configured"));
    }
    EXPECT_TRUE(stored(id).empty());

    use_provider("openai", fake.base_url());
    // With a key set, the next obstacle is the store: the user message has no parent conversation,
    // so the insert fails before a request goes out.
    EXPECT_EQ(send("no such conversation", "hi").value, message("SQLite error: FOREIGN KEY constraint failed"));
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(window->events().empty());
}

TEST_F(PlainChatTest, ProvidersWithoutKeysStillSendTheRequest) {
    const auto id = new_conversation();
    // The same empty key that stops the hosted providers is accepted for these two, and no
    // Authorization header is sent.
    for (const char* provider : {"ollama", "custom"}) {
        SCOPED_TRACE(provider);
        use_provider(provider, fake.base_url(), "");
        fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{"ok"}, {}})}));
        auto answer = send(id, "hi");
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_FALSE(fake.last_request().header("Authorization"));
    }
}

TEST_F(PlainChatTest, AProviderFailureKeepsTheUserMessageAndSendsNoClosingChunk) {
    use_provider("openai", fake.base_url());
    // The user message is stored before the provider is called, so it survives this 401.
    fake.enqueue(ScriptedReply::json(401, R"({"error":"bad key"})"));
    const auto id = new_conversation();
    auto answer = send(id, "first");
    EXPECT_EQ(answer.value, message(R"(API error: {"error":"bad key"})"));
    EXPECT_EQ(stored(id), std::vector<std::string>{"user:first"});
    for (const auto& event : window->events()) EXPECT_EQ(event.payload["done"], false);

    // The next exchange finds two messages: the conversation is never titled by it.
    fake.enqueue(ScriptedReply::sse({wire::openai_chat_sse({{""}, {}})}));
    auto empty = send(id, "second");
    ASSERT_TRUE(empty.ok) << empty.value.dump();
    EXPECT_EQ(empty.value, Json(""));  // an empty reply is still stored and closed
    EXPECT_EQ(stored(id), (std::vector<std::string>{"user:first", "user:second", "assistant:"}));
    EXPECT_EQ(title(id), "New");
    EXPECT_EQ(util::dump(window->events().back().payload), R"({"text":"","done":true})");
}

TEST_F(PlainChatTest, ConnectionTestAnswersWithItsText) {
    use_provider("openai", fake.base_url());
    fake.enqueue(ScriptedReply::json(200, wire::openai_chat_json({{"pong"}, {}})));
    EXPECT_EQ(call("test_connection"), Json("success"));

    use_provider("openai", fake.base_url(), "");
    // A missing key is an ordinary answer here, while send_chat_message reports it as an error.
    EXPECT_EQ(call("test_connection"), Json("No API key configured"));

    // A second connection drops the table beneath the running state, making the settings read
    // fail. It comes last because the earlier checks need that table.
    SQLite::Database((*platform::app_data_dir() / "tarvelon-nokrem.db").string(), SQLite::OPEN_READWRITE)
        .exec("DROP TABLE settings");
    EXPECT_EQ(invoke("test_connection").value, message("SQLite error: no such table: settings"));
}

// Covers empty, exactly 30 and 31 characters. The dots are added after the cut, so a shortened
// title is 33 characters long.
TEST(ConversationTitle, CutsAtThirtyCharacters) {
    EXPECT_EQ(conversation_title(""), "");
    EXPECT_EQ(conversation_title(std::string(30, 'a')), std::string(30, 'a'));
    EXPECT_EQ(conversation_title(std::string(31, 'a')), std::string(30, 'a') + "...");
}

}  // namespace
}  // namespace nokrem::commands::test
