/*
 * Drives the chat command against a scripted model server in three wire formats and checks the
 * answer, the window's events, the stored conversation and the requests sent. With tools on, the
 * command alternates model calls and tool runs until a reply asks for no tool or ten turns are
 * used; with tools off it streams a single reply. Replies are queued before the chat call and used
 * in that order, so leftovers matter where one provider serves several chats. A final test checks
 * the URLs and headers of a turn without sending anything.
 */
#include <algorithm>
#include <filesystem>

#include "command_fixture.h"
#include "commands/chat_stream.h"
#include "commands/chat_tools.h"
#include "commands/forwarders.h"
#include "support/fake_provider.h"

namespace nokrem::commands::test {
namespace {

using nokrem::test::FakeProvider;
using nokrem::test::ScriptedReply;
using util::Json;
namespace wire = nokrem::test::wire;

// Pairs a provider's name in the settings with the function that writes a scripted turn in that
// provider's stream format, so one test body can run against each of them.
struct Format {
    const char* provider;
    std::string (*sse)(const wire::Turn&);
};

// These three share the exact signature that Format::sse points to, which lets the table below
// hold them side by side.
std::string openai_sse(const wire::Turn& turn) { return wire::openai_chat_sse(turn); }
std::string anthropic_sse(const wire::Turn& turn) { return wire::anthropic_sse(turn); }
std::string gemini_sse(const wire::Turn& turn) { return wire::gemini_sse(turn); }

// Tests also pick entries by position: 0 is the chat completions format, 1 Anthropic's, 2
// Gemini's. Reordering the table would make them answer in the wrong format.
const Format FORMATS[] = {{"openai", openai_sse}, {"anthropic", anthropic_sse}, {"google", gemini_sse}};

// Each test gets a conversation titled "New" and a work folder with one known file. That title
// shows later whether the command renamed the conversation, and a.txt in a result shows that a
// tool really looked into the folder.
class ChatToolsTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        folder = env.root() / "work";
        std::filesystem::create_directories(folder);
        nokrem::test::write_file(folder / "a.txt", "alpha");
        conversation = call("create_conversation", Json{{"title", "New"}})["id"];
    }

    // Queues the turn as one answer to one model call. A chat with tools needs a call of this for
    // each turn it is expected to make.
    void reply_with(const Format& format, const wire::Turn& turn) {
        fake.enqueue(ScriptedReply::sse({format.sse(turn)}));
    }

    // Sends a message to the test's conversation, with the work folder as the project. Tools are
    // on unless the caller turns them off, which takes the command down a different path.
    Answer chat(const std::string& content, bool tools = true) {
        return invoke("send_chat_with_tools",
                      Json{{"request", Json{{"conversation_id", conversation},
                                            {"content", content},
                                            {"project_path", folder.string()},
                                            {"enable_tools", tools}}}});
    }

    // Reads the store itself, oldest message first as the tests expect, so that a message which
    // was shown but not saved is noticed.
    std::vector<std::string> stored() {
        std::vector<std::string> out;
        auto messages = state->db->get_messages(conversation);
        for (const auto& m : *messages) out.push_back(m.role + ":" + m.content);
        return out;
    }

    std::string title() {
        auto conversations = state->db->list_conversations();
        for (const auto& c : *conversations)
            if (c.id == conversation) return c.title;
        return "<none>";
    }

    // "type" of every chat event, with the tool for tool events.
    std::vector<std::string> event_summary() {
        std::vector<std::string> out;
        for (const auto& e : window->payloads(CHAT_EVENT)) {
            std::string type = e["type"];
            // A tool event becomes, for example, "tool_start:list_dir", so a comparison sees which
            // tool ran as well as when.
            if (e.contains("tool")) type += ":" + e["tool"].get<std::string>();
            out.push_back(type);
        }
        return out;
    }

    // The same with texts in a row shown once: a text that queued behind the next one
    // may have been folded into it.
    std::vector<std::string> folded_summary() {
        auto summary = event_summary();
        // std::unique drops an entry only if it and its neighbour are both "text": text, text,
        // tool_start:x becomes text, tool_start:x. Equal tool events in a row would stay. erase
        // then removes the leftovers at the end.
        summary.erase(std::unique(summary.begin(), summary.end(),
                                  [](const auto& a, const auto& b) { return a == "text" && b == "text"; }),
                      summary.end());
        return summary;
    }

