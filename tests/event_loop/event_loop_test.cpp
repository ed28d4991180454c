// Event loop: level and edge delivery, fairness, stop, custom events, once-subscriptions, timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/isr_call.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

namespace {

// Runs event loops in the test thread for a bounded number of ticks and compares which callbacks
// ran, and in what order, with the expected result. A Fixture holds the loop and the timer that
// stops it, and callbacks append their names to its shared trace. A trace ending in "stop" shows
// that the loop ran until its deadline. Subscriptions must be removed and extra timers freed
// before close(), because freeing a loop that still has either stops the system. MisuseStops
// checks that rule and other forbidden calls.
const VeskEventLoopEvent kLevelIn = VeskEventLoopEventIn;
// With the edge flag a callback runs for a new arrival, not for messages that merely stay in the
// queue.
const VeskEventLoopEvent kEdgeIn = (VeskEventLoopEvent)(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge);
// Without the edge flag this is still a level subscription, but it ends by itself after one call.
const VeskEventLoopEvent kOnceIn = (VeskEventLoopEvent)(VeskEventLoopEventIn | VeskEventLoopEventFlagOnce);

// A loop in the test thread with a one-shot timer that stops it; `trace` collects what ran.
struct Fixture {
    // Members are initialised in declaration order, so the loop exists by the time the stopper is
    // allocated on it. The stopper keeps a pointer to this fixture, which therefore must not be
    // copied or moved.
    VeskEventLoop* loop = vesk_event_loop_alloc();
    VeskEventLoopTimer* stopper = vesk_event_loop_timer_alloc(loop, stop, VeskEventLoopTimerTypeOnce, this);
    std::vector<std::string> trace;

    static void stop(void* context) {
        Fixture* fixture = static_cast<Fixture*>(context);
        // Recorded before the loop is told to stop, so anything that ran earlier stands in front
        // of it in the trace.
        fixture->trace.push_back("stop");
        vesk_event_loop_stop(fixture->loop);
    }

    // Runs the loop until the stopper fires `ticks` after the first pass.
    void run_for(uint32_t ticks) {
        // Starts the one-shot timer anew on each call, which lets a test run the same loop several
        // times and look at the state in between.
        vesk_event_loop_timer_start(stopper, ticks);
        vesk_event_loop_run(loop);
    }

    // The stopper goes first, since the loop cannot be freed while it has a timer. Anything the
    // test subscribed must already be unsubscribed.
    void close() {
        vesk_event_loop_timer_free(stopper);
        vesk_event_loop_free(loop);
    }
};

// The context for both object callbacks. With drain off the object stays ready, so a plain level
// subscription is called again and again until the loop stops.
struct Subscriber {
    Fixture* fixture;
    std::string name;
    bool drain = true;  // take one message (or count) per call
    int calls = 0;
};

void queue_callback(void* object, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    subscriber->calls++;
    subscriber->fixture->trace.push_back(subscriber->name);
    if(subscriber->drain) {
        uint32_t message;
        // The timeout is 0 because the callback should run only when a message is there; an empty
        // queue fails the check instead of blocking the loop.
        EXPECT_EQ(vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &message, 0), VeskStatusOk);
    }
}

void semaphore_callback(void* object, void* context) {
    Subscriber* subscriber = static_cast<Subscriber*>(context);
    subscriber->calls++;
    subscriber->fixture->trace.push_back(subscriber->name);
    if(subscriber->drain) {
        EXPECT_EQ(vesk_semaphore_acquire(static_cast<VeskSemaphore*>(object), 0), VeskStatusOk);
    }
}

// The messages hold their own index. The queue has room for eight, and the result of the put is
// not checked, so ask for no more than that.
VeskMessageQueue* queue_with(uint32_t messages) {
    VeskMessageQueue* queue = vesk_message_queue_alloc(8, sizeof(uint32_t));
    for(uint32_t i = 0; i < messages; i++) vesk_message_queue_put(queue, &i, 0);
    return queue;
}

