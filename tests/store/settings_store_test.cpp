#include <gtest/gtest.h>

#include <map>

#include "platform/secrets.h"
#include "store_fixture.h"

namespace nokrem::store::test {
namespace {

class SettingsStoreTest : public StoreTest {
protected:
    std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        SQLite::Database conn = raw();
        SQLite::Statement stmt(conn, "SELECT key, value FROM settings");
        while (stmt.executeStep()) out[stmt.getColumn(0).getString()] = stmt.getColumn(1).getString();
        return out;
    }
    void put(const std::string& key, const std::string& value) {
        SQLite::Database conn = raw();
        SQLite::Statement stmt(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
        stmt.bind(1, key);
        stmt.bind(2, value);
        stmt.exec();
    }
    Settings load() {
        auto loaded = db->get_settings();
        EXPECT_TRUE(loaded) << loaded.error().to_string();
        return loaded ? *loaded : Settings{};
    }
};

TEST_F(SettingsStoreTest, AnEmptyTableLoadsTheDefaults) {
    EXPECT_EQ(util::dump(to_json(load())), util::dump(to_json(Settings::defaults())));
}

TEST_F(SettingsStoreTest, SavesSevenRowsWithTheKeysProtected) {
    Settings s;
    s.api_key = "sk-secret";
    s.model = "gpt-4o";
    s.base_url = "https://api.openai.com/v1";
    s.max_tokens = 1000;
    s.temperature = 1.0f;
    s.provider = "openai";
    s.provider_keys = {{"openai", "sk-secret"}, {"groq", "gsk"}};
    s.openai_organization = "org";
    s.openai_project = "proj";
    ASSERT_TRUE(db->save_settings(s));

    auto stored = rows();
    EXPECT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored["model"], "gpt-4o");
    EXPECT_EQ(stored["base_url"], "https://api.openai.com/v1");
    EXPECT_EQ(stored["max_tokens"], "1000");
    EXPECT_EQ(stored["temperature"], "1");
    EXPECT_EQ(stored["provider"], "openai");
    for (const char* secret : {"api_key", "provider_keys"}) {
        SCOPED_TRACE(secret);
        EXPECT_TRUE(stored[secret].starts_with("nokrem-protected:v1:"));
        EXPECT_EQ(stored[secret].find("sk-secret"), std::string::npos);
    }
    EXPECT_EQ(platform::unprotect_secret(stored["provider_keys"]), R"({"groq":"gsk","openai":"sk-secret"})");