    FakeProvider fake;
    std::filesystem::path folder;
    std::string conversation;
};

// Checks the limit of ten turns in each format. Each reply asks for a tool, so only the limit can
// end the chat, and the tool of the tenth turn is still run.
TEST_F(ChatToolsTest, TenToolTurnsThenDoneWithoutAnEleventhCall) {
    for (const auto& format : FORMATS) {
        SCOPED_TRACE(format.provider);
        TearDown();
        // A new window and a new conversation let the events, messages and title be compared from
        // zero for each format.
        window = std::make_shared<nokrem::test::RecordingWindow>();
        conversation = call("create_conversation", Json{{"title", "New"}})["id"];
        FakeProvider provider;  // one per format, so an unused reply cannot leak into the next
        use_provider(format.provider, provider.base_url(), "key", "model-x");

        for (int turn = 1; turn <= 10; ++turn) {
            wire::Turn reply;
            // The last turn has no text: the final text is the ninth turn's.
            if (turn < 10) reply.text = {"Turn ", std::to_string(turn)};
            // The ids differ from turn to turn, so the check at the end can tell the ninth turn's
            // result from earlier ones in the same request.
            reply.tool_calls.push_back({"call_" + std::to_string(turn), "list_dir", Json{{"path", folder.string()}},
                                        std::nullopt});
            provider.enqueue(ScriptedReply::sse({format.sse(reply)}));
        }
        // An eleventh call would be answered too, and show up in the count.
        provider.enqueue(ScriptedReply::sse({format.sse({{"never asked for"}, {}})}));

        const std::string content = "List the work folder, please";  // 28 characters
        auto answer = chat(content);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        // The text of the last turn that had any is kept; the tenth turn, with none, must not
        // replace it with an empty answer.
        EXPECT_EQ(answer.value, Json("Turn 9"));
        EXPECT_EQ(provider.request_count(), 10u);

        // Per turn: the growing text, the call, its result; then done. A text that
        // queued behind the next one may have been folded into it, so a turn shows
        // one or two texts, the last holding the turn's whole text.
        auto events = window->payloads(CHAT_EVENT);
        std::vector<std::string> expected;
        // Turns 1 to 9 give three entries each and turn 10 gives two; with the final "done" that
        // makes 27 + 2 + 1 = 30.
        for (int turn = 1; turn <= 10; ++turn) {
            if (turn < 10) expected.push_back("text");
            expected.insert(expected.end(), {"tool_start:list_dir", "tool_end:list_dir"});
        }
        expected.push_back("done");
        EXPECT_EQ(folded_summary(), expected);
        // Ends as the index of the first tool_start, which is also the number of text events
        // before it: 2 if "Turn " and "Turn 1" were both shown, 1 if they were folded.
        std::size_t call = 0;
        while (call < events.size() && events[call]["type"] != "tool_start") ++call;
        // Asserted rather than expected, because the lines below index around this position and
        // would read outside the list if no text or no tool event had come.
        ASSERT_TRUE(call == 1 || call == 2) << call;
        if (call == 2) {
            EXPECT_EQ(events[0], (Json{{"type", "text"}, {"content", "Turn "}}));
        }
        EXPECT_EQ(events[call - 1], (Json{{"type", "text"}, {"content", "Turn 1"}}));
        EXPECT_EQ(events[call], (Json{{"type", "tool_start"}, {"tool", "list_dir"}, {"input", {{"path", folder.string()}}}}));
        EXPECT_EQ(events[call + 1]["success"], true);
        EXPECT_NE(events[call + 1]["result"].get<std::string>().find("a.txt"), std::string::npos);
        // Compared as text, so the order of the keys is fixed too: "type" comes before
        // "final_text".
        EXPECT_EQ(util::dump(window->events().back().payload), R"({"type":"done","final_text":"Turn 9"})");

        EXPECT_EQ(stored(), (std::vector<std::string>{"user:" + content, "assistant:Turn 9"}));
        // A successful chat with tools renames the conversation; a message of this length becomes
        // the title uncut.
        EXPECT_EQ(title(), content);

        // The tenth request carried the ninth turn's results back to the model.
        auto body = provider.requests().back().json_body();
        // Gemini requests tie a result to its call by the function's name, so the id is not looked
        // for there. In the other two formats the id "call_9" has to come back.
        EXPECT_NE(body.dump().find(format.provider == std::string("google") ? "list_dir" : "call_9"),
                  std::string::npos);
    }
}