TEST(EventLoop, LevelCallbackRunsOncePerMessageInConsecutivePasses) {
    fw_test_run_clean([] {
        Fixture f;
        VeskMessageQueue* queue = queue_with(3);
        // Three of three counts are available, matching the three messages, so each subscriber
        // needs three calls to drain its object.
        VeskSemaphore* semaphore = vesk_semaphore_alloc(3, 3);
        Subscriber q{&f, "q"}, s{&f, "s"};
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kLevelIn, queue_callback, &q);
        vesk_event_loop_subscribe_semaphore(f.loop, semaphore, kLevelIn, semaphore_callback, &s);
        f.run_for(5);
        // Each pass serves one subscription, and a still-ready one goes behind the others.
        EXPECT_EQ(f.trace, (std::vector<std::string>{"q", "s", "q", "s", "q", "s", "stop"}));
        EXPECT_EQ(vesk_message_queue_get_count(queue), 0u);
        // Unsubscribing comes before freeing, so that the loop holds no link to an object that is
        // gone.
        vesk_event_loop_unsubscribe(f.loop, queue);
        vesk_event_loop_unsubscribe(f.loop, semaphore);
        f.close();
        vesk_message_queue_free(queue);
        vesk_semaphore_free(semaphore);
    });
}

TEST(EventLoop, EdgeCallbackRunsOnceForABurst) {
    fw_test_run_clean([] {
        Fixture f;
        VeskMessageQueue* queue = vesk_message_queue_alloc(8, sizeof(uint32_t));
        // Does not drain, so the messages pile up and a second call could not be explained by the
        // queue having become empty in between.
        Subscriber q{&f, "edge", false};
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kEdgeIn, queue_callback, &q);
        // Put after the subscription but before the loop runs: three arrivals are merged into one
        // call.
        for(uint32_t i = 0; i < 3; i++) vesk_message_queue_put(queue, &i, 0);
        f.run_for(5);
        EXPECT_EQ(q.calls, 1);
        f.run_for(5);
        EXPECT_EQ(q.calls, 1);  // still three messages, but no new edge
        uint32_t more = 4;
        // The queue already holds three messages, so this shows that a new arrival counts as an
        // edge even when the queue was not empty.
        vesk_message_queue_put(queue, &more, 0);
        f.run_for(5);
        EXPECT_EQ(q.calls, 2);
        vesk_event_loop_unsubscribe(f.loop, queue);
        f.close();
        vesk_message_queue_free(queue);
    });
}

TEST(EventLoop, EdgeNotificationFromAnInterrupt) {
    fw_test_run_clean([] {
        Fixture f;
        VeskMessageQueue* queue = vesk_message_queue_alloc(8, sizeof(uint32_t));
        Subscriber q{&f, "edge"};
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kEdgeIn, queue_callback, &q);
        // The put uses timeout 0, as an interrupt cannot wait. It comes before the loop runs, so
        // the notification must be kept until the first pass.
        test_run_in_isr([&] {
            uint32_t value = 1;
            vesk_message_queue_put(queue, &value, 0);
        });
        f.run_for(5);
        EXPECT_EQ(q.calls, 1);
        EXPECT_EQ(vesk_message_queue_get_count(queue), 0u);
        vesk_event_loop_unsubscribe(f.loop, queue);
        f.close();
        vesk_message_queue_free(queue);
    });
}

// Collects the results of the pending callback, the custom event and the timer. start must be set
// before the loop runs, since starver_timer subtracts it.
struct Starver {
    Fixture* fixture;
    int pending_runs = 0;
    uint32_t custom = 0;
    uint32_t timer_tick = 0;
    uint32_t start = 0;
};

void starver_pending(void* context) {
    Starver* starver = static_cast<Starver*>(context);
    starver->pending_runs++;
    starver->fixture->trace.push_back("pending");
}

void starver_custom(uint32_t events, void* context) {
    Starver* starver = static_cast<Starver*>(context);
    // Bits are merged here, so this shows which events arrived but not in how many deliveries.
    starver->custom |= events;
    starver->fixture->trace.push_back("custom");
}

void starver_timer(void* context) {
    Starver* starver = static_cast<Starver*>(context);
    starver->timer_tick = vesk_get_tick() - starver->start;
    starver->fixture->trace.push_back("timer");
}

