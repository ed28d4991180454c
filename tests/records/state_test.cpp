// State holder: initial value, notification at subscription and on release, order, the lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_state.h"
#include "vesk/core/vesk_thread.h"

namespace {

// The item the tests keep in a state. With two fields, a notification that carried only part of a
// write would show.
struct LinkStatus {
    uint32_t status;
    uint32_t frames;
};

// One notification: who got it, what the value was at that moment, and in which thread the
// callback ran.
struct Seen {
    std::string subscriber;
    LinkStatus value;
    VeskThreadId thread;
};

struct Subscriber {
    const char* name;
    std::vector<Seen>* seen;
};

// Copies the item, so that later writes cannot change what was recorded. It uses the pointer it is
// given and does not call vesk_state_get, which would wait for the lock held during the
// notification.
void observe(const void* item, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    subscriber->seen->push_back(
        {subscriber->name, *static_cast<const LinkStatus*>(item), vesk_thread_get_current_id()});
}

TEST(State, StartsAllZero) {
    fw_test_run_clean([] {
        // Sizes of one byte, an odd number of bytes and larger blocks, so that the zeroing must
        // cover the whole item whatever its length.
        for(size_t size : {size_t(1), size_t(3), size_t(64), size_t(1000)}) {
            VeskState* state = vesk_state_alloc(size);
            // Filled with 0xAA first: a byte that vesk_state_get failed to copy would stay 0xAA
            // and break the comparison.
            std::vector<uint8_t> value(size, 0xAA);
            vesk_state_get(state, value.data());
            EXPECT_EQ(value, std::vector<uint8_t>(size, 0)) << size;
        }
    });
}

TEST(State, SubscriberCalledAtSubscriptionWithTheCurrentValue) {
    fw_test_run_clean([] {
        VeskState* state = vesk_state_alloc(sizeof(LinkStatus));
        // The acquire returns a pointer to the stored item, which is changed in place under the
        // lock; the release ends the write and notifies the subscribers.
        LinkStatus* value = static_cast<LinkStatus*>(vesk_state_acquire(state));
        value->status = 2;
        value->frames = 17;
        vesk_state_release(state);

        std::vector<Seen> seen;
        Subscriber late{"late", &seen};
        vesk_state_subscribe(state, observe, &late);
        // No release follows the subscription, so this one call was made by vesk_state_subscribe
        // itself, in the subscribing thread, with the values 2 and 17 written before.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].value.status, 2u);
        EXPECT_EQ(seen[0].value.frames, 17u);
        EXPECT_EQ(seen[0].thread, vesk_thread_get_current_id());
    });
}

// Three subscribers, one write from another thread: three calls, in subscription order, all in
// the writer's thread, each seeing the new value; an unsubscribed one is no longer called.
TEST(State, ThreeSubscribersInOrderInTheWritersThread) {
    fw_test_run_clean([] {
        // The writer lambda becomes a thread function and cannot capture, so all that it shares
        // with the test is static.
        static VeskState* state;
        state = vesk_state_alloc(sizeof(LinkStatus));
        static std::vector<Seen> seen;
        seen.clear();
        static Subscriber first{"first", &seen}, second{"second", &seen}, third{"third", &seen};
        vesk_state_subscribe(state, observe, &first);
        VeskStateSub* middle = vesk_state_subscribe(state, observe, &second);
        vesk_state_subscribe(state, observe, &third);
        // Each of the three subscriptions has already called its observer once. Without this clear
        // the count below would be 6 instead of 3.
        seen.clear();

        static VeskThreadId writer_id;
        auto writer = [](void*) -> int32_t {
            writer_id = vesk_thread_get_current_id();
            LinkStatus* value = static_cast<LinkStatus*>(vesk_state_acquire(state));
            value->status = 1;
            value->frames = 99;
            vesk_state_release(state);
            return 0;
        };
        VeskThread* thread = vesk_thread_alloc_ex("IntercomSrv", 2048, writer, nullptr);
        vesk_thread_start(thread);
        // After the join the writer's release has finished, with its callbacks, so seen and
        // writer_id can be read without a lock.
        vesk_thread_join(thread);
        vesk_thread_free(thread);

        ASSERT_EQ(seen.size(), 3u);
        const char* order[] = {"first", "second", "third"};
        for(size_t i = 0; i < 3; i++) {
            EXPECT_EQ(seen[i].subscriber, order[i]);
            EXPECT_EQ(seen[i].value.status, 1u);
            EXPECT_EQ(seen[i].value.frames, 99u);
            EXPECT_EQ(seen[i].thread, writer_id);
        }
        // Makes the thread comparison above mean something: the callbacks ran in the writer's
        // thread and not in the one that subscribed.
        EXPECT_NE(writer_id, vesk_thread_get_current_id());

        seen.clear();
        vesk_state_unsubscribe(middle);
        // Nothing is written between acquire and release, yet the subscribers are called: a
        // release notifies without looking for a change.
        vesk_state_acquire(state);
        vesk_state_release(state);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].subscriber, "first");
        EXPECT_EQ(seen[1].subscriber, "third");

        LinkStatus copy{};
        // Acquiring and releasing has left the item as the writer set it.
        vesk_state_get(state, &copy);
        EXPECT_EQ(copy.frames, 99u);
    });
}

