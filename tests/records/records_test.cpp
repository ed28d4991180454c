// Records and publish/subscribe.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_pubsub.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace {

// One open call handed to a thread, and its outcome handed back. open_record writes the last three
// fields while the test may read them from its own thread, as the checks for an unfinished open
// do, so they are atomic.
struct Opener {
    const char* name;
    // With only a name in the braces the open has no time limit; {"network", 100} bounds it to
    // 100.
    uint32_t timeout = VeskWaitForever;
    std::atomic<void*> result{nullptr};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> done_tick{0};
};

int32_t open_record(void* context) {
    Opener* opener = static_cast<Opener*>(context);
    // The tick is read straight after the open returns, so comparing it with the tick of the
    // creation gives the wake-up delay. done is stored last: a reader that sees it true also finds
    // the result and the tick in place.
    opener->result = vesk_record_open_ex(opener->name, opener->timeout);
    opener->done_tick = vesk_get_tick();
    opener->done = true;
    return 0;
}

// The thread works on the caller's Opener through a bare pointer, so the Opener has to stay alive
// until join_and_free has returned.
VeskThread* start_opener(Opener* opener, const char* thread_name) {
    VeskThread* thread = vesk_thread_alloc_ex(thread_name, 2048, open_record, opener);
    vesk_thread_start(thread);
    return thread;
}

// The join comes first because the thread must have ended before its object is freed. After it the
// Opener's fields no longer change.
void join_and_free(VeskThread* thread) {
    vesk_thread_join(thread);
    vesk_thread_free(thread);
}

TEST(Record, OpenBeforeCreateWaitsAndGetsTheData) {
    fw_test_run_clean([] {
        static int instance = 0;
        Opener first{"intercom"};
        Opener second{"intercom"};
        VeskThread* a = start_opener(&first, "CliIntercomSrv");
        VeskThread* b = start_opener(&second, "StatusLightsSrv");
        // Gives both threads time to reach their open and block there, so that the waiting count
        // below is 2 and not a matter of luck.
        vesk_delay_ms(50);
        EXPECT_FALSE(first.done);
        EXPECT_FALSE(second.done);
        VeskRecordInfo info;
        // The entry is found although nobody has created the record: the waiting opens made it,
        // with no data yet.
        ASSERT_TRUE(vesk_record_get_info("intercom", &info));
        EXPECT_EQ(info.waiting_count, 2u);
        EXPECT_EQ(info.data, nullptr);

        uint32_t created = vesk_get_tick();
        vesk_record_create("intercom", &instance);
        join_and_free(a);
        join_and_free(b);
        EXPECT_EQ(first.result.load(), &instance);
        EXPECT_EQ(second.result.load(), &instance);
        // Woken by the create itself, not by a poll.
        EXPECT_LE(first.done_tick - created, 1u);
        EXPECT_LE(second.done_tick - created, 1u);

        ASSERT_TRUE(vesk_record_get_info("intercom", &info));
        // The two waiters have become the two holders, and the owner is the thread that called
        // create, not one that opened.
        EXPECT_EQ(info.holders_count, 2u);
        EXPECT_EQ(info.waiting_count, 0u);
        EXPECT_EQ(info.owner, vesk_thread_get_current_id());
    });
}

TEST(Record, OpenAfterCreateReturnsAtOnce) {
    fw_test_run_clean([] {
        static int instance = 0;
        vesk_record_create("nvm", &instance);
        // The tick must be the same after the next two opens, which shows that neither of them
        // slept, whether its limit is endless or 0.
        uint32_t before = vesk_get_tick();
        EXPECT_EQ(vesk_record_open("nvm"), &instance);
        EXPECT_EQ(vesk_record_open_ex("nvm", 0), &instance);
        EXPECT_EQ(vesk_get_tick(), before);
        // Names are compared by content.
        std::string copy = "nvm";
        // The string has its own buffer, so a lookup that compared addresses would miss the record
        // and wait here.
        EXPECT_EQ(vesk_record_open(copy.c_str()), &instance);
        VeskRecordInfo info;
        ASSERT_TRUE(vesk_record_get_info("nvm", &info));
        EXPECT_EQ(info.holders_count, 3u);
    });
}

