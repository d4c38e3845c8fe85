#include "tools/local_tool_support.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace nokrem::tools::local {
namespace {

TEST(ProjectFolder, IsTheFirstMountedFolderTrimmedAndExpanded) {
    test::TempEnv env;
    const std::string home = env.home().string();
    struct Case {
        std::optional<std::string> project_path;
        std::optional<std::string> want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {std::nullopt, std::nullopt},
             {"/w/a", "/w/a"},
             {"/w/a,/w/b", "/w/a"},
             {" \t/w/a , /w/b,/w/c", "/w/a"},
             {"~/a,~/b", home + "/a"},
             {"~", home},
             {"/w/a,", "/w/a"},
             {"", std::nullopt},
             {"  ", std::nullopt},
             {",/w/b", std::nullopt},
         }) {
        SCOPED_TRACE(c.project_path.value_or("(none)"));
        EXPECT_EQ(project_folder(c.project_path), c.want);
    }
}

}  // namespace
}  // namespace nokrem::tools::local
