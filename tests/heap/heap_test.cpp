// The firmware heap: block layout, splitting, merging, figures, the free-block listing, misuse,
// the pool, aligned and C++ allocation.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "sim/image/firmware_libc.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_memory.h"
#include "tests/heap/heap_support.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"


namespace {

// Checks the firmware heap through exact figures: where a block lands, by how much the free count
// drops, and which calls stop the system. Layout tests run inside with_clean_heap, which plugs the
// holes so that the next allocation starts at a known base; from there block_of predicts sizes and
// at predicts addresses. They compare the free count or the largest free block before and after,
// so what they take has to be given back in the order shown. The HeapStops tests at the end expect
// a crash report instead of a return.
constexpr size_t H = MEMMGR_BLOCK_HEADER_SIZE;
constexpr size_t A = MEMMGR_BYTE_ALIGNMENT;

// The sizes the chip uses; the 64-bit host build has two 8-byte words per header instead.
static_assert(sizeof(void*) != 4 || (H == 8 && A == 8 && MEMMGR_MINIMUM_BLOCK_SIZE == 16), "chip layout");

// Bytes a request takes from the heap: the payload rounded up to the alignment, plus the header.
// On the chip, 10 bytes give 8 + 16 = 24 and 100 bytes give 8 + 104 = 112. It does not apply the
// minimum block size, which 1 byte already reaches there with 8 + 8 = 16.
size_t block_of(size_t size) {
    return H + (size + A - 1) / A * A;
}

// Plain byte arithmetic for naming a neighbour's expected address; nothing is read or written.
uint8_t* at(void* pointer, ptrdiff_t offset) {
    return static_cast<uint8_t*>(pointer) + offset;
}

TEST(Heap, SmallestAllocationIsOneHeaderAndOneAlignmentUnit) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            size_t before = memmgr_get_free_heap();
            void* p = fw_malloc(1);
            EXPECT_EQ(p, base);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % A, 0u);
            EXPECT_EQ(before - memmgr_get_free_heap(), H + A);  // 16 bytes on the chip
            EXPECT_EQ(fw_malloc(1), at(p, H + A)) << "the next block follows directly";
            // The second pointer was not kept, so its address is worked out again. This relies on
            // the expectation just above.
            fw_free(at(p, H + A));
            fw_free(p);
            EXPECT_EQ(memmgr_get_free_heap(), before);
        });
    });
}

TEST(Heap, MemoryIsZeroOnAllocationAndOnRelease) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            uint8_t* p = static_cast<uint8_t*>(fw_malloc(100));
            ASSERT_EQ(p, base);
            EXPECT_TRUE(raw_all_equal(p, 100, 0));
            // A non-zero pattern, so that zeros found after the release must come from clearing
            // and not from the first allocation.
            memset(p, 0xA5, 100);
            fw_free(p);
            // Covers the whole rounded payload, 104 bytes on the chip and not just the 100 asked
            // for. The heap may therefore leave no list data of its own there. The raw read is
            // needed because released payload can be poisoned.
            EXPECT_TRUE(raw_all_equal(p, block_of(100) - H, 0)) << "payload zeroed on release";

            uint8_t* again = static_cast<uint8_t*>(fw_malloc(100));
            EXPECT_EQ(again, p);
            EXPECT_TRUE(raw_all_equal(again, 100, 0));
            uint8_t* zeroed = static_cast<uint8_t*>(fw_calloc(10, 7));
            EXPECT_TRUE(raw_all_equal(zeroed, 70, 0));
            fw_free(zeroed);
            fw_free(again);
        });
    });
}

