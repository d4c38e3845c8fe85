#include <gtest/gtest.h>

#include <sys/stat.h>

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

    // A named pipe has no writer to wait for: refused at once, never replaced.
    std::filesystem::remove(key_file(env));
    ASSERT_EQ(::mkfifo(key_file(env).c_str(), 0600), 0);
    refused = protect_secret("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the secret key file is damaged");
    EXPECT_EQ(unprotect_secret(sealed), "");
    EXPECT_EQ(std::filesystem::status(key_file(env)).type(), std::filesystem::file_type::fifo);
}

// A link in the key's place points at some other file: reading it would take that
// file for the key (a 32-byte one silently), making one would write through it.
TEST(Secrets, AKeyFileThatIsALinkIsRefusedAndNeverFollowed) {
    nokrem::test::TempEnv env;
    const std::string sealed = *protect_secret("sealed with the real key");
    const auto other = env.root() / "unrelated";
    struct Case {
        const char* name;
        std::optional<std::string> target;  // nothing: the link dangles
    };
    for (const auto& c : std::initializer_list<Case>{
             {"to a file of key size", std::string(32, 'u')},
             {"to a text file", std::string("notes of another program\n")},
             {"to nothing", std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(other);
        std::filesystem::remove(key_file(env));
        if (c.target) {
            nokrem::test::write_file(other, *c.target);
            ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
        }
        std::filesystem::create_symlink(other, key_file(env));

        auto refused = protect_secret("x");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the secret key file is a symbolic link (links are not followed); "
                                   "put the key file itself at " + key_file(env).string());
        EXPECT_EQ(unprotect_secret(sealed), "");
        EXPECT_TRUE(std::filesystem::is_symlink(key_file(env)));
        if (c.target) {
            EXPECT_EQ(nokrem::test::read_file(other), *c.target);
            EXPECT_EQ(test::file_mode(other), 0644u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(other));
        }
    }
}

// A config folder linked elsewhere (a dotfiles checkout) still holds the key; the
// folder it points to keeps its mode.
TEST(Secrets, AKeyFolderThatIsALinkHoldsTheKeyAndKeepsItsMode) {
    nokrem::test::TempEnv env;
    const auto real = env.root() / "dotfiles" / "nokrem";
    std::filesystem::create_directories(real);
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    std::filesystem::create_directories(env.config());
    std::filesystem::create_directory_symlink(real, key_file(env).parent_path());

    auto sealed = protect_secret("kept");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(unprotect_secret(*sealed), "kept");
    EXPECT_EQ(std::filesystem::file_size(real / "secret.key"), 32u);
    EXPECT_EQ(test::file_mode(real / "secret.key"), 0600u);
    EXPECT_EQ(test::file_mode(real), 0755u);
    EXPECT_TRUE(std::filesystem::is_symlink(key_file(env).parent_path()));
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