TEST(EventLoop, ObjectThatStaysReadyStarvesNothing) {
    fw_test_run_clean([] {
        Fixture f;
        Starver starver{&f};
        VeskSemaphore* busy = vesk_semaphore_alloc(1, 1);
        VeskMessageQueue* queue = queue_with(1);
        // The busy subscriber never takes the semaphore's count, so its object is ready on every
        // pass. The other one empties its queue in a single call.
        Subscriber b{&f, "busy", false}, q{&f, "q"};
        vesk_event_loop_subscribe_semaphore(f.loop, busy, kLevelIn, semaphore_callback, &b);
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kLevelIn, queue_callback, &q);
        VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(f.loop, starver_timer, VeskEventLoopTimerTypeOnce,
                                                                &starver);
        // Three ticks is well inside the six-tick run, so the timer has to fire while the
        // semaphore is still ready.
        vesk_event_loop_timer_start(timer, 3);
        vesk_event_loop_pend_callback(f.loop, starver_pending, &starver);
        vesk_event_loop_set_custom_event_callback(f.loop, starver_custom, &starver);
        vesk_event_loop_set_custom_event(f.loop, 0x40);
        // Read just before the run, because the timer counts from the first pass; the expected
        // value is exactly 3.
        starver.start = vesk_get_tick();
        f.run_for(6);

        // Only a lower bound, since the number of passes that fit into six ticks is not fixed.
        EXPECT_GT(b.calls, 10);  // served over and over ...
        EXPECT_EQ(q.calls, 1);   // ... and still everybody else got through
        EXPECT_EQ(starver.pending_runs, 1);
        EXPECT_EQ(starver.custom, 0x40u);
        EXPECT_EQ(starver.timer_tick, 3u);
        EXPECT_EQ(f.trace.back(), "stop");
        vesk_event_loop_unsubscribe(f.loop, busy);
        vesk_event_loop_unsubscribe(f.loop, queue);
        vesk_event_loop_timer_free(timer);
        f.close();
        vesk_semaphore_free(busy);
        vesk_message_queue_free(queue);
    });
}

TEST(EventLoop, StopTogetherWithEventLeavesTheItemWaiting) {
    fw_test_run_clean([] {
        Fixture f;
        VeskMessageQueue* queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
        Subscriber q{&f, "q"};
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kEdgeIn, queue_callback, &q);
        uint32_t value = 9;
        vesk_message_queue_put(queue, &value, 0);
        // Both the message and the stop are waiting when the loop starts. The stop wins: the run
        // returns within the same tick and the callback is not called.
        vesk_event_loop_stop(f.loop);
        uint32_t start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(vesk_get_tick(), start);
        EXPECT_EQ(q.calls, 0);
        EXPECT_EQ(vesk_event_loop_get_state(f.loop), VeskEventLoopStateStopped);
        // Running again serves the item that stayed waiting.
        f.run_for(5);
        EXPECT_EQ(q.calls, 1);
        vesk_event_loop_unsubscribe(f.loop, queue);
        f.close();
        vesk_message_queue_free(queue);
    });
}

// Keeps each delivery apart instead of merging the bits, so that a test can see how the loop
// grouped them.
struct CustomRecord {
    std::vector<uint32_t> deliveries;
};

void record_custom(uint32_t events, void* context) {
    static_cast<CustomRecord*>(context)->deliveries.push_back(events);
}

TEST(EventLoop, CustomEventRaisedBeforeTheCallbackExists) {
    fw_test_run_clean([] {
        Fixture f;
        CustomRecord record;
        vesk_event_loop_set_custom_event(f.loop, 0x5);
        // Raised from an interrupt this time; it has to add to the bits already set, not replace
        // them.
        test_run_in_isr([&] { vesk_event_loop_set_custom_event(f.loop, 0x100); });
        f.run_for(3);  // no callback yet: the bits stay raised
        vesk_event_loop_set_custom_event_callback(f.loop, record_custom, &record);
        f.run_for(3);
        // 0x5 and 0x100 arrive together as 0x105, in a single call.
        EXPECT_EQ(record.deliveries, (std::vector<uint32_t>{0x105}));
        vesk_event_loop_set_custom_event(f.loop, 0x2);
        vesk_event_loop_set_custom_event(f.loop, 0x8);
        f.run_for(3);
        // 0x2 and 0x8 are merged into 0xA, and the bits delivered earlier do not come back.
        EXPECT_EQ(record.deliveries, (std::vector<uint32_t>{0x105, 0xA}));
        f.close();
    });
}

