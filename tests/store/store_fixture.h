#pragma once
// A fresh store in a temporary data folder, plus a second plain connection to the
// same file for arranging rows the store's own operations cannot make.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/paths.h"
#include "store/database.h"
#include "support/temp_env.h"

namespace nokrem::store::test {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open();
        ASSERT_TRUE(opened) << opened.error().to_string();
        db = *opened;
        auto mcp = db->create_mcp_tables();
        ASSERT_TRUE(mcp) << mcp.error().to_string();
    }

    std::filesystem::path db_path() const { return *platform::app_data_dir() / "tarvelon-nokrem.db"; }

    // A side connection; its changes are committed at once.
    SQLite::Database raw() const { return SQLite::Database(db_path().string(), SQLite::OPEN_READWRITE); }

    void exec(const std::string& sql) const { raw().exec(sql); }

    std::int64_t count(const std::string& table) const {
        return raw().execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
    }

    nokrem::test::TempEnv env;
    std::shared_ptr<Database> db;
};

}  // namespace nokrem::store::test
