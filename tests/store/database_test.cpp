#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "store/store_lock.h"
#include "store_fixture.h"

namespace nokrem::store::test {
namespace {

std::set<std::string> schema_objects(SQLite::Database& conn) {
    std::set<std::string> names;
    SQLite::Statement stmt(conn, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
    while (stmt.executeStep()) names.insert(stmt.getColumn(0).getString());
    return names;
}

TEST(DbError, PrintsTheThreeTexts) {
    EXPECT_EQ(DbError::sqlite("FOREIGN KEY constraint failed").to_string(), "SQLite error: FOREIGN KEY constraint failed");
    EXPECT_EQ(DbError::io("Could not find data directory").to_string(), "IO error: Could not find data directory");
    EXPECT_EQ(DbError::lock().to_string(), "Lock error");
}

TEST(DatabaseOpen, FirstStartCreatesTheFolderTheFileAndTheSchema) {
    nokrem::test::TempEnv env;
    const auto folder = env.data() / "tarvelon-nokrem";
    ASSERT_FALSE(std::filesystem::exists(folder));
    auto db = Database::open();
    ASSERT_TRUE(db) << db.error().to_string();
    ASSERT_TRUE((*db)->create_mcp_tables());
    ASSERT_TRUE(std::filesystem::is_regular_file(folder / "tarvelon-nokrem.db"));

    SQLite::Database conn((folder / "tarvelon-nokrem.db").string());
    EXPECT_EQ(schema_objects(conn),
              (std::set<std::string>{"table settings", "table conversations", "table messages", "table tasks",
                                     "table task_messages", "table mcp_servers", "index idx_messages_conversation",
                                     "index idx_task_messages_task"}));
}

TEST(DatabaseOpen, SecondStartKeepsEveryRow) {
    nokrem::test::TempEnv env;
    {
        auto db = Database::open();
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->create_conversation("c1", "Hello"));
        ASSERT_TRUE((*db)->add_message("m1", "c1", "user", "hi"));
        ASSERT_TRUE((*db)->create_task("t1", "T", "D", std::nullopt));
    }
    auto db = Database::open();
    ASSERT_TRUE(db);
    EXPECT_EQ((*db)->list_conversations()->size(), 1u);
    EXPECT_EQ((*db)->get_messages("c1")->size(), 1u);
    EXPECT_TRUE((*db)->get_task("t1")->has_value());
}

TEST(DatabaseOpen, ReportsAMissingDataFolder) {
    nokrem::test::TempEnv env;
    env.set_env("XDG_DATA_HOME", std::nullopt);
    env.set_env("HOME", std::nullopt);
    auto db = Database::open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string(), "IO error: Could not find data directory");
}

TEST(DatabaseOpen, ReportsAFolderThatCannotBeCreated) {
    nokrem::test::TempEnv env;
    nokrem::test::write_file(env.data() / "tarvelon-nokrem", "a file in the way");
    auto db = Database::open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::Io);
    EXPECT_TRUE(db.error().to_string().starts_with("IO error: ")) << db.error().to_string();
}

TEST(DatabaseOpen, ReportsAFileThatCannotBeOpened) {
    nokrem::test::TempEnv env;
    std::filesystem::create_directories(env.data() / "tarvelon-nokrem" / "tarvelon-nokrem.db");
    auto db = Database::open();
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string(), "SQLite error: unable to open database file");
}