TEST_F(ChatToolsTest, SystemPromptToolsAndHeadersOfTheAnthropicFamily) {
    use_provider("anthropic", fake.base_url(), "secret", "claude-x");
    reply_with(FORMATS[1], {{"Hi"}, {}});
    ASSERT_TRUE(chat("hello").ok);
    auto request = fake.last_request();
    EXPECT_EQ(request.path, "/v1/messages");
    // The whole list is compared, so an extra header, such as an Authorization header next to
    // x-api-key, would fail the test.
    EXPECT_EQ(request.caller_headers(),
              (nokrem::test::HeaderList{{"Content-Type", "application/json"},
                                        {"x-api-key", "secret"},
                                        {"anthropic-version", "2023-06-01"}}));
    auto body = request.json_body();
    // This format carries the system prompt in a field of its own, not among the messages. No MCP
    // server is known here, so nothing follows the fixed prompt.
    EXPECT_EQ(body["system"], std::string(CHAT_TOOLS_PROMPT));
    EXPECT_TRUE(std::string(CHAT_TOOLS_PROMPT).ends_with("Be concise. Use tools first, explain briefly after."));
    // The number of tools offered with no MCP server connected. It has to be changed here when a
    // built-in tool is added or removed.
    EXPECT_EQ(body["tools"].size(), 17u);
    EXPECT_EQ(body["temperature"], 0.3);
    EXPECT_EQ(body["stream"], true);
}

TEST_F(ChatToolsTest, KnownButUnconnectedMcpServersAddTheHeaderAlone) {
    store::MCPServerConfig server{"srv", "Local", "http://127.0.0.1:1/mcp", {}, {}, true, "c", "u"};
    // The connection has to fail: the manager then knows the server without having any tools from
    // it, which is the state this test is about.
    ASSERT_FALSE(state->mcp_manager->connect_server(server));
    use_provider("anthropic", fake.base_url());
    reply_with(FORMATS[1], {{"Hi"}, {}});
    ASSERT_TRUE(chat("hello").ok);
    EXPECT_EQ(fake.last_request().json_body()["system"],
              std::string(CHAT_TOOLS_PROMPT) + "\nMCP (Model Context Protocol) Tools:\n");
}

// Separates two kinds of failure. A tool that fails is reported to the model and the chat goes on;
// a model call that fails ends the chat, and the texts shown until then are not stored.
TEST_F(ChatToolsTest, FailingToolsGoOnAndAFailedCallStoresOnlyTheUserMessage) {
    use_provider("openai", fake.base_url());
    reply_with(FORMATS[0], {{"Trying."}, {{"c1", "no_such_tool", Json::object(), std::nullopt}}});
    // A turn without text, so it adds no text event between the two pairs of tool events expected
    // below.
    reply_with(FORMATS[0], {{}, {{"c2", "read_file", Json{{"path", (folder / "a.txt").string()}}, std::nullopt}}});
    fake.enqueue(ScriptedReply::json(500, "overloaded"));
    auto answer = chat("go");
    EXPECT_EQ(answer.value, message("API error: overloaded"));
    // There is no "done" at the end: after a failed call the error is given by the answer alone.
    EXPECT_EQ(event_summary(), (std::vector<std::string>{"text", "tool_start:no_such_tool", "tool_end:no_such_tool",
                                                         "tool_start:read_file", "tool_end:read_file"}));
    auto events = window->payloads(CHAT_EVENT);
    // The positions follow from the list above: 2 and 4 are the tool_end events of the first and
    // the second tool.
    EXPECT_EQ(events[2]["success"], false);
    EXPECT_EQ(events[2]["result"], "Unknown tool: no_such_tool");
    EXPECT_EQ(events[4]["success"], true);
    EXPECT_EQ(stored(), std::vector<std::string>{"user:go"});
    // The title is left alone when the chat fails, even though the user's message was stored.
    EXPECT_EQ(title(), "New");

    // The second request carried the first call's text, call and failed result.
    auto second = fake.requests().at(1).json_body()["messages"];
    // Messages 0 and 1 are the system prompt and the user's "go". Message 2 is the assistant's
    // turn with its text and its call, and message 3 answers that call by its id.
    EXPECT_EQ(second[2]["content"], "Trying.");
    EXPECT_EQ(second[2]["tool_calls"][0]["function"]["name"], "no_such_tool");
    EXPECT_EQ(second[3], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "Unknown tool: no_such_tool"}}));
}