TEST(Heap, SplitsOnlyWhenTheRemainderIsLargerThanTwoHeaders) {
    struct Case {
        size_t hole;     // block size of the free hole
        size_t request;  // bytes asked for
        size_t taken;    // what the free bytes drop by
    };
    // On the chip: a 24-byte hole and 8 bytes asked (16 wanted) leaves 8, which stays with the
    // block; a 40-byte hole leaves 24, which becomes a free block of its own.
    // 16 are wanted; 32 leaves exactly two headers, still not split.
    const Case cases[] = {
        {H + 2 * A, A, H + 2 * A},
        {3 * H + A, A, 3 * H + A},
        {3 * H + 2 * A, A, H + A},
    };
    for(const Case& c : cases) {
        fw_test_run_clean([&] {
            with_clean_heap([&](void* base) {
                // The hole size includes the header, so H is taken off to get a request that
                // produces a block of exactly that size.
                void* hole = fw_malloc(c.hole - H);
                // Keeps the hole apart from the free space above. Without it the release would
                // merge the two and the hole would lose its chosen size.
                void* guard = fw_malloc(1);
                ASSERT_EQ(hole, base);
                fw_free(hole);
                // Measured with the hole already free, so the drop shows what the next request
                // really takes, including a remainder that was not split off.
                size_t before = memmgr_get_free_heap();
                void* p = fw_malloc(c.request);
                EXPECT_EQ(p, hole) << "first fit takes the hole";
                EXPECT_EQ(before - memmgr_get_free_heap(), c.taken) << "hole " << c.hole;
                // Only a split leaves something behind. In the third case on the chip, 40 - 16 - 8
                // = 16 bytes are asked for, which fills the 24-byte remainder completely.
                if(c.taken < c.hole) {
                    // The remainder is usable right behind the block.
                    void* rest = fw_malloc(c.hole - c.taken - H);
                    EXPECT_EQ(rest, at(p, c.taken));
                    fw_free(rest);
                }
                fw_free(p);
                fw_free(guard);
            });
        });
    }
}

TEST(Heap, ReleasedNeighboursMerge) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            size_t top = memmgr_heap_get_max_free_block();
            size_t before = memmgr_get_free_heap();
            void* a = fw_malloc(16);
            void* b = fw_malloc(16);
            void* c = fw_malloc(16);
            size_t block = block_of(16);
            ASSERT_EQ(a, base);
            ASSERT_EQ(b, at(a, block));
            ASSERT_EQ(c, at(b, block));

            // Releasing b before a makes a join the free block above it, while c still separates
            // the pair from the top area. On the chip each block is 24 bytes, so the hole is 48
            // and holds a payload of 40.
            fw_free(b);
            fw_free(a);
            // Only a merged hole of both blocks can hold this one.
            void* both = fw_malloc(2 * block - H);
            EXPECT_EQ(both, a);
            fw_free(both);

            fw_free(c);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), top) << "all three merged into the space above";
            EXPECT_EQ(memmgr_get_free_heap(), before);
            // The largest free block is reported with its header, so the biggest payload that fits
            // is H less. Getting it at a shows that no gap was left below.
            void* whole = fw_malloc(top - H);
            EXPECT_EQ(whole, a);
            fw_free(whole);
        });
    });
}

TEST(Heap, ReleaseMergesWithTheBlockAboveOnly) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            size_t block = block_of(40);
            void* a = fw_malloc(40);
            void* b = fw_malloc(40);
            void* c = fw_malloc(40);
            // Stops c from merging with the top area, so the hole has exactly two blocks.
            void* guard = fw_malloc(1);
            ASSERT_EQ(a, base);
            fw_free(c);
            fw_free(b);  // merges with c above; a stays allocated
            // Two blocks of 48 on the chip leave a payload of 2 * 48 - 8 = 88. Since a is still in
            // use, the hole must begin at b.
            void* merged = fw_malloc(2 * block - H);
            EXPECT_EQ(merged, b);
            fw_free(merged);
            fw_free(a);
            fw_free(guard);
        });
    });
}