// A subscriber that reads the state that notified it waits for its own lock: the system stops
// after the 5000 ms lock limit.
TEST(State, CallbackUsingItsOwnStateStopsAfterTheLockLimit) {
    // Declared outside the run because the lambda does not return; the checks after it need the
    // tick at which the wait began.
    static uint32_t start_tick;
    FwTestResult result = fw_test_run([] {
        static VeskState* state;
        state = vesk_state_alloc(sizeof(uint32_t));
        // Runs while the subscription holds the state's lock, so the read inside it waits for a
        // lock that is released only after it returns.
        auto reads_back = [](const void*, void*) {
            uint32_t copy;
            vesk_state_get(state, &copy);
        };
        start_tick = vesk_get_tick();
        vesk_state_subscribe(state, reads_back, nullptr);
        // Reached only if the nested read came back, which would mean that the lock was not held
        // during the callback.
        ADD_FAILURE() << "the subscription returned";
    });
    expect_stop(result, "[Test] vesk_check failed");
    EXPECT_GE(result.end_tick - start_tick, 5000u);
    // Two ticks of slack above the limit of 5000, while the lower bound rejects a stop that comes
    // too early.
    EXPECT_LE(result.end_tick - start_tick, 5002u);
}

// The lock also bounds other users: a thread that holds the state for too long stops a reader.
TEST(State, ReaderStopsWhenTheWriterHoldsTheLockTooLong) {
    static uint32_t start_tick;
    FwTestResult result = fw_test_run([] {
        static VeskState* state;
        state = vesk_state_alloc(sizeof(uint32_t));
        auto holder = [](void*) -> int32_t {
            vesk_state_acquire(state);
            // Twice the lock limit, so the reader gives up long before the holder releases.
            vesk_delay_ms(10000);
            vesk_state_release(state);
            return 0;
        };
        VeskThread* thread = vesk_thread_alloc_ex("Holder", 2048, holder, nullptr);
        vesk_thread_start(thread);
        // The holder must own the lock before the read starts. The tick is taken after this pause,
        // so that the 10 ms do not count as waiting.
        vesk_delay_ms(10);
        start_tick = vesk_get_tick();
        uint32_t copy;
        vesk_state_get(state, &copy);
        ADD_FAILURE() << "the read returned";
    });
    expect_stop(result, "[Test] vesk_check failed");
    EXPECT_GE(result.end_tick - start_tick, 5000u);
    EXPECT_LE(result.end_tick - start_tick, 5002u);
}

TEST(State, Misuse) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    // Each row breaks one precondition on a fresh state or on null, so no earlier call can be the
    // cause of the stop.
    const Case cases[] = {
        {"size 0", [] { vesk_state_alloc(0); }},
        {"release without acquire", [] { vesk_state_release(vesk_state_alloc(4)); }},
        {"get into null", [] { vesk_state_get(vesk_state_alloc(4), nullptr); }},
        {"subscribe without callback", [] { vesk_state_subscribe(vesk_state_alloc(4), nullptr, nullptr); }},
        {"unsubscribe null", [] { vesk_state_unsubscribe(nullptr); }},
        {"acquire null", [] { vesk_state_acquire(nullptr); }},
    };
    for(const Case& c : cases) {
        fw_test_expect_stop(c.misuse, "vesk_check failed", c.what);
    }
}

}  // namespace