TEST(EventLoop, TwoOnceSubscriptionsEachRunOnce) {
    fw_test_run_clean([] {
        Fixture f;
        VeskMessageQueue* first = queue_with(2);
        VeskMessageQueue* second = queue_with(2);
        Subscriber a{&f, "a", false}, b{&f, "b", false};  // leave the messages: only Once ends it
        vesk_event_loop_subscribe_message_queue(f.loop, first, kOnceIn, queue_callback, &a);
        vesk_event_loop_subscribe_message_queue(f.loop, second, kOnceIn, queue_callback, &b);
        // Each queue still holds two messages after its call, so a subscription that outlived the
        // first call would show up again in the trace.
        f.run_for(5);
        EXPECT_EQ(f.trace, (std::vector<std::string>{"a", "b", "stop"}));
        EXPECT_FALSE(vesk_event_loop_is_subscribed(f.loop, first));
        EXPECT_FALSE(vesk_event_loop_is_subscribed(f.loop, second));
        // The links are free again: the queues can be freed.
        f.close();
        vesk_message_queue_free(first);
        vesk_message_queue_free(second);
    });
}

// Holds the loop itself, because the callback has to call back into it to remove its own
// subscription.
struct SelfRemover {
    VeskEventLoop* loop;
    int calls = 0;
};

void unsubscribe_and_free(void* object, void* context) {
    SelfRemover* remover = static_cast<SelfRemover*>(context);
    remover->calls++;
    // Must come before the free, while the queue still exists for the loop to detach from.
    vesk_event_loop_unsubscribe(remover->loop, object);
    // Freeing the object right away must be safe: the loop must not ask it anything afterwards.
    vesk_message_queue_reset(static_cast<VeskMessageQueue*>(object));
    vesk_message_queue_free(static_cast<VeskMessageQueue*>(object));
}

TEST(EventLoop, UnsubscribeAndFreeFromTheOwnCallback) {
    fw_test_run_clean([] {
        Fixture f;
        // The second message keeps the queue ready after the first call, so a loop that went on
        // serving it would raise calls above 1.
        VeskMessageQueue* queue = queue_with(2);
        SelfRemover remover{f.loop};
        vesk_event_loop_subscribe_message_queue(f.loop, queue, kLevelIn, unsubscribe_and_free, &remover);
        EXPECT_TRUE(vesk_event_loop_is_subscribed(f.loop, queue));
        f.run_for(5);
        EXPECT_EQ(remover.calls, 1);
        EXPECT_FALSE(vesk_event_loop_is_subscribed(f.loop, queue));
        f.close();
    });
}

TEST(EventLoop, PendingCallbacksRunInOrderIncludingNestedOnes) {
    fw_test_run_clean([] {
        Fixture f;
        struct Chain {
            Fixture* f;
            int n = 0;
        } chain{&f};
        auto step = [](void* context) {
            Chain* c = static_cast<Chain*>(context);
            c->f->trace.push_back("p" + std::to_string(c->n));
            // The first step raises n to 1 and the second to 2, so both pend a nested callback; a
            // third step would not.
            if(++c->n < 3) {
                vesk_event_loop_pend_callback(c->f->loop, [](void* ctx) {
                    static_cast<Chain*>(ctx)->f->trace.push_back("nested");
                }, c);
            }
        };
        vesk_event_loop_pend_callback(f.loop, step, &chain);
        vesk_event_loop_pend_callback(f.loop, step, &chain);
        f.run_for(2);
        // Both steps were pended before the run, so the nested callback added by the first one
        // waits behind the second step.
        EXPECT_EQ(f.trace, (std::vector<std::string>{"p0", "p1", "nested", "nested", "stop"}));
        f.close();
    });
}

