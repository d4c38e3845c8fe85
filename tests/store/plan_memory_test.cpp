// What reading a stored plan may ask of memory. The global allocation functions of
// this test binary are replaced by ones that note the largest single request while
// a watch is on, and can refuse requests over a cap (as a memory limit would), so
// the bounds are counted in bytes, never timed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "store/records.h"

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> refuse_over{0};  // zero: no cap

void* allocate(std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
        const std::size_t cap = refuse_over.load(std::memory_order_relaxed);
        if (cap != 0 && size > cap) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Watches the allocations of one scope; `cap` makes every larger request fail.
class AllocationWatch {
public:
    explicit AllocationWatch(std::size_t cap = 0) {
        largest = 0;
        refuse_over = cap;
        watching = true;
    }
    ~AllocationWatch() {
        watching = false;
        refuse_over = 0;
    }
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    std::size_t largest_request() const { return largest.load(); }
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace nokrem::store::test {
namespace {

constexpr std::size_t TEN_MB = 10'000'000;

// A description of nothing but brackets once promised a step, and 72 bytes, for each.
// Read by the quick scanner (plain) and by the parser (an escape sends it there).
TEST(StoredPlanMemory, BracketsInADescriptionCostNothingBeyondTheText) {
    const std::string brackets(TEN_MB, '[');
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain", R"([{"step":1,"description":")" + brackets + R"(","status":"s"}])"},
        {"escaped", R"([{"step":1,"description":"\n)" + brackets + R"(","status":"s"}])"},
        {"array form", R"([[1,")" + brackets + R"({{","s"]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::vector<PlanStep>> plan;
        std::size_t largest_request = 0;
        {
            AllocationWatch watch;
            plan = read_stored_plan(c.text);
            largest_request = watch.largest_request();
        }
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->size(), 1u);
        EXPECT_GE(plan->front().description.size(), TEN_MB);
        // The description itself, with the room a growing string may take, and no more.
        EXPECT_LE(largest_request, 2 * c.text.size()) << largest_request;
    }
}

// Under a memory limit the readers give up on a plan too large, as documented:
// nothing, never an exception.
TEST(StoredPlanMemory, APlanLargerThanTheMemoryLeftReadsAsNothing) {
    const std::string long_text(TEN_MB, 'x');
    for (const std::string& text : {R"([{"step":1,"description":")" + long_text + R"(","status":"s"}])",
                                    R"([{"step":1,"description":"\t)" + long_text + R"(","status":"s"}])"}) {
        std::optional<std::vector<PlanStep>> plan = std::vector<PlanStep>{};
        {
            AllocationWatch watch(TEN_MB / 2);
            EXPECT_NO_THROW(plan = read_stored_plan(text));
        }
        EXPECT_FALSE(plan);
    }
}

}  // namespace
}  // namespace nokrem::store::test
