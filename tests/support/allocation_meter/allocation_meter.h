#pragma once
// How much more memory the program held at its highest than when a meter started:
// every block that operator new hands out while a meter lives counts (on any thread),
// every block given back counts off, and the highest balance is kept. The suites that
// link this replace the global operator new and delete with counting ones, so only
// the suites that measure link it. One meter at a time.

#include <cstdint>

namespace nokrem::test {

class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // The highest balance so far, in bytes as the allocator gave them out.
    std::int64_t peak_bytes() const;
};

}  // namespace nokrem::test
