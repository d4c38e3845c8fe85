#pragma once
// The scripts bound for the page (replies and events), kept in the order they were
// handed over from any thread. The main loop takes them and reports each one back
// once the page has run it. While the page is still busy with a lot, newer scripts
// wait here rather than inside WebKit, and a replaceable one (a text event carrying
// the whole reply so far) gives way to the next one of the same name queued right
// behind it: a long reply streamed in small pieces then reaches the page as often as
// the page keeps up, not once per piece.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace nokrem::shell {

// How many bytes of scripts may be with the page at once; a larger script still goes,
// alone.
inline constexpr std::size_t PAGE_BYTES_IN_FLIGHT = 1 << 20;

class PageQueue {
public:
    explicit PageQueue(std::size_t bytes_in_flight = PAGE_BYTES_IN_FLIGHT) : limit_(bytes_in_flight) {}

    // Any thread. `replace_key` is empty for a script that must run, else the name of
    // a replaceable event. True when the caller must have take() run on the main
    // loop (none is due yet).
    [[nodiscard]] bool push(std::string script, std::string replace_key = {});

    // Main loop: the scripts that may go to the page now, oldest first. They count
    // as in flight until finished() is called for each.
    std::vector<std::string> take();

    // Main loop: the page has run one taken script of `bytes` bytes. True when more
    // may go now: call take() again.
    [[nodiscard]] bool finished(std::size_t bytes);

private:
    struct Entry {
        std::string script;
        std::string replace_key;
    };

    bool may_go(const Entry& next) const;

    std::mutex mutex_;
    std::deque<Entry> queue_;
    std::size_t limit_;
    std::size_t in_flight_ = 0;
    bool take_due_ = false;
};

}  // namespace nokrem::shell