    Settings loaded = load();
    s.openai_organization.reset();
    s.openai_project.reset();
    EXPECT_EQ(util::dump(to_json(loaded)), util::dump(to_json(s)));
    EXPECT_FALSE(to_json(loaded).contains("openai_organization"));
    EXPECT_FALSE(to_json(loaded).contains("openai_project"));
}

TEST_F(SettingsStoreTest, AnEmptyProviderIsStoredResolvedButTheRecordKeepsIt) {
    Settings s;
    s.provider = "";
    s.model = "gemini-1.5-pro";
    ASSERT_TRUE(db->save_settings(s));
    EXPECT_EQ(s.provider, "");
    EXPECT_EQ(rows()["provider"], "google");
    EXPECT_EQ(load().provider, "google");
}

TEST_F(SettingsStoreTest, LegacyPlainKeysStillLoad) {
    put("api_key", "sk-plain");
    put("provider", "openrouter");
    put("provider_keys", R"({"openrouter":"or-key"})");
    Settings s = load();
    EXPECT_EQ(s.api_key, "sk-plain");
    EXPECT_EQ(s.provider_keys.at("openrouter"), "or-key");
}

TEST_F(SettingsStoreTest, ADamagedProtectedKeyLoadsAsEmptyNeverAsItsText) {
    ASSERT_TRUE(db->save_settings([] {
        Settings s;
        s.api_key = "sk-secret";
        return s;
    }()));
    std::string stored = rows()["api_key"];
    const std::size_t inside = platform::PROTECTED_MARKER.size() + 20;
    stored[inside] = stored[inside] == 'A' ? 'B' : 'A';
    put("api_key", stored);
    put("provider_keys", "nokrem-protected:v1:not base64!");
    Settings s = load();
    EXPECT_EQ(s.api_key, "");
    EXPECT_TRUE(s.provider_keys.empty());
}

TEST_F(SettingsStoreTest, AnEmptyKeyIsFilledFromTheProvidersEntry) {
    put("provider", "openrouter");
    put("provider_keys", R"({"openrouter":"or-key"})");
    EXPECT_EQ(load().api_key, "or-key");
    put("provider", "groq");
    EXPECT_EQ(load().api_key, "");
}

TEST_F(SettingsStoreTest, StoredNumbersThatDoNotReadFallBack) {
    struct Case { const char* text; std::uint32_t want; };
    for (auto [text, want] : std::initializer_list<Case>{
             {"4096", 8192}, {"abc", 8192}, {"-1", 8192}, {"8192.0", 8192}, {" 100", 8192}, {"4294967296", 8192},
             {"+100", 100}}) {
        SCOPED_TRACE(text);
        put("max_tokens", text);
        EXPECT_EQ(load().max_tokens, want);
    }
    struct TempCase { const char* text; float want; };
    for (auto [text, want] : std::initializer_list<TempCase>{
             {"0.7", 0.3f}, {"0.705", 0.3f}, {"0.75", 0.75f}, {"warm", 0.3f}, {"1", 1.0f}}) {
        SCOPED_TRACE(text);
        put("temperature", text);
        EXPECT_EQ(load().temperature, want);
    }
}

TEST_F(SettingsStoreTest, ProviderKeysThatAreNotAnObjectOfStringsAreIgnored) {
    for (const char* text : {R"(["a"])", R"({"openai":1})", "not json", ""}) {
        SCOPED_TRACE(text);
        put("provider_keys", text);
        EXPECT_TRUE(load().provider_keys.empty());
    }
}

TEST_F(SettingsStoreTest, TheOldAnthropicOriginIsMovedAtEveryLoadAndKeptInTheTable) {
    put("base_url", "https://api.anthropic.com");
    put("model", "claude-3-opus");
    put("provider", "anthropic");
    put("api_key", "sk-ant");
    Settings s = load();
    EXPECT_EQ(s.base_url, "https://api.tarvelon.ai/tapi/v1");
    EXPECT_EQ(s.provider, "tarvelon");
    EXPECT_EQ(s.api_key, "");
    EXPECT_EQ(s.provider_keys.at("anthropic"), "sk-ant");
    EXPECT_EQ(rows()["base_url"], "https://api.anthropic.com");

    ASSERT_TRUE(db->save_settings(s));
    Settings again = load();
    EXPECT_EQ(again.api_key, "");
    EXPECT_EQ(again.provider_keys.at("anthropic"), "sk-ant");

    put("base_url", "https://api.anthropic.com/");
    EXPECT_EQ(load().base_url, "https://api.anthropic.com/");
}

TEST_F(SettingsStoreTest, AFailedSaveLeavesTheEarlierSettingsWhole) {
    Settings first;
    first.api_key = "first-key";
    first.model = "first-model";
    first.base_url = "http://first";
    ASSERT_TRUE(db->save_settings(first));
    const auto before = rows();

    // The third row of a save is base_url: refuse it.
    exec("CREATE TRIGGER refuse_base_url BEFORE INSERT ON settings WHEN NEW.key = 'base_url' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    Settings second;
    second.api_key = "second-key";
    second.model = "second-model";
    second.base_url = "http://second";
    auto saved = db->save_settings(second);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "SQLite error: refused");
    EXPECT_EQ(rows(), before);
    Settings loaded = load();
    EXPECT_EQ(loaded.api_key, "first-key");
    EXPECT_EQ(loaded.model, "first-model");
}

TEST_F(SettingsStoreTest, ASaveThatCannotProtectItsKeysWritesNothing) {
    // A directory where the key file belongs: no key can be read or made.
    std::filesystem::create_directories(env.config() / "tarvelon-nokrem" / "secret.key");
    Settings s;
    s.api_key = "sk";
    auto saved = db->save_settings(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, DbError::Kind::Io);
    EXPECT_TRUE(rows().empty());
}

TEST_F(SettingsStoreTest, AKeyFileThatIsALinkFailsTheSaveWithItsPath) {
    const auto key_file = env.config() / "tarvelon-nokrem" / "secret.key";
    const auto unrelated = env.root() / "unrelated";
    nokrem::test::write_file(unrelated, std::string(32, 'u'));
    std::filesystem::create_directories(key_file.parent_path());
    std::filesystem::create_symlink(unrelated, key_file);
    Settings s;
    s.api_key = "sk";
    auto saved = db->save_settings(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(),
              "IO error: the secret key file is a symbolic link (links are not followed); put the key file itself at " +
                  key_file.string());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(nokrem::test::read_file(unrelated), std::string(32, 'u'));
}

TEST_F(SettingsStoreTest, BooleanSettings) {
    auto missing = db->get_bool_setting("onboarded");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(db->set_bool_setting("onboarded", true));
    EXPECT_EQ(rows()["onboarded"], "true");
    EXPECT_TRUE(*db->get_bool_setting("onboarded"));
    ASSERT_TRUE(db->set_bool_setting("onboarded", false));
    EXPECT_EQ(rows()["onboarded"], "false");

    struct Case { const char* text; bool want; };
    for (auto [text, want] : std::initializer_list<Case>{
             {"true", true}, {"1", true}, {"True", false}, {"yes", false}, {" true", false}, {"", false}}) {
        SCOPED_TRACE(text);
        put("onboarded", text);
        EXPECT_EQ(*db->get_bool_setting("onboarded"), want);
    }
    // The load ignores keys it does not know.
    EXPECT_EQ(util::dump(to_json(load())), util::dump(to_json(Settings::defaults())));
}

}  // namespace
}  // namespace nokrem::store::test