TEST_F(ChatToolsTest, ErrorsInsideOrAcrossTheStreamFailTheCall) {
    use_provider("anthropic", fake.base_url());
    const std::string error = wire::anthropic_sse_error("overloaded_error", "Overloaded");
    // The stream itself starts normally and the error arrives as an event inside it, so the
    // failure has to be found by reading the events, not from the HTTP status.
    fake.enqueue(ScriptedReply::sse({error}));
    auto in_stream = chat("one");
    ASSERT_FALSE(in_stream.ok);
    const std::string text = in_stream.value["message"];
    EXPECT_TRUE(text.starts_with("API error: ")) << text;
    EXPECT_NE(text.find("Overloaded"), std::string::npos);

    // One piece of text arrives and then the connection breaks off before the stream has ended.
    // This must be an error, not a short answer of "Hal".
    fake.enqueue(ScriptedReply::cut_after({wire::sse_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hal"}})")}));
    auto cut = chat("two");
    ASSERT_FALSE(cut.ok);
    EXPECT_TRUE(cut.value["message"].get<std::string>().starts_with("Stream error: ")) << cut.value.dump();
    // The text that did arrive was shown; no done followed.
    EXPECT_EQ(event_summary(), std::vector<std::string>{"text"});
    // Both chats went to the same conversation. Each stored its question before calling the model,
    // and neither stored an answer.
    EXPECT_EQ(stored(), (std::vector<std::string>{"user:one", "user:two"}));
}

// A page where the model's stream was due fails the chat, with tools or without, and
// stores nothing in the assistant's name.
TEST_F(ChatToolsTest, APageInPlaceOfTheStreamFailsTheChatAndStoresNoAnswer) {
    const std::string page = "<html>\n<body>Sign in</body>\n</html>\n";
    // The body is quoted on one line: line feeds between the tags are shown as single spaces, and
    // the one at the end is gone.
    const std::string seen = R"(the reply held no events (Content-Type "text/html; charset=utf-8", body "<html> <body>Sign in</body> </html>"))";
    for (const auto* provider : {"openai", "anthropic", "google"}) {
        SCOPED_TRACE(provider);
        use_provider(provider, fake.base_url());
        // The status is 200, so only the absence of events can tell this page from a model's
        // reply.
        fake.enqueue(ScriptedReply::html(200, page));
        auto with_tools = chat("with tools");
        ASSERT_FALSE(with_tools.ok);
        EXPECT_EQ(with_tools.value["message"], "Stream error: " + seen);
    }
    use_provider("openai", fake.base_url());
    fake.enqueue(ScriptedReply::html(200, page));
    // With tools off the request goes through another client, which puts the URL and a different
    // opening before the same reason.
    auto plain = chat("without tools", false);
    ASSERT_FALSE(plain.ok);
    EXPECT_EQ(plain.value["message"],
              "HTTP error: error decoding response body for url (" + fake.base_url() + "/v1/chat/completions): " + seen);
    EXPECT_EQ(stored(), (std::vector<std::string>{"user:with tools", "user:with tools", "user:with tools",
                                                   "user:without tools"}));
}

