/*
 * Checks how the text naming the mounted folders is read: project_folders cuts it into a list, and
 * project_folder gives the first entry with its tilde expanded. Commas separate folders but may
 * also be part of a folder's name, so the answer depends on which folders exist on disk at the
 * time of the call. The tests therefore create folders in a temporary home before asking. Fixed
 * tables cover the named cases, and a slower second reading of the same rule checks the answers on
 * random lists.
 */
#include "tools/local_tool_support.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "support/temp_env.h"
#include "util/text.h"

namespace nokrem::tools::local {
namespace {

TEST(ProjectFolder, IsTheFirstMountedFolderTrimmedAndExpanded) {
    test::TempEnv env;
    const std::string home = env.home().string();
    struct Case {
        std::optional<std::string> project_path;
        std::optional<std::string> want;
    };
    // A blank first entry yields no folder, and the reading does not move on to the next one:
    // ",/w/b" gives nothing, not "/w/b". The result is not tied to existence, as a plain path
    // comes back whether or not such a folder is there.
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
TEST(ProjectFolders, ATextNamingOneFolderIsThatFolderAndOtherTextsAreCutAtCommas) {
    test::TempEnv env;
    const std::string client = (env.home() / "Client, Inc").string();
    const std::string other = (env.home() / "other").string();
    std::filesystem::create_directories(client);
    std::filesystem::create_directories(other);
    // The name exists on disk but as a file, so it must not hold the text together: "~/Client,
    // Ltd" is still cut into "~/Client" and "Ltd".
    test::write_file(env.home() / "Client, Ltd", "a file, not a folder");
    struct Case {
        std::string project_path;
        std::vector<std::string> want;
    };
    // The row with a NUL byte at index 3 names no folder even though the text without it would, so
    // it is cut at the comma with the NUL kept. Its expected value takes the first comma in the
    // path as the one in "Client, Inc", which needs a temporary home without commas.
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
    // The list keeps "~" as it was written, while the single folder comes back expanded.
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
    // The round without "Acme" must come first, because the folder made in the second round stays.
    // Both rounds expect the same lists: "Acme" followed by ", Missing" stands as a piece of its
    // own whether it exists or not.
    for (const bool cut_exists : {false, true}) {
        if (cut_exists) std::filesystem::create_directories(home + "/Acme");
        // In "Acme, Ltd, Branch" the shorter run "Acme, Ltd" is also a folder, yet the longer one
        // wins. Empty pieces are kept as entries, so ",," between two folders gives an empty one
        // in the middle.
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
            // The first entry of the list and the single folder must agree, apart from the tilde.
            EXPECT_EQ(project_folder(c.project_path), platform::expand_tilde_path(c.want.front()));
        }
    }
}

// The same rule written plainly: cut at every comma, then from each piece on join as
// many following pieces as still name a folder, the most that do.
std::vector<std::string> folders_by_joining_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // At the last piece comma is npos, and substr clamps the huge count to the end of the
        // text. "a," gives "a" and "", so a trailing comma leaves an empty piece.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pieces.size();) {
        // A piece that starts no folder name still becomes an entry alone, so every turn of the
        // loop uses up at least one piece.
        std::size_t last = i;
        std::string joined;
        // The loop does not stop at the first join that fails: "/x/Client" may be missing while
        // "/x/Client, Inc" exists, and a later success replaces an earlier one.
        for (std::size_t j = i; j < pieces.size(); ++j) {
            joined += (j == i ? "" : ",") + pieces[j];
            const std::string_view trimmed = util::trim(joined);
            // With an error code a path that cannot be examined counts as no folder instead of
            // throwing.
            std::error_code ec;
            if (!trimmed.empty() && std::filesystem::is_directory(std::string(trimmed), ec)) last = j;
        }
        std::string folder;
        for (std::size_t j = i; j <= last; ++j) folder += (j == i ? "" : ",") + pieces[j];
        out.emplace_back(util::trim(folder));
        // Pieces joined into this folder are used up, so none can start a second entry.
        i = last + 1;
    }
    return out;
}

TEST(ProjectFolders, AgreeWithJoiningPiecesOnRandomListsOfCommaNamedFolders) {
    test::TempEnv env;
    const std::string root = env.root().string() + "/f";
    // The fixed seed repeats the same lists on every run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(3405);
    constexpr std::array<std::string_view, 5> tokens = {"a", "b", " ", ",", ",,"};
    // Joins up to the given number of tokens and may return an empty name. Commas and spaces are
    // among the tokens, which gives names such as "a,,b" or " b".
    auto name = [&](std::size_t most) {
        std::string out;
        for (std::size_t n = random() % (most + 1); n > 0; --n) out += tokens[random() % tokens.size()];
        return out;
    };
    for (int round = 0; round < 60; ++round) {
        // Folders from the previous round would change which joins succeed, so each round starts
        // from an empty root.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (int made = 0; made < 8; ++made) {
            std::filesystem::create_directories(root + "/" + name(4));
        }
        for (int text = 0; text < 40; ++text) {
            std::string list;
            for (std::size_t entries = 1 + random() % 3; entries > 0; --entries) {
                // A stray token may land before the separating comma, so entries can gain trailing
                // spaces, letters or further commas.
                if (!list.empty()) list += name(1) + ",";
                // The first three tokens hold no comma. A leading space is trimmed away and leaves
                // the path usable, while a leading letter makes it a relative path. Three entries
                // in four point below the root and the rest are short loose text.
                list += std::string(tokens[random() % 3]) + (random() % 4 ? root + "/" + name(4) : name(2));
            }
            SCOPED_TRACE(list);
            const auto folders = project_folders(list);
            ASSERT_EQ(std::vector<std::string>(folders.begin(), folders.end()), folders_by_joining_pieces(list));
        }
    }
}

}  // namespace
}  // namespace nokrem::tools::local
