/*
 * Checks how files and folders are kept to their owner, by setting a mode, making the call and
 * reading the mode back in a temporary folder. create_private_dir and create_private_file make
 * what is missing or tighten what exists, while tighten_private works only on what is already
 * there. Tightening removes access and adds none, and it leaves contents, links and another user's
 * folder alone.
 */
#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace nokrem::platform {
namespace {

TEST(PrivateFiles, FoldersAreMadeOrTightenedToTheOwnerAlone) {
    nokrem::test::TempEnv env;
    std::filesystem::create_directories(env.root() / "parents");
    // Set by chmod because the mode create_directories gives depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(::chmod((env.root() / "parents").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::optional<unsigned> existing;  // nothing: the folder is missing
        unsigned want;
    };
    // The result is the old mode without the bits outside 0700: 01777 loses the sticky bit along
    // with the access of others, and 0500 stays 0500, since the owner's missing write bit is not
    // added.
    for (auto [name, existing, want] : std::initializer_list<Case>{
             {"missing", std::nullopt, 0700},
             {"world-readable", 0755, 0700},
             {"group-writable", 0770, 0700},
             {"sticky-and-open", 01777, 0700},
             {"already-private", 0700, 0700},
             {"owner-read-only", 0500, 0500},
         }) {
        SCOPED_TRACE(name);
        const auto folder = env.root() / "parents" / name / "tarvelon-nokrem";
        if (existing) {
            std::filesystem::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), *existing), 0);
        }
        EXPECT_FALSE(create_private_dir(folder));
        EXPECT_EQ(test::file_mode(folder), want);
    }
    // Parents are the user's own business: never changed.
    EXPECT_EQ(test::file_mode(env.root() / "parents"), 0755u);

    // A file in the folder's place, or in the place of one of its parents, gives an error, which
    // reads as true here.
    nokrem::test::write_file(env.root() / "a-file", "x");
    EXPECT_TRUE(create_private_dir(env.root() / "a-file"));
    EXPECT_TRUE(create_private_dir(env.root() / "a-file" / "below"));
}

TEST(PrivateFiles, FilesAreMadeOrTightenedWithTheirContentKept) {
    nokrem::test::TempEnv env;
    const auto fresh = env.root() / "fresh.db";
    create_private_file(fresh);
    EXPECT_EQ(test::file_mode(fresh), 0600u);
    EXPECT_EQ(std::filesystem::file_size(fresh), 0u);

    const auto shared = env.root() / "shared.db";
    nokrem::test::write_file(shared, "rows");
    // 0664 has to become 0600 in place: a file made anew would lose the rows.
    ASSERT_EQ(::chmod(shared.c_str(), 0664), 0);
    create_private_file(shared);
    EXPECT_EQ(test::file_mode(shared), 0600u);
    EXPECT_EQ(nokrem::test::read_file(shared), "rows");

    create_private_file(env.root() / "no-such-folder" / "x.db");  // nothing to make, nothing thrown
    EXPECT_FALSE(std::filesystem::exists(env.root() / "no-such-folder"));
}

TEST(PrivateFiles, TighteningTakesOthersAccessAwayAndMakesNothing) {
    nokrem::test::TempEnv env;
    struct Case {
        std::string name;
        bool folder;
        unsigned before;
        unsigned want;
    };
    // The owner's bits are kept as they were, so 0444 becomes 0400 and not 0600.
    for (const auto& c : std::initializer_list<Case>{
             {"open file", false, 0644, 0600},
             {"group-writable file", false, 0660, 0600},
             {"read-only file", false, 0444, 0400},
             {"private file", false, 0600, 0600},
             {"open folder", true, 0755, 0700},
         }) {
        SCOPED_TRACE(c.name);
        const auto path = env.root() / c.name;
        if (c.folder) std::filesystem::create_directories(path);
        else nokrem::test::write_file(path, "key bytes");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        tighten_private(path);
        EXPECT_EQ(test::file_mode(path), c.want);
        if (!c.folder) {
            EXPECT_EQ(nokrem::test::read_file(path), "key bytes");
        }
    }

    // A link in the path's place is left as it is, and so is what it points to.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "link to a folder" : "link to a file");
        const auto target = env.root() / (folder ? "linked folder" : "linked file");
        const auto link = env.root() / (folder ? "folder link" : "file link");
        if (folder) std::filesystem::create_directories(target);
        else nokrem::test::write_file(target, "not a key");
        // The target starts with open modes, so a call that followed the link would show as 0700
        // or 0600.
        ASSERT_EQ(::chmod(target.c_str(), folder ? 0755 : 0644), 0);
        std::filesystem::create_symlink(target, link);
        tighten_private(link);
        EXPECT_EQ(test::file_mode(target), folder ? 0755u : 0644u);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (!folder) {
            EXPECT_EQ(nokrem::test::read_file(target), "not a key");
        }
    }

    tighten_private(env.root() / "missing.key");
    EXPECT_FALSE(std::filesystem::exists(env.root() / "missing.key"));
    // A pipe in the key's place is looked at without waiting for a writer.
    const auto pipe = env.root() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    tighten_private(pipe);
    EXPECT_EQ(test::file_mode(pipe), 0600u);
}

TEST(PrivateFiles, AFolderOfAnotherUserIsLeftAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    nokrem::test::TempEnv env;
    const auto folder = env.root() / "shared" / "tarvelon-nokrem";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // Only root may give a folder away, hence the skip above. Root could also change the mode
    // afterwards, so the unchanged 0755 shows that the owner is looked at; the call still reports
    // no error.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(create_private_dir(folder));
    EXPECT_EQ(test::file_mode(folder), 0755u);
}

}  // namespace
}  // namespace nokrem::platform