// A service that keeps writing after its message stop: what follows still belongs
// to the chat's turn, since its events have been shown.
TEST_F(ChatToolsTest, AnthropicStreamsAreReadToTheirEndPastTheMessageStop) {
    use_provider("anthropic", fake.base_url());
    // Writes the payload's own "type" as the event's name too, so the two cannot differ in the
    // streams built here.
    auto event = [](const Json& payload) { return wire::sse_event(payload["type"].get<std::string>(), util::dump(payload)); };
    // Builds one piece of text for the block with the given index; the pieces of this test belong
    // to block 0.
    auto text = [&](int index, const std::string& piece) {
        return event(Json{{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    };
    const std::string stop = event(Json{{"type", "message_stop"}});
    // A complete tool call in three events: the start gives the id and the name with an empty
    // input, one delta brings the arguments as JSON text, and the stop closes the block. Index 1
    // keeps it apart from the text in block 0.
    const std::string late_tool =
        event(Json{{"type", "content_block_start"},
                   {"index", 1},
                   {"content_block", {{"type", "tool_use"}, {"id", "late"}, {"name", "list_dir"}, {"input", Json::object()}}}}) +
        event(Json{{"type", "content_block_delta"},
                   {"index", 1},
                   {"delta", {{"type", "input_json_delta"}, {"partial_json", util::dump(Json{{"path", folder.string()}})}}}}) +
        event(Json{{"type", "content_block_stop"}, {"index", 1}});

    // A tool use announced after the stop is run, and the model hears its result.
    fake.enqueue(ScriptedReply::sse({text(0, "Look"), stop, text(0, "ing"), late_tool}));
    // Answers the second model call, which is made only if the late tool was noticed and run.
    reply_with(FORMATS[1], {{"Done"}, {}});
    auto answer = chat("what is here?");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json("Done"));
    // Folded, because "Look" and "Looking" may reach the window as two events or as one.
    EXPECT_EQ(folded_summary(),
              (std::vector<std::string>{"text", "tool_start:list_dir", "tool_end:list_dir", "text", "done"}));
    // The text written after the stop was shown before the late call.
    auto events = window->payloads(CHAT_EVENT);
    auto call = std::find_if(events.begin(), events.end(), [](const Json& e) { return e["type"] == "tool_start"; });
    // Guards the next step: std::prev needs an element before the call, and the call itself has to
    // exist.
    ASSERT_TRUE(call != events.begin() && call != events.end());
    EXPECT_EQ(*std::prev(call), (Json{{"type", "text"}, {"content", "Looking"}}));
    ASSERT_EQ(fake.request_count(), 2u);
    // Message 0 is the user's question, 1 the assistant's turn and 2 the tool's result; the system
    // prompt is not counted here. The turn must hold both halves of the text as one block,
    // followed by the late call.
    auto messages = fake.requests()[1].json_body()["messages"];
    EXPECT_EQ(messages[1]["content"][0], (Json{{"type", "text"}, {"text", "Looking"}}));
    EXPECT_EQ(messages[1]["content"][1]["id"], "late");
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "late");

    // Text after the stop is stored as it was shown.
    fake.enqueue(ScriptedReply::sse({text(0, "Hel"), stop, text(0, "lo")}));
    // Here nothing but text follows the stop, so the chat ends with this turn. Stopping at the
    // message stop would return and store "Hel".
    auto shown = chat("again");
    ASSERT_TRUE(shown.ok) << shown.value.dump();
    EXPECT_EQ(shown.value, Json("Hello"));
    EXPECT_EQ(stored().back(), "assistant:Hello");
}

// A reply with neither text nor tools is a valid end of the chat. The answer is then an empty
// string, and an assistant message is stored all the same, so the question does not stay without
// one.
TEST_F(ChatToolsTest, NoTextInAnyTurnStoresAndReturnsTheEmptyText) {
    use_provider("openai", fake.base_url());
    reply_with(FORMATS[0], {{}, {}});
    auto answer = chat("x");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, Json(""));
    EXPECT_EQ(stored(), (std::vector<std::string>{"user:x", "assistant:"}));
    EXPECT_EQ(event_summary().back(), "done");
}

