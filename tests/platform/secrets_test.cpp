#include <gtest/gtest.h>

#include "platform/secrets.h"
#include "support/temp_env.h"

namespace nokrem::platform {
namespace {

std::filesystem::path key_file(const nokrem::test::TempEnv& env) {
    return env.config() / "tarvelon-nokrem" / "secret.key";
}

TEST(Secrets, RoundTripThroughAPrivateKeyMadeOnFirstUse) {
    nokrem::test::TempEnv env;
    ASSERT_FALSE(std::filesystem::exists(key_file(env)));
    for (std::string plain : {std::string("sk-ant-123"), std::string(), std::string("ключ ✓"), std::string(5000, 'k')}) {
        SCOPED_TRACE(plain.substr(0, 20));
        auto sealed = protect_secret(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_TRUE(sealed->starts_with("nokrem-protected:v1:"));
        EXPECT_TRUE(is_protected_secret(*sealed));
        if (!plain.empty()) {
            EXPECT_EQ(sealed->find(plain), std::string::npos);
        }
        EXPECT_EQ(unprotect_secret(*sealed), plain);
    }
    EXPECT_EQ(std::filesystem::file_size(key_file(env)), 32u);
    EXPECT_EQ(test::file_mode(key_file(env)), 0600u);
    EXPECT_EQ(test::file_mode(key_file(env).parent_path()), 0700u);
    EXPECT_NE(*protect_secret("same"), *protect_secret("same"));  // fresh nonce each time
}

TEST(Secrets, UnmarkedTextIsPlain) {
    nokrem::test::TempEnv env;
    for (const char* stored : {"sk-legacy", "", "nokrem-protected:v2:abc", "Nokrem-protected:v1:abc"}) {
        SCOPED_TRACE(stored);
        EXPECT_FALSE(is_protected_secret(stored));
        EXPECT_EQ(unprotect_secret(stored), stored);
    }
}

TEST(Secrets, AMarkedValueThatCannotBeOpenedIsEmpty) {
    nokrem::test::TempEnv env;
    const std::string sealed = *protect_secret("sk-secret");
    std::string flipped = sealed;
    flipped[PROTECTED_MARKER.size() + 20] = flipped[PROTECTED_MARKER.size() + 20] == 'A' ? 'B' : 'A';
    for (const std::string& damaged : {flipped, std::string(PROTECTED_MARKER), std::string(PROTECTED_MARKER) + "AAAA",
                                       std::string(PROTECTED_MARKER) + "!!!!", sealed.substr(0, sealed.size() - 8)}) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(unprotect_secret(damaged), "");
    }

    // Another machine's key: the value stays sealed.
    std::filesystem::remove(key_file(env));
    ASSERT_TRUE(protect_secret("new key made"));
    EXPECT_EQ(unprotect_secret(sealed), "");
}

TEST(Secrets, ReusesTheStoredKeyAndRefusesADamagedOne) {
    nokrem::test::TempEnv env;
    const std::string sealed = *protect_secret("kept");
    const std::string key = nokrem::test::read_file(key_file(env));
    ASSERT_TRUE(protect_secret("again"));
    EXPECT_EQ(nokrem::test::read_file(key_file(env)), key);
    EXPECT_EQ(unprotect_secret(sealed), "kept");

    nokrem::test::write_file(key_file(env), "short");
    auto refused = protect_secret("x");
    EXPECT_FALSE(refused);
    EXPECT_EQ(nokrem::test::read_file(key_file(env)), "short");  // never overwritten
    EXPECT_EQ(unprotect_secret(sealed), "");
}

TEST(Secrets, NoConfigFolderMeansNoProtection) {
    nokrem::test::TempEnv env;
    env.set_env("XDG_CONFIG_HOME", std::nullopt);
    env.set_env("HOME", std::nullopt);
    EXPECT_FALSE(protect_secret("x"));
    EXPECT_EQ(unprotect_secret("plain"), "plain");
}

}  // namespace
}  // namespace nokrem::platform
