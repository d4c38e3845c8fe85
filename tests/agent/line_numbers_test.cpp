/*
 * Checks that number_lines puts a right-aligned line number and a tab before each line, counting
 * on from the given offset.
 */
#include "agent/line_numbers.h"

#include <gtest/gtest.h>

namespace nokrem::agent {
namespace {

TEST(NumberLines, RightAlignsInSixColumnsFollowedByATab) {
    EXPECT_TRUE(number_lines({}, 0).empty());
    EXPECT_EQ(number_lines({"first", ""}, 0), (std::vector<std::string>{"     1\tfirst", "     2\t"}));
    EXPECT_EQ(number_lines({"x"}, 99), std::vector<std::string>{"   100\tx"});
    // Seven digits outgrow the six columns and are kept whole.
    EXPECT_EQ(number_lines({"wide"}, 1234566), std::vector<std::string>{"1234567\twide"});
    EXPECT_EQ(number_lines({"\tkept as is "}, 999998), std::vector<std::string>{"999999\t\tkept as is "});
}

}  // namespace
}  // namespace nokrem::agent