TEST_F(ChatToolsTest, GeminiResultsNameTheFunctionAndCarryItsSignature) {
    use_provider("google", fake.base_url(), "gkey", "gemini-x");
    // The ids are called "ignored" because results in this format go back under the function's
    // name. Only the first call has a signature, so the test can see that it is not given to the
    // second one as well.
    reply_with(FORMATS[2], {{"Looking"},
                            {{"ignored", "list_dir", Json{{"path", folder.string()}}, std::string("sig-1")},
                             {"ignored", "glob", Json{{"pattern", "*.txt"}, {"path", folder.string()}}, std::nullopt}}});
    reply_with(FORMATS[2], {{"Done"}, {}});
    auto answer = chat("look");
    ASSERT_TRUE(answer.ok) << answer.value.dump();

    auto first = fake.requests().at(0);
    // The model's name is part of the address here, and "alt=sse" asks for the reply as an event
    // stream. target is compared because it includes the query.
    EXPECT_EQ(first.target, "/v1beta/models/gemini-x:streamGenerateContent?alt=sse");
    EXPECT_EQ(first.caller_headers(),
              (nokrem::test::HeaderList{{"Content-Type", "application/json"}, {"x-goog-api-key", "gkey"}}));

    // The three entries are the user's question, the model's turn and the results of both tools,
    // which travel together in one entry.
    auto contents = fake.requests().at(1).json_body()["contents"];
    ASSERT_EQ(contents.size(), 3u);
    auto calls = contents[1]["parts"];
    EXPECT_EQ(calls[0]["text"], "Looking");
    EXPECT_EQ(calls[1]["thoughtSignature"], "sig-1");
    EXPECT_FALSE(calls[2].contains("thoughtSignature"));
    auto results = contents[2]["parts"];
    EXPECT_EQ(results[0]["functionResponse"]["name"], "list_dir");
    // The signature is repeated on the result that belongs to the signed call, and the other
    // result gets none.
    EXPECT_EQ(results[0]["thoughtSignature"], "sig-1");
    EXPECT_EQ(results[1]["functionResponse"]["name"], "glob");
    EXPECT_FALSE(results[1].contains("thoughtSignature"));
    // With equal names, the checks above could not tell whether each result was matched to its own
    // call.
    EXPECT_NE(calls[1]["functionCall"]["name"], calls[2]["functionCall"]["name"]);
}

TEST_F(ChatToolsTest, OpenAiBodiesKeepImageMarkersAsText) {
    use_provider("openai", fake.base_url(), "", "gpt-4o");
    // Reads the saved settings, changes only the provider and writes them back, so the address,
    // the model and the empty key stay. "custom" may run without a key, which the name set before
    // would not allow.
    ASSERT_TRUE(state->db->save_settings([&] {
        auto s = *state->db->get_settings();
        s.provider = "custom";
        return s;
    }()));
    reply_with(FORMATS[0], {{"ok"}, {}});
    const std::string content = "see [ATTACHED_IMAGE: data:image/png;base64,AAAA]";
    ASSERT_TRUE(chat(content).ok);
    auto request = fake.last_request();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_FALSE(request.header("Authorization"));  // no key: no header
    auto messages = request.json_body()["messages"];
    EXPECT_EQ(messages[0]["role"], "system");
    // The marker reaches the model as part of a plain string; it is not turned into an image part
    // of the message.
    EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", content}}));
}

// Without tools the chat uses simpler clients. The reply is still shown while it arrives and
// stored at the end, but the conversation keeps its title and the request has neither tools nor a
// system prompt.
TEST_F(ChatToolsTest, ToolsOffStreamsThroughBothPlainClientsAndLeavesTheTitle) {
    for (const auto* provider : {"openai", "anthropic"}) {
        SCOPED_TRACE(provider);
        TearDown();
        window = std::make_shared<nokrem::test::RecordingWindow>();
        conversation = call("create_conversation", Json{{"title", "New"}})["id"];
        use_provider(provider, fake.base_url());
        // Turned into a std::string first, because comparing two const char* would compare
        // addresses, not letters.
        const Format& format = std::string(provider) == "openai" ? FORMATS[0] : FORMATS[1];
        reply_with(format, {{"Hel", "lo"}, {}});
        auto answer = chat("hi there", false);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value, Json("Hello"));
        auto events = window->payloads(CHAT_EVENT);
        // At least one text and the final done. The exact number of texts is left open, since
        // pieces that queue up may be folded.
        ASSERT_GE(events.size(), 2u);
        // Looks at each event but the last, which is compared in full below.
        for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["type"], "text");
        EXPECT_EQ(events.back(), (Json{{"type", "done"}, {"final_text", "Hello"}}));
        EXPECT_EQ(stored(), (std::vector<std::string>{"user:hi there", "assistant:Hello"}));
        EXPECT_EQ(title(), "New");
        auto body = fake.last_request().json_body();
        EXPECT_FALSE(body.contains("tools"));
        EXPECT_FALSE(body.contains("system"));
    }
}

