#pragma once
// For tests of a time limit that must fire (or must not) only after the state it is
// about: the reply's head is in, the script has written its pid, the connection is
// made. On a busy machine a short limit can fire before that state is reached, and
// such a try shows nothing either way; a long limit would make every run wait for
// it. So the test starts short and, only while a try says the limit came too soon,
// tries again with twice the limit.

#include <chrono>
#include <functional>
#include <string_view>

namespace nokrem::test {

// What one try under a limit found.
enum class LimitTry {
    checked,   // the state under test came first, and the try checked what it is for
    too_soon,  // the limit fired before that state: nothing was shown, try again
};

// Runs `attempt` with `first` as its limit, then with twice the limit after every
// try that came too soon, for as long as the limit stays within `last`. True once a
// try checked; when even the longest limit came too soon the calling test fails
// here, naming `state` ("the reply's head came") and the last limit tried, and false
// is returned.
bool with_growing_limit(std::string_view state, const std::function<LimitTry(std::chrono::milliseconds limit)>& attempt,
                        std::chrono::milliseconds first = std::chrono::milliseconds(100),
                        std::chrono::milliseconds last = std::chrono::seconds(30));

}  // namespace nokrem::test
