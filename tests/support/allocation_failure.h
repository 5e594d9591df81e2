// Replacement global allocation functions that can be told to fail, for
// tests of the out-of-memory roads. The module loaded by the host library
// resolves operator new to these as well (native builds). Include this
// header in exactly one source file of a test executable.
//
//     test::failAllocationsAfter(2); // the third allocation on this thread throws
//     ... call under test ...
//     test::stopFailingAllocations();
//
//     test::FailingLargeAllocations failing(bytes, 1); // on any thread, the
//     ... call under test ...                          // second block of at
//                                                      // least `bytes` throws
//
// liveAllocations() counts blocks allocated and not yet freed, so a test can
// check that a failed call left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {

namespace allocation_detail {
// Allocations still allowed on the arming thread; negative: no limit.
inline thread_local long t_remaining = -1;
inline std::atomic<long> g_live{0};
inline std::atomic<long> g_failures{0};
// Blocks of at least g_largeFrom bytes (0: none) on any thread: how many are
// still granted; negative: no limit.
inline std::atomic<std::size_t> g_largeFrom{0};
inline std::atomic<long> g_largeRemaining{-1};

inline bool refuse(std::size_t bytes)
{
    if (t_remaining == 0)
        return true;
    if (t_remaining > 0)
        --t_remaining;
    const std::size_t largeFrom = g_largeFrom.load();
    if (largeFrom != 0 && bytes >= largeFrom) {
        const long left = g_largeRemaining.load();
        if (left == 0)
            return true;
        if (left > 0)
            g_largeRemaining.store(left - 1);
    }
    return false;
}

inline void* allocate(std::size_t bytes, std::size_t alignment, bool nothrow)
{
    if (refuse(bytes)) {
        ++g_failures;
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    if (bytes == 0)
        bytes = 1;
    void* block = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        bytes = (bytes + alignment - 1) / alignment * alignment;
        block = std::aligned_alloc(alignment, bytes);
    } else {
        block = std::malloc(bytes);
    }
    if (!block) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    ++g_live;
    return block;
}

inline void release(void* block)
{
    if (!block)
        return;
    --g_live;
    std::free(block);
}
} // namespace allocation_detail

// From now on, `count` more allocations on the calling thread succeed and
// every later one fails, until stopFailingAllocations().
inline void failAllocationsAfter(long count) { allocation_detail::t_remaining = count; }
inline void stopFailingAllocations() { allocation_detail::t_remaining = -1; }
inline long liveAllocations() { return allocation_detail::g_live.load(); }
inline long failedAllocations() { return allocation_detail::g_failures.load(); }

// Process of the prepared instance with the allocations after `allowed`
// failing: the answer is 0x8007000E, the output buffer (`bytes` filled with
// `fill`) stays as it was, and no more blocks are live than before.
inline void expectProcessOutOfMemory(host::Instance& instance, long allowed, std::size_t bytes, std::uint8_t fill)
{
    GuardedBuffer output(bytes, fill);
    const long live = liveAllocations();
    failAllocationsAfter(allowed);
    const DspHResult result = instance.process(output.data());
    stopFailingAllocations();
    EXPECT_EQ(result, kDspOutOfMemory) << "allowed " << allowed;
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>(bytes, fill)) << "allowed " << allowed;
    EXPECT_TRUE(output.intact()) << "allowed " << allowed;
    EXPECT_LE(liveAllocations(), live) << "allowed " << allowed; // blocks may be gone, nothing added
}

// While alive, blocks of at least `bytes` on any thread fail after `granted`
// more of them have been given.
class FailingLargeAllocations {
public:
    FailingLargeAllocations(std::size_t bytes, long granted)
    {
        allocation_detail::g_largeRemaining.store(granted);
        allocation_detail::g_largeFrom.store(bytes);
    }
    ~FailingLargeAllocations()
    {
        allocation_detail::g_largeFrom.store(0);
        allocation_detail::g_largeRemaining.store(-1);
    }
    FailingLargeAllocations(const FailingLargeAllocations&) = delete;
    FailingLargeAllocations& operator=(const FailingLargeAllocations&) = delete;
};

} // namespace dspfx::test

// Kept out of line: GCC would otherwise inline a delete into its caller and,
// seeing std::free reach a block from operator new, warn of a mismatch
// (-Wmismatched-new-delete, notably under -fsanitize=thread).
#define DSPFX_ALLOCATOR [[gnu::noinline]]

DSPFX_ALLOCATOR void* operator new(std::size_t bytes)
{
    return dspfx::test::allocation_detail::allocate(bytes, 0, false);
}
DSPFX_ALLOCATOR void* operator new[](std::size_t bytes)
{
    return dspfx::test::allocation_detail::allocate(bytes, 0, false);
}
DSPFX_ALLOCATOR void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return dspfx::test::allocation_detail::allocate(bytes, 0, true);
    } catch (...) {
        return nullptr;
    }
}
DSPFX_ALLOCATOR void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    try {
        return dspfx::test::allocation_detail::allocate(bytes, 0, true);
    } catch (...) {
        return nullptr;
    }
}
DSPFX_ALLOCATOR void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    return dspfx::test::allocation_detail::allocate(bytes, static_cast<std::size_t>(alignment), false);
}
DSPFX_ALLOCATOR void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return dspfx::test::allocation_detail::allocate(bytes, static_cast<std::size_t>(alignment), false);
}
DSPFX_ALLOCATOR void operator delete(void* block) noexcept { dspfx::test::allocation_detail::release(block); }
DSPFX_ALLOCATOR void operator delete[](void* block) noexcept { dspfx::test::allocation_detail::release(block); }
DSPFX_ALLOCATOR void operator delete(void* block, std::size_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete[](void* block, std::size_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete(void* block, const std::nothrow_t&) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete(void* block, std::align_val_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete[](void* block, std::align_val_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}
DSPFX_ALLOCATOR void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    dspfx::test::allocation_detail::release(block);
}

#undef DSPFX_ALLOCATOR
