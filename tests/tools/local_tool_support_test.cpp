#include "tools/local_tool_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/paths.h"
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

// A folder's name may hold commas; the list reading must not cut such a folder up,
// nor take it for a list when it is mounted beside others.
TEST(ProjectFolders, AWholeTextNamingAFolderIsOneFolderElseTheListIsCutAtEveryComma) {
    test::TempEnv env;
    const std::string client = (env.home() / "Client, Inc").string();
    const std::string other = (env.home() / "other").string();
    std::filesystem::create_directories(client);
    std::filesystem::create_directories(other);
    test::write_file(env.home() / "Client, Ltd", "a file, not a folder");
    struct Case {
        std::string project_path;
        std::vector<std::string> want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {client, {client}},
             {"  " + client + " \n", {client}},
             {"~/Client, Inc", {"~/Client, Inc"}},
             {"~/Client, Ltd", {"~/Client", "Ltd"}},
             {client + "," + other, {client, other}},
             {other + ",", {other, ""}},
             {other + " , ~/x", {other, "~/x"}},
             {std::string(client).insert(3, 1, '\0'), {client.substr(0, client.find(',')).insert(3, 1, '\0'), "Inc"}},
             {"", {""}},
         }) {
        SCOPED_TRACE(c.project_path);
        const auto folders = project_folders(c.project_path);
        EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.end()), c.want);
    }
    EXPECT_EQ(project_folder(client), client);
    EXPECT_EQ(project_folder("~/Client, Inc"), client);
    EXPECT_EQ(project_folder(client + "," + other), client);
}

// Each folder of the list is the longest run of comma-joined pieces naming an
// existing folder, whether or not the shorter cut ("Acme") exists beside it.
TEST(ProjectFolders, EachFolderIsTheLongestCommaJoinedRunThatNamesAFolder) {
    test::TempEnv env;
    const std::string home = env.home().string();
    const std::string acme = home + "/Acme, Ltd";
    const std::string deep = home + "/Acme, Ltd, Branch";
    const std::string other = home + "/other";
    std::filesystem::create_directories(acme);
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(other);
    struct Case {
        std::string project_path;
        std::vector<std::string> want;
    };
    for (const bool cut_exists : {false, true}) {
        if (cut_exists) std::filesystem::create_directories(home + "/Acme");
        for (const auto& c : std::initializer_list<Case>{
                 {acme + "," + other, {acme, other}},
                 {other + "," + acme, {other, acme}},
                 {" " + acme + " , " + other + " ", {acme, other}},
                 {"~/Acme, Ltd,~/other", {"~/Acme, Ltd", "~/other"}},
                 {acme + "," + acme, {acme, acme}},
                 {acme + ",," + other, {acme, "", other}},
                 {acme + ",", {acme, ""}},
                 {deep + "," + acme, {deep, acme}},
                 {acme + ", Branch", {deep}},
                 {acme + ", Missing," + other, {acme, "Missing", other}},
                 {home + "/Acme, Missing," + other, {home + "/Acme", "Missing", other}},
                 {"/nokrem/missing, Ltd," + acme, {"/nokrem/missing", "Ltd", acme}},
             }) {
            SCOPED_TRACE(c.project_path + (cut_exists ? " beside Acme" : ""));
            const auto folders = project_folders(c.project_path);
            EXPECT_EQ(std::vector<std::string>(folders.begin(), folders.end()), c.want);
            EXPECT_EQ(project_folder(c.project_path), platform::expand_tilde_path(c.want.front()));
        }
    }
}

}  // namespace
}  // namespace nokrem::tools::local