TEST(Heap, Figures) {
    FwTestResult result = fw_test_run([] {
        EXPECT_EQ(memmgr_get_total_heap(), VESK_HAL_MEMORY_HEAP_SIZE);
        EXPECT_EQ(xPortGetTotalHeapSize(), memmgr_get_total_heap());
        size_t free_now = memmgr_get_free_heap();
        EXPECT_LT(free_now, memmgr_get_total_heap());
        // The minimum may already lie below the present figure, because earlier allocations and
        // releases count towards it.
        EXPECT_LE(memmgr_get_minimum_free_heap(), free_now);
        EXPECT_LE(memmgr_heap_get_max_free_block(), free_now);

        // Large enough to push the free count under any earlier minimum, which the check on the
        // minimum below depends on.
        void* big = fw_malloc(100000);
        size_t low = memmgr_get_free_heap();
        EXPECT_EQ(free_now - low, block_of(100000));
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low);
        EXPECT_EQ(xPortGetFreeHeapSize(), low);
        fw_free(big);
        EXPECT_EQ(memmgr_get_free_heap(), free_now);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low) << "the minimum only falls";
        EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), low);

        // The kernel's own allocation calls draw on the same heap and are charged the same block
        // size.
        void* kernel = pvPortMalloc(24);
        EXPECT_EQ(memmgr_get_free_heap(), free_now - block_of(24));
        vPortFree(kernel);
        EXPECT_EQ(memmgr_get_free_heap(), free_now);
    });
    expect_clean(result);
}

// The block is cut from the start of the largest area, which shrinks by exactly that block (1008
// bytes on the chip) and grows back once the release merges it.
TEST(Heap, LargestFreeBlock) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            size_t top = memmgr_heap_get_max_free_block();
            void* a = fw_malloc(1000);
            EXPECT_EQ(a, base);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), top - block_of(1000));
            fw_free(a);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), top);
        });
    });
}

TEST(Heap, ReallocKeepsContents) {
    fw_test_run_clean([] {
        with_clean_heap([](void*) {
            size_t before = memmgr_get_free_heap();
            char* p = static_cast<char*>(fw_realloc(nullptr, 10));
            EXPECT_EQ(before - memmgr_get_free_heap(), block_of(10)) << "null behaves as malloc";
            // Nine letters and the terminator, so all ten bytes of the first request are in use.
            memcpy(p, "abcdefghi", 10);

            char* larger = static_cast<char*>(fw_realloc(p, 300));
            EXPECT_STREQ(larger, "abcdefghi");
            EXPECT_TRUE(raw_all_equal(larger + 10, 290, 0)) << "the rest is zero";
            // Only the new block is still charged, 8 + 304 = 312 bytes on the chip, although both
            // had to exist while the contents were copied.
            EXPECT_EQ(before - memmgr_get_free_heap(), block_of(300)) << "the old block is released";

            char* smaller = static_cast<char*>(fw_realloc(larger, 4));
            EXPECT_EQ(memcmp(smaller, "abcd", 4), 0);
            // It took the first block's place, too small to split.
            EXPECT_EQ(static_cast<void*>(smaller), static_cast<void*>(p));
            // Charged as for 10 bytes and not for 4. On the chip the reused hole is 24 and 16 are
            // wanted; the 8 left over are too few for a free block and stay with the allocation.
            EXPECT_EQ(before - memmgr_get_free_heap(), block_of(10));

            EXPECT_EQ(fw_realloc(smaller, 0), nullptr);
            EXPECT_EQ(memmgr_get_free_heap(), before) << "size 0 frees";
        });
    });
}

TEST(Heap, StrdupAndStrndup) {
    fw_test_run_clean([] {
        char* copy = fw_strdup("firmware");
        EXPECT_STREQ(copy, "firmware");
        char* part = fw_strndup("firmware", 4);
        EXPECT_STREQ(part, "firm");
        // The limit is longer than the text, so copying ends at the terminator. In the case
        // before, the limit cuts the text and a terminator is added.
        char* whole = fw_strndup("ab", 10);
        EXPECT_STREQ(whole, "ab");
        fw_free(copy);
        fw_free(part);
        fw_free(whole);
    });
}