TEST(Record, HoldersCountBackToZeroThenOverCloseStops) {
    // Lives outside the run, because the lambda does not reach its end. A value of 2 afterwards
    // shows that the third close did not return.
    std::atomic<int> closes{0};
    FwTestResult result = fw_test_run([&] {
        static int instance = 0;
        vesk_record_create("wifi", &instance);
        void* one = vesk_record_open("wifi");
        void* two = vesk_record_open("wifi");
        EXPECT_EQ(one, two);
        vesk_record_close("wifi");
        closes++;
        vesk_record_close("wifi");
        closes++;
        VeskRecordInfo info;
        // A record without holders still exists and can be looked up; closing does not remove it.
        ASSERT_TRUE(vesk_record_get_info("wifi", &info));
        EXPECT_EQ(info.holders_count, 0u);
        vesk_record_close("wifi");
        closes++;
    });
    EXPECT_TRUE(result.crashed);
    EXPECT_EQ(closes, 2);
    EXPECT_TRUE(log_has(result.log, "[Test] Closed more times than opened")) << result.log;
}

TEST(Record, TimedOpenLeavesAnEmptyEntry) {
    struct Case {
        uint32_t timeout;
    };
    // No wait at all, the shortest wait and a longer one. Each case has its own run, in which the
    // name must be unknown again at the start.
    const Case cases[] = {{0}, {1}, {20}};
    for(const Case& c : cases) {
        FwTestResult result = fw_test_run([&] {
            VeskRecordInfo info;
            EXPECT_FALSE(vesk_record_get_info("ble", &info));
            uint32_t before = vesk_get_tick();
            EXPECT_EQ(vesk_record_open_ex("ble", c.timeout), nullptr);
            // Equality checks both directions: with a limit of 20 the open may return neither
            // after 19 ticks nor after 21.
            EXPECT_EQ(vesk_get_tick() - before, c.timeout);
            ASSERT_TRUE(vesk_record_get_info("ble", &info));
            EXPECT_EQ(info.data, nullptr);
            EXPECT_EQ(info.owner, nullptr);
            EXPECT_EQ(info.holders_count, 0u);
            EXPECT_EQ(info.waiting_count, 0u);
            // The entry can still be created afterwards.
            static int instance = 0;
            vesk_record_create("ble", &instance);
            // A limit of 0 leaves no room for waiting, so the data must already be attached to the
            // entry that the timed-out open left.
            EXPECT_EQ(vesk_record_open_ex("ble", 0), &instance);
        });
        expect_clean(result, "timeout " + std::to_string(c.timeout));
    }
}

TEST(Record, TimedOpenGetsARecordCreatedInTime) {
    fw_test_run_clean([] {
        static int instance = 0;
        Opener opener{"network", 100};
        uint32_t start = vesk_get_tick();
        VeskThread* thread = start_opener(&opener, "Opener");
        // The creation at 30 ms falls well inside the opener's limit of 100 ms.
        vesk_delay_ms(30);
        vesk_record_create("network", &instance);
        join_and_free(thread);
        EXPECT_EQ(opener.result.load(), &instance);
        // 30 ms of delay plus one tick for the wake-up. An opener that slept out its limit would
        // show about 100.
        EXPECT_LE(opener.done_tick - start, 31u);
    });
}

TEST(Record, Misuse) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; that is
        // why instance is static.
        void (*misuse)();
        const char* text;
    };
    static int instance = 0;
    const Case cases[] = {
        {"double create",
         [] {
             vesk_record_create("wifi", &instance);
             vesk_record_create("wifi", &instance);
         },
         "vesk_check failed"},
        {"create without data", [] { vesk_record_create("wifi", nullptr); }, "vesk_check failed"},
        {"create without name", [] { vesk_record_create(nullptr, &instance); }, "vesk_check failed"},
        {"close of an unknown name", [] { vesk_record_close("nobody"); }, "vesk_check failed"},
        {"close of a waited-for name", [] {
             // The timed-out open leaves an entry with no holders. The close therefore finds the
             // name and fails on the count, with another message than for an unknown name.
             vesk_record_open_ex("later", 0);
             vesk_record_close("later");
         },
         "Closed more times than opened"},
    };
    for(const Case& c : cases) {
        fw_test_expect_stop(c.misuse, c.text, c.what);
    }
}

