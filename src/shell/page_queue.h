#pragma once
// The scripts bound for the page (replies and events), kept in the order they were
// handed over from any thread. A message may be several scripts (a large one goes in
// pieces): they go in their order with nothing between them. The main loop takes them
// and reports each one back once the page has run it. While the page is still busy with a lot, newer scripts
// wait here rather than inside WebKit, and a replaceable one (a text event carrying
// the whole reply so far) gives way to the next one of the same name queued right
// behind it: a long reply streamed in small pieces then reaches the page as often as
// the page keeps up, not once per piece. Texts of one name are also paced by their
// size: each copy of a long reply the page runs is garbage for its script engine a
// moment later, and a page that keeps up with a megabyte a few milliseconds would
// otherwise pile up hundreds of megabytes of it before it collects.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nokrem::shell {

// How many bytes of scripts may be with the page at once; a larger script still goes,
// alone.
inline constexpr std::size_t PAGE_BYTES_IN_FLIGHT = 1 << 20;

// After a replaceable script has gone, the next one of its name waits for its own size
// at this rate (a megabyte: a quarter of a second; ten kilobytes: 2.4 ms; under 4 KiB
// it never waits), unless a script queues behind it, which then takes it along at once.
inline constexpr double PAGE_TEXT_BYTES_PER_SECOND = 4 << 20;

class PageQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit PageQueue(std::size_t bytes_in_flight = PAGE_BYTES_IN_FLIGHT,
                       double text_bytes_per_second = PAGE_TEXT_BYTES_PER_SECOND)
        : limit_(bytes_in_flight), text_rate_(text_bytes_per_second) {}

    // Any thread. `replace_key` is empty for a message that must run, else the name of
    // a replaceable event. True when the caller must have take() run on the main
    // loop (none is due yet).
    [[nodiscard]] bool push(std::vector<std::string> scripts, std::string replace_key = {});
    [[nodiscard]] bool push(std::string script, std::string replace_key = {}) {
        return push(std::vector<std::string>{std::move(script)}, std::move(replace_key));
    }

    // Main loop: the scripts that may go to the page now, oldest first. They count
    // as in flight until finished() is called for each.
    std::vector<std::string> take(Clock::time_point now = Clock::now());

    // Main loop, after take(): when the text it held back for its pace may go (call
    // take() again then); nullopt when it held nothing back.
    std::optional<Clock::time_point> held_until();

    // Main loop: the page has run one taken script of `bytes` bytes. True when more
    // may go now: call take() again.
    [[nodiscard]] bool finished(std::size_t bytes);

private:
    // One message: its scripts from `next` on have not gone yet.
    struct Entry {
        std::vector<std::string> scripts;
        std::string replace_key;
        std::size_t next = 0;
        std::size_t bytes = 0;
    };

    bool may_go(const Entry& entry) const;

    std::mutex mutex_;
    std::deque<Entry> queue_;
    std::size_t limit_;
    double text_rate_;
    std::size_t in_flight_ = 0;
    bool take_due_ = false;
    // The name of the last replaceable script that went, and when the next of that
    // name may follow it.
    std::string paced_key_;
    Clock::time_point paced_until_;
    std::optional<Clock::time_point> held_until_;
};

}  // namespace nokrem::shell