// The heap calls must leave an outer suspension in place. If they resumed the scheduler outright
// instead of nesting, the state would read as running before the test's own resume.
TEST(Heap, AllocationNestsInASuspendedScheduler) {
    fw_test_run_clean([] {
        size_t before = memmgr_get_free_heap();
        hk_scheduler_suspend();
        void* p = fw_malloc(50);
        fw_free(p);
        EXPECT_EQ(hk_scheduler_state(), HkSchedulerSuspended);
        hk_scheduler_resume();
        EXPECT_EQ(hk_scheduler_state(), HkSchedulerRunning);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Heap, FreeBlockListingShowsEveryFreeBlockInAddressOrder) {
    fw_test_run_clean([] {
        with_clean_heap([](void* base) {
            size_t top = memmgr_heap_get_max_free_block();
            // The listing gives block addresses, which lie one header below the payload address
            // that fw_malloc returns.
            uintptr_t first = reinterpret_cast<uintptr_t>(base) - H;
            // The listing's own snapshot (one address/size pair more than there are free blocks)
            // is taken from the first block that fits before the blocks are recorded.
            auto snapshot = [](size_t free_blocks) { return block_of((free_blocks + 1) * 2 * sizeof(void*)); };

            std::vector<FreeBlock> blocks = list_free_blocks();
            ASSERT_EQ(blocks.size(), 1u);
            // The snapshot sits at the start of the only free area while it is being listed. With
            // 4-byte pointers it takes 8 + 2 * 2 * 4 = 24 bytes, so the area appears 24 bytes
            // higher and 24 smaller.
            EXPECT_EQ(blocks[0].address, first + snapshot(1));
            EXPECT_EQ(blocks[0].size, top - snapshot(1));

            void* a = fw_malloc(100);
            // Holds the hole left by a apart from the top area, so that two free blocks are
            // listed.
            void* b = fw_malloc(1);
            fw_free(a);
            blocks = list_free_blocks();
            ASSERT_EQ(blocks.size(), 2u);
            EXPECT_EQ(blocks[0].address, first + snapshot(2));
            // With two free blocks the snapshot needs three pairs, 8 + 24 = 32 bytes on the chip.
            // It fits in the 112-byte hole, of which 80 bytes are listed, and the top area stays
            // whole.
            EXPECT_EQ(blocks[0].size, block_of(100) - snapshot(2));
            EXPECT_EQ(blocks[1].address, first + block_of(100) + block_of(1));
            EXPECT_EQ(blocks[1].size, top - block_of(100) - block_of(1));
            fw_free(b);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), top) << "the snapshot is released";
        });
    });
}

// The pool reports no space of its own, yet the request succeeds, is charged to the heap at the
// normal block size and comes back zeroed.
TEST(Heap, PoolFallsBackToTheHeap) {
    fw_test_run_clean([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        size_t before = memmgr_get_free_heap();
        void* p = memmgr_alloc_from_pool(200);
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(200));
        EXPECT_TRUE(raw_all_equal(p, 200, 0));
    });
}

TEST(Heap, AlignedAllocationReturnsEveryPieceItDoesNotUse) {
    fw_test_run_clean([] {
        with_clean_heap([](void*) {
            size_t before = memmgr_get_free_heap();
            size_t top = memmgr_heap_get_max_free_block();
            // The list runs from an alignment that does not exceed the heap's own, where no
            // shifting is needed, up to 4096, where a large front piece can arise.
            for(size_t alignment : {size_t(4), A, 2 * A, size_t(64), size_t(256), size_t(4096)}) {
                for(size_t offset : {size_t(0), size_t(1), size_t(40)}) {
                    // Shift the start of the free space so that the front piece differs.
                    void* shift = offset != 0 ? fw_malloc(offset) : nullptr;
                    uint8_t* p = static_cast<uint8_t*>(memmgr_alloc_aligned(alignment, 100));
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
                    EXPECT_TRUE(raw_all_equal(p, 100, 0));
                    // Dirties the payload, so the zero check of a later round that reuses these
                    // bytes depends on the release clearing them.
                    memset(p, 0x5A, 100);
                    size_t used = (shift ? block_of(offset) : 0) + block_of(100);
                    size_t taken = before - memmgr_get_free_heap();
                    // The front piece goes back to the free list unless it is too small to be a
                    // block. On the chip with offset 40, used is 48 + 112 = 160, so between 160
                    // and 176 bytes may be gone.
                    EXPECT_GE(taken, used);
                    EXPECT_LE(taken, used + 2 * H) << "only the front piece may be kept out of the list";
                    fw_free(p);
                    // With offset 0 this is a null pointer, so releasing null has to be harmless.
                    fw_free(shift);
                    // A front piece that was kept out of the list must be returned by now as well,
                    // or the count would stay short.
                    EXPECT_EQ(memmgr_get_free_heap(), before) << alignment << " " << offset;
                    EXPECT_EQ(memmgr_heap_get_max_free_block(), top) << alignment << " " << offset;
                }
            }
        });
    });
}

