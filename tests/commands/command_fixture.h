#pragma once
// A fresh store and MCP manager in a temporary environment, a headless window, and
// a way to invoke a command and wait for its one reply.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/runner.h"
#include "mcp/manager.h"
#include "platform/paths.h"
#include "store/database.h"
#include "support/recording_window.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace nokrem::commands::test {

struct Answer {
    bool handled = false;
    bool ok = false;
    util::Json value;  // the reply as a generic value
    std::string text;  // the reply as written, keys in their order
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::Database::open();
        ASSERT_TRUE(opened) << opened.error().to_string();
        ASSERT_TRUE((*opened)->create_mcp_tables());
        state = std::make_shared<AppState>(AppState{*opened, std::make_shared<mcp::McpManager>()});
    }

    // Every task started by a test ends before its folders go away.
    void TearDown() override { task_runner().wait_idle(); }

    Answer invoke(const std::string& name, const util::Json& args = util::Json::object()) {
        auto promise = std::make_shared<std::promise<std::pair<bool, util::OrderedJson>>>();
        auto future = promise->get_future();
        const bool handled = invoke_dispatcher(state, window, name, args, [promise](bool ok, util::OrderedJson value) {
            promise->set_value({ok, std::move(value)});  // a second reply would throw here
        });
        if (!handled) return {};
        auto [ok, value] = future.get();
        return {true, ok, util::Json(value), util::dump(value)};
    }

    // A successful call's value; fails the test otherwise.
    util::Json call(const std::string& name, const util::Json& args = util::Json::object()) {
        auto answer = invoke(name, args);
        EXPECT_TRUE(answer.handled) << name;
        EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
        return answer.value;
    }

    // Saves settings that point a provider at `base_url`.
    void use_provider(const std::string& provider, const std::string& base_url, const std::string& api_key = "key",
                      const std::string& model = "test-model") {
        store::Settings settings;
        settings.provider = provider;
        settings.base_url = base_url;
        settings.api_key = api_key;
        settings.model = model;
        ASSERT_TRUE(state->db->save_settings(settings));
    }

    // Makes the store refuse the writes `when` matches, with SQLite's own abort and
    // `name` as its message, through a second connection to the same file.
    void refuse(const std::string& name, const std::string& when) {
        SQLite::Database conn((*platform::app_data_dir() / store::DATABASE_FILE_NAME).string(), SQLite::OPEN_READWRITE);
        conn.exec("CREATE TRIGGER " + name + " " + when + " BEGIN SELECT RAISE(ABORT, '" + name + "'); END");
    }

    nokrem::test::TempEnv env;
    std::shared_ptr<AppState> state;
    std::shared_ptr<nokrem::test::RecordingWindow> window = std::make_shared<nokrem::test::RecordingWindow>();
};

// The {"message": text} rejection of a failing body.
inline util::Json message(const std::string& text) { return util::Json{{"message", text}}; }

}  // namespace nokrem::commands::test