// One call of the callback. The position in the vector is the position in the order of calls.
struct Delivery {
    std::string subscriber;
    void* message;
};

// Context of one subscription. Listeners that share a vector make the order between them visible.
struct Listener {
    const char* name;
    std::vector<Delivery>* deliveries;
};

// Keeps only the message's address, not its content, so the tests compare pointers and may also
// pass null.
void listen(void* message, void* context) {
    Listener* listener = static_cast<Listener*>(context);
    listener->deliveries->push_back({listener->name, message});
}

std::vector<std::string> names_of(const std::vector<Delivery>& deliveries) {
    std::vector<std::string> names;
    for(const Delivery& delivery : deliveries) names.push_back(delivery.subscriber);
    return names;
}

TEST(PubSub, NewestSubscriberFirst) {
    fw_test_run_clean([] {
        std::vector<Delivery> deliveries;
        Listener a{"A", &deliveries}, b{"B", &deliveries}, c{"C", &deliveries};
        VeskPubSub* hub = vesk_pubsub_alloc();
        int message = 5;
        // Publishing to a hub without subscribers is allowed and calls nobody.
        vesk_pubsub_publish(hub, &message);
        EXPECT_TRUE(deliveries.empty());

        vesk_pubsub_subscribe(hub, listen, &a);
        VeskPubSubSubscription* sub_b = vesk_pubsub_subscribe(hub, listen, &b);
        vesk_pubsub_publish(hub, &message);
        // A subscribed before B, so the newest, B, is called first.
        EXPECT_EQ(names_of(deliveries), (std::vector<std::string>{"B", "A"}));
        for(const Delivery& delivery : deliveries) EXPECT_EQ(delivery.message, &message);

        deliveries.clear();
        vesk_pubsub_subscribe(hub, listen, &c);
        // The order is C, B, A at this point; taking out the middle one must leave C and A linked
        // in the same order.
        vesk_pubsub_unsubscribe(hub, sub_b);
        // A null message is delivered like any other.
        vesk_pubsub_publish(hub, nullptr);
        EXPECT_EQ(names_of(deliveries), (std::vector<std::string>{"C", "A"}));
        EXPECT_EQ(deliveries[0].message, nullptr);
    });
}

TEST(PubSub, UnsubscribeFromAnotherHubStops) {
    fw_test_expect_stop([] {
        std::vector<Delivery> deliveries;
        Listener a{"A", &deliveries};
        VeskPubSub* one = vesk_pubsub_alloc();
        VeskPubSub* other = vesk_pubsub_alloc();
        VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(one, listen, &a);
        // A subscription can only be given back to the hub that issued it.
        vesk_pubsub_unsubscribe(other, subscription);
    }, "vesk_check failed");
}

TEST(PubSub, SubscribeWithoutCallbackStops) {
    fw_test_expect_stop([] { vesk_pubsub_subscribe(vesk_pubsub_alloc(), nullptr, nullptr); }, "vesk_check failed");
}

// The usual form: a hub published as a record, opened by a listener in another thread.
TEST(PubSub, HubAsRecordReachesAnotherThread) {
    fw_test_run_clean([] {
        // The subscriber lambda has to convert to a function pointer and so reaches these objects
        // without a capture. Statics keep their content between runs, hence the clear.
        static std::vector<Delivery> deliveries;
        deliveries.clear();
        static Listener listener{"Listener", &deliveries};
        auto subscriber = [](void*) -> int32_t {
            VeskPubSub* hub = static_cast<VeskPubSub*>(vesk_record_open("wifi"));
            vesk_pubsub_subscribe(hub, listen, &listener);
            return 0;
        };
        VeskThread* thread = vesk_thread_alloc_ex("Subscriber", 2048, subscriber, nullptr);
        vesk_thread_start(thread);
        // Lets the subscriber start first, so that its open waits for the creation below.
        vesk_delay_ms(5);
        VeskPubSub* hub = vesk_pubsub_alloc();
        vesk_record_create("wifi", hub);
        // Once the thread has ended its subscription is in place. Publishing earlier could find
        // the hub still empty.
        join_and_free(thread);
        uint8_t state = 3;
        vesk_pubsub_publish(hub, &state);
        // Checked straight after publish returns, so the delivery has to happen within that call.
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].message, &state);
    });
}

}  // namespace