// The key is tested before the user's message is stored, so a refused chat leaves no question
// without an answer in the conversation.
TEST_F(ChatToolsTest, KeyTestRefusesBeforeAnythingIsStored) {
    use_provider("openai", fake.base_url(), "");
    EXPECT_EQ(chat("hi").value, message("API key not configured"));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(fake.request_count(), 0u);
    // None of these needs a key, and each is answered in the chat completions format. The reply is
    // queued in the loop, one for each chat.
    for (const char* provider : {"tarvelon", "custom", "ollama"}) {
        SCOPED_TRACE(provider);
        use_provider(provider, fake.base_url(), "");
        reply_with(FORMATS[0], {{"ok"}, {}});
        EXPECT_TRUE(chat("hi").ok);
    }
}

TEST(ChatTurnRequest, UrlsOfTheChatCompletionsFamily) {
    for (auto [base, url] : std::initializer_list<std::pair<const char*, const char*>>{
             {"http://h/v1", "http://h/v1/chat/completions"},
             {"http://h/v1///", "http://h/v1/chat/completions"},
             {"http://h/api/", "http://h/api/v1/chat/completions"},
             {"", "/v1/chat/completions"}}) {
        SCOPED_TRACE(base);
        ChatTarget target{base, WireFamily::OpenAICompatible, "k", "m", std::string("org"), std::string("")};
        // An empty model request will do, since only the address, the headers and the timeout are
        // looked at.
        auto request = chat_turn_request(target, agent::ModelRequest{});
        EXPECT_EQ(request.url, url);
        EXPECT_EQ(request.headers, (net::Headers{{"Content-Type", "application/json"},
                                                 {"Authorization", "Bearer k"},
                                                 {"OpenAI-Organization", "org"}}));
        EXPECT_EQ(request.timeout.count(), 0);
    }
    // Without a key the Gemini and Anthropic families still send their key header, empty.
    ChatTarget gemini{"http://h/", WireFamily::Gemini, "", "g-1", std::nullopt, std::nullopt};
    EXPECT_EQ(chat_turn_request(gemini, agent::ModelRequest{}).url,
              "http://h/v1beta/models/g-1:streamGenerateContent?alt=sse");
    // This differs from the chat completions format, where a missing key means that no
    // Authorization header is sent.
    EXPECT_EQ(chat_turn_request(gemini, agent::ModelRequest{}).headers,
              (net::Headers{{"Content-Type", "application/json"}, {"x-goog-api-key", ""}}));
    ChatTarget anthropic{"http://h", WireFamily::Anthropic, "", "c", std::nullopt, std::nullopt};
    EXPECT_EQ(chat_turn_request(anthropic, agent::ModelRequest{}).headers,
              (net::Headers{{"Content-Type", "application/json"}, {"x-api-key", ""}, {"anthropic-version", "2023-06-01"}}));

    // Pins the less obvious choices: the Responses and Minimax formats are both handled by the
    // Anthropic family, not by the chat completions one. A change in this mapping changes the
    // address, the headers and the body of their chats.
    EXPECT_EQ(wire_family(llm_client::ApiFormat::OpenAIResponses), WireFamily::Anthropic);
    EXPECT_EQ(wire_family(llm_client::ApiFormat::Minimax), WireFamily::Anthropic);
    EXPECT_EQ(wire_family(llm_client::ApiFormat::Google), WireFamily::Gemini);
}

}  // namespace
}  // namespace nokrem::commands::test
