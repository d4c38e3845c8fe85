#include "support/allocation_meter/allocation_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace nokrem::test {
namespace {

std::atomic<bool> metering{false};
std::atomic<std::int64_t> balance{0};
std::atomic<std::int64_t> highest{0};

void count(void* block, bool given) {
    if (!block || !metering.load(std::memory_order_relaxed)) return;
    // The allocator's own size of the block: what it really holds, and the same
    // number when the block comes back, whichever form of delete gives it back.
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = balance.fetch_add(given ? size : -size) + (given ? size : -size);
    std::int64_t seen = highest.load();
    while (now > seen && !highest.compare_exchange_weak(seen, now)) {
    }
}

}  // namespace

AllocationMeter::AllocationMeter() {
    balance.store(0);
    highest.store(0);
    metering.store(true);
}

AllocationMeter::~AllocationMeter() { metering.store(false); }

std::int64_t AllocationMeter::peak_bytes() const { return highest.load(); }

}  // namespace nokrem::test

// Every form that takes no alignment is replaced, so that each block is taken and
// given back by the same pair (a sanitizer's own sized delete would otherwise meet a
// block from this malloc); the aligned forms keep theirs and are not counted.
namespace {

void* counted_new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    nokrem::test::count(block, true);
    return block;
}

void counted_delete(void* block) noexcept {
    nokrem::test::count(block, false);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { counted_delete(block); }
void operator delete[](void* block) noexcept { counted_delete(block); }
void operator delete(void* block, std::size_t) noexcept { counted_delete(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { counted_delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { counted_delete(block); }
