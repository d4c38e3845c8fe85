/*
 * Checks that the folders follow environment variables, with a fallback when one is unset, and
 * that a tilde is expanded only where it stands for the home folder.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_env.h"

using namespace nokrem::platform;

TEST(Paths, FoldersFollowTheEnvironment) {
    nokrem::test::TempEnv env;
    EXPECT_EQ(app_data_dir(), env.data() / "tarvelon-nokrem");
    EXPECT_EQ(user_config_dir(), env.config());
    EXPECT_EQ(temp_dir(), env.tmp());
    env.set_env("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(app_data_dir(), env.home() / ".local/share/tarvelon-nokrem");
    env.set_env("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_dir(), "/tmp");
}

TEST(Paths, ExpandsOnlyALeadingTildeFolder) {
    nokrem::test::TempEnv env;
    std::string home = env.home().string();
    struct Case { std::string_view in; std::string want; };
    for (const auto& [in, want] : std::initializer_list<Case>{
             {"~", home}, {"~/a/b", home + "/a/b"}, {"~user/x", "~user/x"}, {"a/~/b", "a/~/b"},
             {"~\\x", "~\\x"}, {"", ""}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(expand_tilde_path(in), want);
    }
    // Without HOME there is nothing to put in the tilde's place, so the path comes back unchanged.
    env.set_env("HOME", std::nullopt);
    EXPECT_EQ(expand_tilde_path("~/a"), "~/a");
}
