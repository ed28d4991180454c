// Per-thread allocation tracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sim/image/firmware_libc.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_thread.h"

namespace {

// The heap cost of one allocation: the size rounded up to the alignment, plus the block header.
// With an alignment of 8, sizes 1 to 8 would all cost the header plus 8, and 9 would cost the
// header plus 16.
size_t block_of(size_t size) {
    return MEMMGR_BLOCK_HEADER_SIZE + (size + MEMMGR_BYTE_ALIGNMENT - 1) / MEMMGR_BYTE_ALIGNMENT * MEMMGR_BYTE_ALIGNMENT;
}

TEST(HeapTrace, CountsTheBlocksTheThreadStillHolds) {
    fw_test_run_clean([] {
        VeskThreadId self = vesk_thread_get_current_id();
        // 0xFFFFFFFF means the thread is not tracked, which is distinct from 0, a tracked thread
        // that holds nothing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);
        void* before = fw_malloc(10);  // allocated before tracking: not counted

        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u) << "the tracker's own memory is not counted";
        void* a = fw_malloc(100);
        void* b = fw_malloc(1);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(100) + block_of(1));
        fw_free(a);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(1));
        // Freeing a block the tracker never saw must leave the count alone, not subtract from it.
        fw_free(before);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(1));
        // The old block's size has to leave the count as the new one enters it. The result is
        // block_of(50), not the sum of both.
        void* grown = fw_realloc(b, 50);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(50));
        fw_free(grown);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0xFFFFFFFFu);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u) << "tracking starts afresh";
        memmgr_heap_disable_thread_trace(self);
    });
}

TEST(HeapTrace, ManyBlocksReleasedInAnyOrder) {
    fw_test_run_clean([] {
        VeskThreadId self = vesk_thread_get_current_id();
        // Read before tracking starts, so the last check also covers the memory the tracker takes
        // for itself.
        size_t free_before = memmgr_get_free_heap();
        memmgr_heap_enable_thread_trace(self);
        // The fixed seed gives the same 600 sizes, from 1 to 200 bytes, on each run.
        std::mt19937 random(7);
        std::vector<std::pair<void*, size_t>> held;
        size_t expected = 0;
        for(int i = 0; i < 600; i++) {
            size_t size = 1 + random() % 200;
            held.push_back({fw_malloc(size), block_of(size)});
            expected += block_of(size);
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        std::shuffle(held.begin(), held.end(), random);
        // Frees 500 of the 600 blocks in shuffled order and compares at each multiple of 50, from
        // 550 left down to 100. The rest go in one sweep and must bring the count to exactly 0.
        while(held.size() > 100) {
            fw_free(held.back().first);
            expected -= held.back().second;
            held.pop_back();
            if(held.size() % 50 == 0) {
                EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected) << held.size() << " blocks left";
            }
        }
        for(auto& entry : held) fw_free(entry.first);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << "the maps are released with the tracking";
    });
}

// Carries a block from the test thread to the other one, and brings back the block that thread
// allocates.
struct Shared {
    void* block = nullptr;
    void* own = nullptr;
};

int32_t free_the_block(void* context) {
    Shared* shared = static_cast<Shared*>(context);
    shared->own = fw_malloc(64);
    fw_free(shared->block);
    return 0;
}

TEST(HeapTrace, OtherThreadsAreNotCounted) {
    fw_test_run_clean([] {
        VeskThreadId self = vesk_thread_get_current_id();
        Shared shared;
        // Created before tracking starts, so that whatever heap the thread object takes stays out
        // of the count.
        VeskThread* other = vesk_thread_alloc_ex("Other", 2048, free_the_block, &shared);
        memmgr_heap_enable_thread_trace(self);
        shared.block = fw_malloc(30);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), block_of(30));
        vesk_thread_start(other);
        // The join orders the accesses: shared.own and the count are read only after the other
        // thread has finished with both blocks.
        vesk_thread_join(other);
        // The block the other thread freed no longer counts; what it allocated is not ours.
        EXPECT_NE(shared.own, nullptr);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        // Tracking one thread does not turn it on for another. The id has to be taken before
        // vesk_thread_free releases the thread.
        EXPECT_EQ(memmgr_heap_get_thread_memory(vesk_thread_get_id(other)), 0xFFFFFFFFu);
        fw_free(shared.own);
        vesk_thread_free(other);
        memmgr_heap_disable_thread_trace(self);
    });
}

}  // namespace