TEST(DatabaseOpen, KeepsAnOlderTableWhoseStatementsThenFail) {
    nokrem::test::TempEnv env;
    const auto path = env.data() / "tarvelon-nokrem" / "tarvelon-nokrem.db";
    std::filesystem::create_directories(path.parent_path());
    {
        SQLite::Database conn(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        conn.exec("CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL)");
    }
    auto db = Database::open();
    ASSERT_TRUE(db) << db.error().to_string();
    auto tasks = (*db)->list_tasks();
    ASSERT_FALSE(tasks);
    EXPECT_EQ(tasks.error().to_string(), "SQLite error: no such column: description");
}

TEST_F(StoreTest, EnforcesForeignKeysOnItsConnection) {
    auto message = db->add_message("m1", "never-created", "user", "hi");
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
    auto task_message = db->add_task_message("m1", "never-created", "user", "hi");
    ASSERT_FALSE(task_message);
    EXPECT_EQ(task_message.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("messages") + count("task_messages"), 0);
}

TEST_F(StoreTest, RefusesColumnValuesOfAnotherStorageType) {
    struct Case {
        const char* name;
        const char* arrange;
        std::function<bool(Database&)> read_ok;
    };
    const std::vector<Case> cases = {
        {"text where a time is needed",
         "INSERT INTO conversations VALUES ('c', 'T', 'yesterday', 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"a fraction where a time is needed",
         "INSERT INTO conversations VALUES ('c', 'T', 1.5, 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"a blob where text is needed",
         "INSERT INTO conversations VALUES ('c', X'41', 1, 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"text that is not UTF-8",
         "INSERT INTO conversations VALUES ('c', CAST(X'FF41' AS TEXT), 1, 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"invalid UTF-8 after a long ASCII run",
         "INSERT INTO conversations VALUES ('c', CAST(X'4141414141414141414141FE' AS TEXT), 1, 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"a cut UTF-8 sequence at the end",
         "INSERT INTO conversations VALUES ('c', CAST(X'41414141414141414141C3' AS TEXT), 1, 1)",
         [](Database& d) { return d.list_conversations().has_value(); }},
        {"a current step beyond 32 bits",
         "INSERT INTO tasks VALUES ('t', 'T', 'D', 'planning', NULL, 2147483648, NULL, 1, 1)",
         [](Database& d) { return d.list_tasks().has_value(); }},
        {"a plan that is a blob",
         "INSERT INTO tasks VALUES ('t', 'T', 'D', 'planning', X'5B5D', 0, NULL, 1, 1)",
         [](Database& d) { return d.get_task("t").has_value(); }},
        {"a message timestamp that is text",
         "INSERT INTO conversations VALUES ('c', 'T', 1, 1); INSERT INTO messages VALUES ('m', 'c', 'user', 'x', 'now')",
         [](Database& d) { return d.get_messages("c").has_value(); }},
        {"text in the enabled flag",
         "INSERT INTO mcp_servers VALUES ('s', 'S', 'http://x', NULL, NULL, 'yes', 'a', 'b')",
         [](Database& d) { return d.list_mcp_servers().has_value(); }},
        {"a settings value that is a blob",
         "INSERT INTO settings VALUES ('model', X'37')",
         [](Database& d) { return d.get_settings().has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM messages; DELETE FROM conversations; DELETE FROM tasks; DELETE FROM mcp_servers; "
             "DELETE FROM settings");
        exec(c.arrange);
        EXPECT_FALSE(c.read_ok(*db));
    }
}

TEST_F(StoreTest, NonAsciiTextComesBackByteForByte) {
    const std::string title = "Планы на неделю: Über ✓ 日本語 🚀";
    ASSERT_TRUE(db->create_conversation("c", title));
    ASSERT_TRUE(db->add_message("m", "c", "user", std::string(13, 'a') + "é"));
    EXPECT_EQ(db->list_conversations()->front().title, title);
    EXPECT_EQ(db->get_messages("c")->front().content, std::string(13, 'a') + "é");
}

TEST_F(StoreTest, ColumnErrorsAreSqliteErrorsNamingTheColumn) {
    exec("INSERT INTO conversations VALUES ('c', 'T', 'yesterday', 1)");
    auto list = db->list_conversations();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().to_string(), "SQLite error: Invalid column type Text at index: 2, name: created_at");
}

TEST_F(StoreTest, SerialisesCallsFromManyThreads) {
    ASSERT_TRUE(db->create_task("t", "T", "D", std::nullopt));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                auto added = db->add_task_message(std::to_string(t) + "-" + std::to_string(i), "t", "user", "x");
                EXPECT_TRUE(added);
                EXPECT_TRUE(db->update_task_step("t", i, "running"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(db->get_task_messages("t")->size(), 100u);
}

TEST(StoreLock, AnOperationThatUnwindsBreaksTheLockForGood) {
    detail::StoreLock lock;
    EXPECT_EQ(lock.run([]() -> DbResult<int> { return 1; }).value(), 1);
    EXPECT_THROW(lock.run([]() -> DbResult<int> { throw std::logic_error("fault"); }), std::logic_error);
    EXPECT_TRUE(lock.is_broken());
    bool ran = false;
    auto after = lock.run([&]() -> DbResult<int> {
        ran = true;
        return 2;
    });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().to_string(), "Lock error");
    EXPECT_FALSE(ran);
}

TEST(StoreLock, DatabaseErrorsAreValuesAndLeaveTheLockWhole) {
    detail::StoreLock lock;
    auto failed = lock.run([]() -> DbResult<int> { throw SQLite::Exception("database is locked"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite error: database is locked");
    EXPECT_FALSE(lock.is_broken());
    EXPECT_TRUE(lock.run([]() -> DbResult<int> { return 3; }));
}

}  // namespace
}  // namespace nokrem::store::test
