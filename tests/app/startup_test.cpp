/*
 * Starts the real backend inside a throwaway environment and checks what that leaves behind: the
 * database and log files, file modes, the status of old tasks, and the MCP connections. Each test
 * creates its test::TempEnv before anything else, since start-up finds its data and config folders
 * through the environment. A second call to app::start_backend() in the same test stands for the
 * next program start on the same files. The state it returns gives access to the store and the MCP
 * manager, which the tests then query directly.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sys/stat.h>

#include <sstream>

#include "app/startup.h"
#include "mcp/manager.h"
#include "platform/secrets.h"
#include "store/database.h"
#include "support/sdk_server.h"
#include "support/temp_env.h"

using namespace nokrem;

namespace {

// Counts matching lines, not matches: a line holding the needle twice adds one, and empty text
// gives 0. An exact count also catches a message logged twice, which a plain search would let
// pass.
int count_lines_with(const std::string& text, const std::string& needle) {
    int count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) ++count;
    return count;
}

}  // namespace

TEST(Startup, CreatesTheStoreAndWritesOneStartLineEachTime) {
    test::TempEnv env;
    auto app_dir = env.data() / "tarvelon-nokrem";
    auto first = app::start_backend();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(std::filesystem::exists(app_dir / "tarvelon-nokrem.db"));
    EXPECT_EQ(count_lines_with(test::read_file(app_dir / "app.log"), "] [INFO] Tarvelon AI Nokrem started"), 1);
    ASSERT_TRUE((*first)->db->list_mcp_servers().has_value());  // the MCP table exists

    // The first state is still alive here, so this start opens a database that another handle
    // already holds. The log has to grow from one start line to two; a start that truncated the
    // file would leave the count at 1.
    auto second = app::start_backend();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(count_lines_with(test::read_file(app_dir / "app.log"), "Tarvelon AI Nokrem started"), 2);
}

TEST(Startup, KeepsTheDataFolderAndTheDatabaseToTheUserAlone) {
    test::TempEnv env;
    const auto app_dir = env.data() / "tarvelon-nokrem";
    const auto db_file = app_dir / "tarvelon-nokrem.db";
    auto started = app::start_backend();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(test::file_mode(app_dir), 0700u);
    EXPECT_EQ(test::file_mode(db_file), 0600u);

    // The journal lives only while a write is open: hold one and look at it.
    SQLite::Database writer(db_file.string(), SQLite::OPEN_READWRITE);
    writer.exec("BEGIN IMMEDIATE");
    // BEGIN IMMEDIATE takes the write lock but changes no page. The insert is what makes SQLite
    // create the rollback journal.
    writer.exec("INSERT INTO settings (key, value) VALUES ('k', 'v')");
    // SQLite gives a journal the mode of its database file, so 0600 here depends on the database
    // having been tightened before this write.
    EXPECT_EQ(test::file_mode(app_dir / "tarvelon-nokrem.db-journal"), 0600u);
    // Drops the test row and frees the write lock, so the next start can write to the same file.
    writer.exec("ROLLBACK");

    // A folder and database left open by an earlier version are tightened at the next start.
    ASSERT_EQ(::chmod(app_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(db_file.c_str(), 0644), 0);
    auto again = app::start_backend();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::file_mode(app_dir), 0700u);
    EXPECT_EQ(test::file_mode(db_file), 0600u);
    // A query through the new state shows that the store still works after its modes were changed.
    EXPECT_TRUE((*again)->db->list_tasks().has_value());
}

TEST(Startup, TightensAKeyFileLeftOpenToOthersAndMakesNoneWhereThereIsNone) {
    test::TempEnv env;
    const auto key_dir = env.config() / "tarvelon-nokrem";
    const auto key_file = key_dir / "secret.key";
    ASSERT_TRUE(app::start_backend().has_value());
    // The folder itself must be absent, not just the key: a start without a key to protect creates
    // nothing under the config path.
    EXPECT_FALSE(std::filesystem::exists(key_dir));

    // A key made by the app, then opened up by hand or a careless copy.
    auto sealed = platform::protect_secret("sk-test");
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    // Kept for comparison after the restart. A start that replaced the key with a fresh one would
    // pass both mode checks, yet leave the sealed secret unreadable.
    const std::string key = test::read_file(key_file);
    ASSERT_EQ(::chmod(key_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
    auto started = app::start_backend();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(test::file_mode(key_dir), 0700u);
    EXPECT_EQ(test::file_mode(key_file), 0600u);
    EXPECT_EQ(test::read_file(key_file), key);
    EXPECT_EQ(platform::unprotect_secret(*sealed), "sk-test");
}

TEST(Startup, ATaskLeftRunningByAnEarlierProgramIsFailedBeforeTheWindowLoads) {
    test::TempEnv env;
    {
        // The enclosing block destroys this state before the next start, as if the first program
        // had ended with its task unfinished.
        auto first = app::start_backend();
        ASSERT_TRUE(first.has_value()) << first.error();
        auto& db = *(*first)->db;
        // Both tasks are built alike and differ only in their status, so the different outcomes
        // below can come from nothing else.
        for (const char* id : {"cut", "done"}) {
            ASSERT_TRUE(db.create_task(id, id, "D", std::nullopt));
            ASSERT_TRUE(db.add_task_message(std::string("m-") + id, id, "user", "go"));
        }
        ASSERT_TRUE(db.set_task_status("cut", "running"));
        ASSERT_TRUE(db.set_task_status("done", "completed"));
    }
    auto again = app::start_backend();
    ASSERT_TRUE(again.has_value()) << again.error();
    auto& db = *(*again)->db;
    EXPECT_EQ((*db.get_task("cut"))->status, "failed");
    EXPECT_EQ((*db.get_task("done"))->status, "completed");
    // Marking the task as failed neither removes its message nor adds one.
    EXPECT_EQ(db.get_task_messages("cut")->size(), 1u);
}

TEST(Startup, AStoreThatRefusesTheFailMarkStillStartsAndSaysSo) {
    test::TempEnv env;
    {
        auto first = app::start_backend();
        ASSERT_TRUE(first.has_value()) << first.error();
        ASSERT_TRUE((*first)->db->create_task("cut", "cut", "D", std::nullopt));
        ASSERT_TRUE((*first)->db->set_task_status("cut", "running"));
    }
    // The trigger is stored in the database, so it outlives this temporary connection and meets
    // the next start. It fires for each updated row, which is why a running task must exist:
    // without one the update would touch no row and succeed. Opening and reading the store are
    // unaffected.
    SQLite::Database(env.data() / "tarvelon-nokrem" / "tarvelon-nokrem.db", SQLite::OPEN_READWRITE)
        .exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    ::testing::internal::CaptureStderr();
    auto again = app::start_backend();
    // Fetching the text also ends the capture, so it comes before the assertion; an early return
    // there would leave stderr redirected for later tests.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(said, "Failed to mark interrupted tasks as failed: SQLite error: disk is full\n");
    // ABORT undoes the whole statement, so the task keeps its old status.
    EXPECT_EQ((*(*again)->db->get_task("cut"))->status, "running");
}

// A link in the key's place, or in its folder's, points at something else: start-up
// leaves that as it is, and the key is refused when it is needed.
TEST(Startup, ChangesNothingThroughALinkInThePlaceOfTheKeyOrItsFolder) {
    test::TempEnv env;
    const auto key_dir = env.config() / "tarvelon-nokrem";
    const auto key_file = key_dir / "secret.key";
    const auto unrelated = env.root() / "unrelated.conf";
    test::write_file(unrelated, "setting = 1\n");
    // chmod follows links. If start-up applied 0600 to the key path without looking, this 0644
    // file would be the one to change.
    ASSERT_EQ(::chmod(unrelated.c_str(), 0644), 0);
    std::filesystem::create_directories(key_dir);
    ASSERT_EQ(::chmod(key_dir.c_str(), 0755), 0);
    std::filesystem::create_symlink(unrelated, key_file);

    auto started = app::start_backend();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(test::file_mode(unrelated), 0644u);
    EXPECT_EQ(test::read_file(unrelated), "setting = 1\n");
    EXPECT_TRUE(std::filesystem::is_symlink(key_file));
    EXPECT_EQ(test::file_mode(key_dir), 0700u);  // the real folder is still tightened

    // The folder itself a link: its target keeps its mode; the key inside it is the key.
    std::filesystem::remove_all(key_dir);
    const auto elsewhere = env.root() / "elsewhere";
    test::write_file(elsewhere / "secret.key", std::string(32, 'k'));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    // Unlike the first half, the key is now a regular file reached through a linked folder. It
    // goes from 0644 to 0600, while the folder behind the link stays at 0755.
    ASSERT_EQ(::chmod((elsewhere / "secret.key").c_str(), 0644), 0);
    std::filesystem::create_directory_symlink(elsewhere, key_dir);
    auto again = app::start_backend();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::file_mode(elsewhere), 0755u);
    EXPECT_EQ(test::file_mode(elsewhere / "secret.key"), 0600u);
    EXPECT_EQ(test::read_file(elsewhere / "secret.key"), std::string(32, 'k'));
}

TEST(Startup, AnUnusableDataFolderEndsWithTheDatabaseMessage) {
    test::TempEnv env;
    test::write_file(env.root() / "not-a-folder", "x");
    // A plain file as the data root makes creating a folder below it fail for every user, root
    // included, which a permission bit would not.
    env.set_env("XDG_DATA_HOME", (env.root() / "not-a-folder").string());
    auto started = app::start_backend();
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with("Failed to initialize database: ")) << started.error();
}

TEST(AutoConnect, ConnectsEnabledServersOneAfterAnotherInNameOrder) {
    test::TempEnv env;
    test::SdkServer server({});
    ASSERT_TRUE(server.ok()) << server.error();
    auto state = app::start_backend();
    ASSERT_TRUE(state.has_value()) << state.error();
    auto& db = *(*state)->db;
    // A gtest ASSERT needs a function returning void, and a failure leaves only this lambda, not
    // the test.
    auto add = [&](std::string id, std::string name, std::string url, bool enabled) {
        store::MCPServerConfig config;
        config.id = std::move(id);
        config.name = std::move(name);
        config.server_url = std::move(url);
        config.enabled = enabled;
        config.created_at = "2025-01-01T00:00:00.000Z";
        config.updated_at = config.created_at;
        ASSERT_TRUE(db.save_mcp_server(config).has_value());
    };
    // Saved in the order c, a, b, d, so the expected output cannot come from insertion order. The
    // unreachable server sorts between the two good ones: c-third connecting proves that one
    // failure does not stop the rest.
    add("s3", "c-third", server.base_url() + "/mcp", true);
    add("s1", "a-first", server.base_url() + "/mcp", true);
    add("s2", "b-unreachable", "http://127.0.0.1:9/mcp", true);
    add("s4", "d-disabled", server.base_url() + "/mcp", false);

    std::ostringstream out, err;
    app::auto_connect_mcp_servers(**state, out, err);

    EXPECT_EQ(out.str(), "Auto-connected MCP server: a-first\nAuto-connected MCP server: c-third\n");
    EXPECT_TRUE(err.str().starts_with("Failed to auto-connect MCP server 'b-unreachable': ")) << err.str();
    EXPECT_EQ(count_lines_with(err.str(), "Failed"), 1);
    auto statuses = (*state)->mcp_manager->get_statuses();
    std::map<std::string, std::string> by_id;
    for (const auto& status : statuses) by_id[status.id] = mcp::to_string(status.status);
    EXPECT_EQ(by_id["s1"], "Connected");
    EXPECT_EQ(by_id["s2"], "Error");
    EXPECT_EQ(by_id["s3"], "Connected");
    // Asked with contains() because by_id["s4"] would insert the entry. A disabled server has no
    // status at all, not a disconnected one.
    EXPECT_FALSE(by_id.contains("s4"));
}
