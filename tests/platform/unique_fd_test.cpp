#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace nokrem::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Each descriptor is closed exactly once, by its last owner: never leaked, and never
// closed a second time (by then its number may belong to another file).
TEST(UniqueFd, ClosesOnceByItsLastOwner) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    int replaced = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int kept = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(replaced, 0);
    ASSERT_GE(kept, 0);
    {
        UniqueFd owner(replaced);
        owner = UniqueFd(kept);
        EXPECT_FALSE(is_open(replaced));
        EXPECT_TRUE(is_open(kept));
        owner.reset();
        EXPECT_FALSE(is_open(kept));
        EXPECT_FALSE(owner.valid());
    }
    EXPECT_FALSE(UniqueFd(-1).valid());
}

}  // namespace
}  // namespace nokrem::platform
