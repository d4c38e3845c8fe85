#include <gtest/gtest.h>

#include <ctime>

#include "store/app_log.h"
#include "support/temp_env.h"

namespace nokrem::store {
namespace {

class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder()); }
    std::filesystem::path folder() const { return env.data() / "tarvelon-nokrem"; }
    std::filesystem::path log() const { return folder() / "app.log"; }
    std::filesystem::path backup() const { return folder() / "app.log.1"; }
    nokrem::test::TempEnv env;
};

TEST_F(AppLogTest, PathsLieInTheDataFolderAndNeedIt) {
    EXPECT_EQ(app_log_path(), log());
    EXPECT_EQ(app_log_backup_path(), backup());
    env.set_env("XDG_DATA_HOME", std::nullopt);
    env.set_env("HOME", std::nullopt);
    EXPECT_FALSE(app_log_path());
    EXPECT_FALSE(app_log_backup_path());
    write_app_log("nowhere");  // quietly nothing
    EXPECT_EQ(tail_app_log(5), "");
    clear_app_log_files();
}

TEST_F(AppLogTest, ALineCarriesTheLocalTimeAndTheLevel) {
    env.set_env("TZ", "XYZ-2");  // two hours east of UTC, no daylight saving
    tzset();
    std::tm utc{};
    utc.tm_year = 2025 - 1900;
    utc.tm_mon = 2;
    utc.tm_mday = 2;
    utc.tm_hour = 7;
    utc.tm_min = 5;
    utc.tm_sec = 3;
    auto when = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(999);
    EXPECT_EQ(app_log_line(when, "M"), "[2025-03-02T09:05:03] [INFO] M\n");
    EXPECT_EQ(app_log_line(when, "a\nb"), "[2025-03-02T09:05:03] [INFO] a\nb\n");
    env.set_env("TZ", std::nullopt);
    tzset();
}

TEST_F(AppLogTest, WritesAppendLinesAndCreateTheFile) {
    write_app_log("Tarvelon AI Nokrem started");
    write_app_log("second");
    const std::string text = nokrem::test::read_file(log());
    EXPECT_TRUE(text.ends_with("] [INFO] Tarvelon AI Nokrem started\n" + text.substr(text.find('\n') + 1)));
    EXPECT_TRUE(text.substr(text.find('\n') + 1).ends_with("] [INFO] second\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(AppLogTest, RotatesOnlyAFileOverTheLimit) {
    struct Case { std::size_t size; bool rotates; };
    for (auto [size, rotates] : std::initializer_list<Case>{{1'000'000, false}, {1'000'001, true}}) {
        SCOPED_TRACE(size);
        nokrem::test::write_file(log(), std::string(size, 'x'));
        nokrem::test::write_file(backup(), "older generation");
        write_app_log("next");
        if (rotates) {
            EXPECT_EQ(std::filesystem::file_size(backup()), size);
            EXPECT_TRUE(nokrem::test::read_file(log()).ends_with("] [INFO] next\n"));
            EXPECT_EQ(nokrem::test::read_file(log()).find("xx"), std::string::npos);
        } else {
            EXPECT_EQ(nokrem::test::read_file(backup()), "older generation");
            EXPECT_GT(std::filesystem::file_size(log()), size);
        }
    }
}

TEST_F(AppLogTest, TailGivesTheLastLinesNewestFirst) {
    struct Case { std::string content; std::size_t n; std::string want; };
    for (const auto& [content, n, want] : std::initializer_list<Case>{
             {"a\nb\nc\n", 2, "c\nb"},
             {"a\nb\nc\n", 5, "c\nb\na"},
             {"a\nb\nc\n", 0, ""},
             {"a\r\n\r\nb", 3, "b\n\na"},
             {"a\n\nb\n", 3, "b\n\na"},
             {"only", 1, "only"},
             {"", 3, ""},
             {"x\r", 1, "x\r"},
             {"bad \xff utf8\n", 1, ""},
         }) {
        SCOPED_TRACE(content);
        nokrem::test::write_file(log(), content);
        EXPECT_EQ(tail_app_log(n), want);
    }
    nokrem::test::write_file(backup(), "from the backup\n");
    std::filesystem::remove(log());
    EXPECT_EQ(tail_app_log(200), "");
}

TEST_F(AppLogTest, ClearEmptiesTheLogAndRemovesTheBackup) {
    nokrem::test::write_file(log(), "a\nb\n");
    nokrem::test::write_file(backup(), "old\n");
    clear_app_log_files();
    ASSERT_TRUE(std::filesystem::exists(log()));
    EXPECT_EQ(std::filesystem::file_size(log()), 0u);
    EXPECT_FALSE(std::filesystem::exists(backup()));

    std::filesystem::remove(log());
    clear_app_log_files();
    ASSERT_TRUE(std::filesystem::exists(log()));
    EXPECT_EQ(std::filesystem::file_size(log()), 0u);
}

TEST_F(AppLogTest, AnUnwritableLogIsSwallowed) {
    std::filesystem::create_directories(log());  // a folder where the file belongs
    write_app_log("lost");
    clear_app_log_files();
    EXPECT_EQ(tail_app_log(3), "");
    EXPECT_TRUE(std::filesystem::is_directory(log()));
}

}  // namespace
}  // namespace nokrem::store