TEST(Heap, StandardAlignedEntryPoints) {
    fw_test_run_clean([] {
        size_t before = memmgr_get_free_heap();
        void* a = fw_aligned_alloc(64, 10);
        void* m = fw_memalign(128, 10);
        void* p = nullptr;
        EXPECT_EQ(fw_posix_memalign(&p, 32, 10), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 128, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // Given a known non-null value, so that a write by the failing call would be noticed. 24
        // is no power of two, which makes the call return EINVAL.
        void* untouched = &p;
        EXPECT_EQ(fw_posix_memalign(&untouched, 24, 10), EINVAL);
        EXPECT_EQ(untouched, &p);
        fw_free(a);
        fw_free(m);
        fw_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Heap, CppOperatorsUseTheHeap) {
    fw_test_run_clean([] {
        size_t before = memmgr_get_free_heap();
        void* object = fw_operator_new(24);
        EXPECT_EQ(before - memmgr_get_free_heap(), block_of(24));
        // A plain fw_malloc(0) stops the system, as the misuse cases show, so the operator cannot
        // pass a zero size straight on. Each call still has to return a block of its own.
        void* empty_a = fw_operator_new_array(0);
        void* empty_b = fw_operator_new_array(0);
        EXPECT_NE(empty_a, nullptr);
        EXPECT_NE(empty_a, empty_b) << "zero-size objects still have addresses of their own";
        // Size comes first and alignment second, the reverse of fw_aligned_alloc. The matching
        // delete is given the same alignment.
        void* aligned = fw_operator_new_aligned(40, 64);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
        fw_operator_delete(object);
        fw_operator_delete_array(empty_a);
        fw_operator_delete_array(empty_b);
        fw_operator_delete_aligned(aligned, 64);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

#if defined(__SANITIZE_ADDRESS__)
TEST(Heap, OnlyLivePayloadBytesAreAccessibleUnderTheSanitizer) {
    fw_test_run_clean([] {
        // 5 is no multiple of the alignment, so the block has rounding bytes behind the payload
        // that must stay off limits.
        uint8_t* p = static_cast<uint8_t*>(fw_malloc(5));
        EXPECT_FALSE(__asan_address_is_poisoned(p));
        EXPECT_FALSE(__asan_address_is_poisoned(p + 4));
        EXPECT_TRUE(__asan_address_is_poisoned(p + 5)) << "rounding tail";
        EXPECT_TRUE(__asan_address_is_poisoned(p - 1)) << "header";
        fw_free(p);
        EXPECT_TRUE(__asan_address_is_poisoned(p)) << "released payload";
        // The accessible range has to follow the new size: byte 19 is the last one allowed,
        // although the rounded payload reaches further.
        uint8_t* q = static_cast<uint8_t*>(fw_realloc(fw_malloc(3), 20));
        EXPECT_FALSE(__asan_address_is_poisoned(q + 19));
        EXPECT_TRUE(__asan_address_is_poisoned(q + 20));
        fw_free(q);
    });
}
#endif

// ---------------------------------------------------------------------------------------------
// Misuse stops the system

TEST(HeapStops, Misuse) {
    struct Case {
        const char* what;
        void (*misuse)();
        const char* report;
    };
    // The lambdas capture nothing, so they convert to plain function pointers. In the calloc
    // overflow case 65536 * 65537 = 4295032832 does not fit in 32 bits; cut down it would be
    // 65536, a size the heap could grant, so the product itself has to be checked.
    const Case cases[] = {
        {"malloc(0)", [] { fw_malloc(0); }, "[CRASH][Test] malloc(0)"},
        {"calloc of nothing", [] { fw_calloc(0, 4); }, "[CRASH][Test] malloc(0)"},
        {"too much", [] { fw_malloc(300 * 1024); }, "[CRASH][Test] out of memory"},
        {"bit 31", [] { fw_malloc(size_t(0x80000000u)); }, "[CRASH][Test] out of memory"},
        {"calloc overflow", [] { fw_calloc(0x10000, 0x10001); }, "[CRASH][Test] out of memory"},
        {"exhaustion",
         [] {
             // Nothing is released, so the loop can only end when the heap runs out and the system
             // stops.
             for(;;) fw_malloc(10000);
         },
         "[CRASH][Test] out of memory"},
        {"double free",
         [] {
             void* p = fw_malloc(32);
             fw_free(p);
             fw_free(p);
         },
         "[CRASH][Test] FreeRTOS Assert"},
        {"misaligned",
         [] {
             uint8_t* p = static_cast<uint8_t*>(fw_malloc(32));
             // 4 bytes in is off the chip's 8-byte alignment, so the address cannot be the start
             // of a payload.
             fw_free(p + 4);
         },
         "[CRASH][Test] FreeRTOS Assert"},
        {"outside the heap",
         [] {
             static uint64_t outside[4];
             // The address is aligned for the chip and has 16 bytes of the array before it, enough
             // for a header. The range check is therefore what should trip, with a different
             // report from the misaligned case.
             fw_free(&outside[2]);
         },
         "[CRASH][Test] vesk_assert failed"},
        {"strdup of null", [] { fw_strdup(nullptr); }, "[CRASH][Test] vesk_check failed"},
        {"tracking twice",
         [] {
             // The first call is accepted; the second, for the same thread, is the one that must
             // stop the system.
             memmgr_heap_enable_thread_trace(vesk_thread_get_current_id());
             memmgr_heap_enable_thread_trace(vesk_thread_get_current_id());
         },
         "[CRASH][Test] vesk_check failed"},
        {"untracking an untracked thread", [] { memmgr_heap_disable_thread_trace(vesk_thread_get_current_id()); },
         "[CRASH][Test] vesk_check failed"},
    };
    for(const Case& c : cases) fw_test_expect_stop(c.misuse, c.report, c.what);
}

// A spare interrupt line whose handler uses the heap.
constexpr int kSpareLine = 40;

// The result is dropped because the call is expected to stop the system and not return.
void allocate_in_isr(void*) {
    fw_malloc(16);
}

void release_in_isr(void* pointer) {
    fw_free(pointer);
}

TEST(HeapStops, UseFromAnInterrupt) {
    struct Case {
        const char* what;
        hk_isr_fn handler;
    };
    for(const Case& c : {Case{"malloc", allocate_in_isr}, Case{"free", release_in_isr}}) {
        FwTestResult result = fw_test_run([&] {
            // A live block, so that in the free case the interrupt context is the only thing
            // wrong. The malloc handler ignores it.
            void* block = fw_malloc(16);
            hk_irq_set_handler(kSpareLine, c.handler, block);
            hk_irq_enable(kSpareLine);
            hk_irq_set_pending(kSpareLine);
            // Gives the pending interrupt time to be taken. The failure below is reached only if
            // the handler returned normally.
            vesk_delay_tick(10);
            ADD_FAILURE() << "the interrupt did not stop the system";
        });
        // The report has the interrupt's number in the middle, so the text is matched in two parts
        // around it.
        expect_stop(result, "[CRASH][ISR ", c.what);
        EXPECT_NE(result.log.find("] memmgt in ISR"), std::string::npos) << c.what << "\n" << result.log;
    }
}

}  // namespace