TEST(EventLoop, MisuseStops) {
    struct Case {
        const char* what;
        std::function<void(VeskEventLoop*)> misuse;
    };
    // Static, so the lambdas below can use it without a capture. Its null fixture is never read,
    // as the loops in these cases are not run.
    static Subscriber dummy{nullptr, "x"};
    const std::vector<Case> cases = {
        {"pend from another thread",
         [](VeskEventLoop* loop) {
             struct Ctx {
                 VeskEventLoop* loop;
             } ctx{loop};
             VeskThread* other = vesk_thread_alloc_ex("Other", 2048, [](void* c) -> int32_t {
                 vesk_event_loop_pend_callback(static_cast<Ctx*>(c)->loop, [](void*) {}, nullptr);
                 return 0;
             }, &ctx);
             vesk_thread_start(other);
             // Waits for the other thread, so the forbidden call happens before the case can
             // return.
             vesk_thread_join(other);
         }},
        {"double subscription",
         [](VeskEventLoop* loop) {
             VeskMessageQueue* queue = queue_with(0);
             vesk_event_loop_subscribe_message_queue(loop, queue, kLevelIn, queue_callback, &dummy);
             // Different event flags do not make it a second subscription: one object may be
             // subscribed to a loop only once.
             vesk_event_loop_subscribe_message_queue(loop, queue, kEdgeIn, queue_callback, &dummy);
         }},
        {"unsubscribe what is not subscribed", [](VeskEventLoop* loop) { vesk_event_loop_unsubscribe(loop, queue_with(0)); }},
        {"free with a subscription left",
         [](VeskEventLoop* loop) {
             vesk_event_loop_subscribe_message_queue(loop, queue_with(0), kLevelIn, queue_callback, &dummy);
             vesk_event_loop_free(loop);
         }},
        {"free with a timer left",
         [](VeskEventLoop* loop) {
             // The timer is started but not freed, so it still belongs to the loop when the loop
             // is freed.
             vesk_event_loop_timer_start(vesk_event_loop_timer_alloc(loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr), 10);
             vesk_event_loop_free(loop);
         }},
        {"periodic timer of interval 0",
         [](VeskEventLoop* loop) {
             // With an interval of 0 a periodic timer would be due again as soon as it had fired.
             vesk_event_loop_timer_start(vesk_event_loop_timer_alloc(loop, [](void*) {}, VeskEventLoopTimerTypePeriodic, nullptr), 0);
         }},
        {"request after free",
         [](VeskEventLoop* loop) {
             VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr);
             vesk_event_loop_timer_free(timer);
             // The loop has not run since the timer was freed, and the request must be refused
             // even so.
             vesk_event_loop_timer_stop(timer);
         }},
    };
    for(const Case& c : cases) {
        // Each case gets a run and a loop of its own, because a stop ends the run it happens in.
        fw_test_expect_stop([&] {
            c.misuse(vesk_event_loop_alloc());
        }, "vesk_check failed", c.what);
    }
}

TEST(EventLoop, ExitSignalStopsTheLoop) {
    fw_test_run_clean([] {
        Fixture f;
        VeskThread* self = vesk_thread_get_current();
        // Allocating the loop installs this callback on the current thread, and freeing it removes
        // it again, as checked at the end.
        EXPECT_EQ(vesk_thread_get_signal_callback(self), vesk_event_loop_signal_callback);
        vesk_event_loop_pend_callback(f.loop, [](void*) {
            // Sent from inside a callback, because the test thread is busy in the loop and is
            // itself the target.
            vesk_thread_signal(vesk_thread_get_current(), VeskSignalExit, nullptr);
        }, nullptr);
        uint32_t start = vesk_get_tick();
        f.run_for(50);
        // The stopper was set to 50 ticks, so returning earlier means that the signal ended the
        // run.
        EXPECT_LT(vesk_get_tick() - start, 50u);
        EXPECT_TRUE(f.trace.empty());  // stopped by the signal, not by the stopper
        // Only the exit signal is handled by the loop; for others the callback reports false.
        EXPECT_FALSE(vesk_thread_signal(self, VeskSignalCustom, nullptr));
        f.close();
        EXPECT_EQ(vesk_thread_get_signal_callback(self), nullptr);
    });
}

TEST(EventLoop, FreeLogsUnprocessedEvents) {
    FwTestResult result = fw_test_run([] {
        // Set before the loop is freed, so that the message looked for below is not filtered out
        // by the log level.
        vesk_log_set_level(VeskLogLevelDebug);
        VeskEventLoop* loop = vesk_event_loop_alloc();
        // The loop is never run, so this event is still waiting when the loop is freed.
        vesk_event_loop_set_custom_event(loop, 1);
        vesk_event_loop_free(loop);
    });
    expect_clean(result);
    // The number in the log is not the event's own value, which is 1.
    EXPECT_TRUE(log_has(result.log, "Some events were not processed: 0x10")) << result.log;
}

}  // namespace
