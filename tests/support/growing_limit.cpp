/*
 * Repeats a timing test under doubling limits until one try reaches the state it is about.
 */
#include "support/growing_limit.h"

#include <gtest/gtest.h>

namespace nokrem::test {

bool with_growing_limit(std::string_view state, const std::function<LimitTry(std::chrono::milliseconds limit)>& attempt,
                        std::chrono::milliseconds first, std::chrono::milliseconds last) {
    std::chrono::milliseconds tried{0};
    // With the defaults the limits run 100, 200, 400 up to 25600 ms, as 51200 exceeds 30 s. A zero
    // limit would double to zero forever, so it ends the loop.
    for (auto limit = first; limit.count() > 0 && limit <= last; limit *= 2) {
        SCOPED_TRACE("time limit " + std::to_string(limit.count()) + " ms");
        if (attempt(limit) == LimitTry::checked) return true;
        tried = limit;
    }
    ADD_FAILURE() << "every time limit up to " << tried.count() << " ms ran out before " << state;
    return false;
}

}  // namespace nokrem::test
