// Pipe: blocking transfer both ways, the broken state and what survives it, event-loop
// callbacks, standard I/O through an end, and misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "containers/pipe.h"
#include "sim/image/firmware_libc.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "tests/support/fw_thread.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_kernel.h"

namespace {

// Gives 3, 10, 17 and so on, modulo 256. Since 7 is odd, the values repeat only after 256 bytes,
// so a byte that is lost, doubled or swapped with a neighbour shows up in the comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(i * 7 + 3);
    return bytes;
}

TEST(Pipe, SendLargerThanTheBufferBlocksUntilTheReaderTakesIt) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        std::vector<uint8_t> sent = pattern(2000);
        size_t sent_count = 0;
        uint32_t send_done = 0;
        // The lambda works on locals of the test by reference, so the thread must be joined before
        // they are read for the last time and before the pipe is freed.
        FwThread sender("Sender", [&] {
            sent_count = pipe_send(pipe.alices_side, sent.data(), sent.size());
            send_done = vesk_get_tick();
        });
        vesk_delay_ms(50);
        // `send_done` is set after pipe_send returns, so 0 means that the call is still blocked.
        // 1024 of the 2000 bytes fill the buffer and 976 wait in the sender.
        EXPECT_EQ(send_done, 0u) << "the send must wait for room";
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1024u);
        // Both ends look at the same buffer here: what Bob can read and what Alice can still write
        // add up to its 1024 bytes.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 0u);

        uint32_t read_start = vesk_get_tick();
        std::vector<uint8_t> received(2000);
        // The request is larger than the buffer, so the receive has to go on while the sender
        // refills the room it makes.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, received.data(), received.size()), 2000u);
        sender.join();
        EXPECT_EQ(sent_count, 2000u);
        EXPECT_GE(send_done, read_start);
        EXPECT_EQ(received, sent);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, BothDirectionsAreIndependent) {
    fw_test_run_clean([] {
        // The first settings are for the buffer Alice reads from, the second for Bob's. The room a
        // side sees is that of the other side's buffer, since that is where its bytes go.
        PipeSideBundle pipe = pipe_alloc_ex({16, 1}, {32, 1});
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);  // Bob's buffer
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 16u);    // Alice's buffer
        EXPECT_EQ(pipe_send(pipe.alices_side, "to bob", 6), 6u);
        // Sent before anything is read, so both directions hold data at the same time. With a
        // shared buffer the reads below would mix the two texts.
        EXPECT_EQ(pipe_send(pipe.bobs_side, "to alice", 8), 8u);
        char buffer[16] = {};
        EXPECT_EQ(pipe_receive(pipe.alices_side, buffer, 8), 8u);
        EXPECT_EQ(std::string(buffer, 8), "to alice");
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, 6), 6u);
        EXPECT_EQ(std::string(buffer, 6), "to bob");
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    });
}

TEST(Pipe, FreeingAnEndWakesABlockedReceiverWithTheBytesReadSoFar) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        size_t received = 0;
        uint32_t returned_at = 0;
        char buffer[10] = {};
        FwThread receiver("Receiver", [&] {
            // Asks for 10 bytes while 3 will come, so the call takes those and stays blocked until
            // the pipe breaks.
            received = pipe_receive(pipe.bobs_side, buffer, sizeof(buffer));
            returned_at = vesk_get_tick();
        });
        EXPECT_EQ(pipe_send(pipe.alices_side, "abc", 3), 3u);
        vesk_delay_ms(20);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateOpen);
        uint32_t freed_at = vesk_get_tick();
        pipe_free(pipe.alices_side);
        // Freeing one end leaves the other valid: Bob's side can still be queried and read, and
        // needs its own pipe_free.
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        receiver.join();
        EXPECT_EQ(received, 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        // Allows the blocked call 110 ticks to notice the break. The difference is unsigned, so a
        // receive that returned before the free would wrap to a huge value and fail as well.
        EXPECT_LE(returned_at - freed_at, 110u);
        // Must come after the join, because the receiver thread was using this end.
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, BytesSentBeforeTheSenderLeftAreStillDelivered) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        EXPECT_EQ(pipe_send(pipe.alices_side, "last words", 10), 10u);
        pipe_free(pipe.alices_side);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 10u);
        char buffer[32] = {};
        // Asking for more than is left returns what there was once the pipe is seen broken.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof(buffer)), 10u);
        EXPECT_EQ(std::string(buffer, 10), "last words");
        // With the buffer empty and the pipe broken, a receive returns 0 and does not wait for
        // bytes that can no longer come.
        EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, 1), 0u);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, SendIntoAFullBrokenPipeGivesUp) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(8, 1);
        pipe_free(pipe.bobs_side);
        std::vector<uint8_t> data = pattern(20);
        uint32_t start = vesk_get_tick();
        // What fits into the abandoned buffer is taken; then the send stops.
        EXPECT_EQ(pipe_send(pipe.alices_side, data.data(), data.size()), 8u);
        // The other 12 bytes can never fit, so the send has to notice the break and return within
        // the same 110 ticks.
        EXPECT_LE(vesk_get_tick() - start, 110u);
        pipe_free(pipe.alices_side);
    });
}

// Serves as the context of the pipe and timer callbacks. It collects the event names in the order
// of the calls and notes whether a callback ever got a pipe end other than `expected`. The pipe
// and the timer hold a pointer to it, so it must outlive their use.
struct LoopProbe {
    VeskEventLoop* loop = nullptr;
    std::vector<std::string> events;
    PipeSide* expected = nullptr;
    bool pointer_ok = true;

    static void record(PipeSide* pipe, void* context, const char* what) {
        LoopProbe* probe = static_cast<LoopProbe*>(context);
        // A wrong end is only noted here, and the test checks `pointer_ok` after the loop has
        // stopped.
        if(pipe != probe->expected) probe->pointer_ok = false;
        probe->events.push_back(what);
    }
    static void data(PipeSide* pipe, void* context) {
        record(pipe, context, "data");
        char byte;
        // Taking less than what is there shows whether the loop calls again for the rest: with
        // flags 0 it does so while bytes remain, and with the once flag it does not.
        pipe_receive(pipe, &byte, 1);  // drain one byte per call
    }
    static void space(PipeSide* pipe, void* context) { record(pipe, context, "space"); }
    static void broken(PipeSide* pipe, void* context) {
        record(pipe, context, "broken");
        LoopProbe* probe = static_cast<LoopProbe*>(context);
        vesk_event_loop_stop(probe->loop);
    }
    // Lets a timer end a run in which no broken event occurs.
    static void stop(void* context) { vesk_event_loop_stop(static_cast<LoopProbe*>(context)->loop); }
};

TEST(Pipe, EventLoopCallbacksForDataSpaceAndBreak) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(4, 1);
        LoopProbe probe;
        probe.loop = vesk_event_loop_alloc();
        probe.expected = pipe.bobs_side;
        // The end must be attached before a callback is set; without a loop the setter stops with
        // a failed check.
        pipe_attach_to_event_loop(pipe.bobs_side, probe.loop);
        pipe_set_callback_context(pipe.bobs_side, &probe);
        pipe_set_data_arrived_callback(pipe.bobs_side, LoopProbe::data, (VeskEventLoopEvent)0);
        pipe_set_space_freed_callback(pipe.bobs_side, LoopProbe::space, VeskEventLoopEventFlagEdge);
        pipe_set_broken_callback(pipe.bobs_side, LoopProbe::broken, VeskEventLoopEventFlagEdge);

        // Alice sends two bytes; fills Bob's way back so that a read by Alice frees space.
        EXPECT_EQ(pipe_send(pipe.alices_side, "xy", 2), 2u);
        // Fills all 4 bytes of Alice's buffer, so Bob has no room until she reads.
        EXPECT_EQ(pipe_send(pipe.bobs_side, "1234", 4), 4u);
        char back[2];
        EXPECT_EQ(pipe_receive(pipe.alices_side, back, 2), 2u);
        VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(probe.loop, LoopProbe::stop,
                                                                VeskEventLoopTimerTypeOnce, &probe);
        // The loop has nothing else to end it while both ends exist, so the timer bounds the run
        // to 10 ticks.
        vesk_event_loop_timer_start(timer, 10);
        vesk_event_loop_run(probe.loop);
        // The two bytes of `xy` are read one per call, which makes two data events. Alice's read
        // of 2 bytes counts as one change from full to free and makes one space event.
        EXPECT_EQ(std::count(probe.events.begin(), probe.events.end(), "data"), 2);
        EXPECT_EQ(std::count(probe.events.begin(), probe.events.end(), "space"), 1);
        EXPECT_EQ(std::count(probe.events.begin(), probe.events.end(), "broken"), 0);
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 0u);

        probe.events.clear();
        pipe_free(pipe.alices_side);
        // The one-shot timer is spent, so the run returns only if the broken callback is called.
        vesk_event_loop_run(probe.loop);  // stopped by the broken callback
        // The whole list is compared, so a late data or space event would fail here too.
        EXPECT_EQ(probe.events, std::vector<std::string>{"broken"});
        EXPECT_TRUE(probe.pointer_ok);

        // The end must be detached before it is freed, and the timer goes before the loop it
        // belongs to. Alice's end is already freed and must not be freed again.
        pipe_detach_from_event_loop(pipe.bobs_side);
        vesk_event_loop_timer_free(timer);
        vesk_event_loop_free(probe.loop);
        pipe_free(pipe.bobs_side);
    });
}

TEST(Pipe, ReplacingAndRemovingCallbacks) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(16, 1);
        LoopProbe probe;
        probe.loop = vesk_event_loop_alloc();
        probe.expected = pipe.bobs_side;
        pipe_attach_to_event_loop(pipe.bobs_side, probe.loop);
        pipe_set_callback_context(pipe.bobs_side, &probe);
        // A once subscription, then its removal after it was served, then a new one.
        pipe_set_data_arrived_callback(pipe.bobs_side, LoopProbe::data, VeskEventLoopEventFlagOnce);
        EXPECT_EQ(pipe_send(pipe.alices_side, "abc", 3), 3u);
        VeskEventLoopTimer* timer = vesk_event_loop_timer_alloc(probe.loop, LoopProbe::stop,
                                                                VeskEventLoopTimerTypeOnce, &probe);
        vesk_event_loop_timer_start(timer, 10);
        vesk_event_loop_run(probe.loop);
        // Three bytes are waiting, but the once subscription is served a single time and reads one
        // of them.
        EXPECT_EQ(probe.events.size(), 1u);
        // A null callback removes the subscription, and doing so must work even though the once
        // event has already been used up.
        pipe_set_data_arrived_callback(pipe.bobs_side, nullptr, (VeskEventLoopEvent)0);
        pipe_set_data_arrived_callback(pipe.bobs_side, LoopProbe::data, (VeskEventLoopEvent)0);
        // Setting the callback again while it is set replaces the subscription.
        pipe_set_data_arrived_callback(pipe.bobs_side, LoopProbe::data, (VeskEventLoopEvent)0);
        vesk_event_loop_timer_start(timer, 10);
        vesk_event_loop_run(probe.loop);
        // One event from the first run and two for the bytes still waiting, since the new
        // subscription goes on until the buffer is empty.
        EXPECT_EQ(probe.events.size(), 3u);
        pipe_detach_from_event_loop(pipe.bobs_side);
        vesk_event_loop_timer_free(timer);
        vesk_event_loop_free(probe.loop);
        pipe_free(pipe.bobs_side);
        pipe_free(pipe.alices_side);
    });
}

TEST(Pipe, StandardInputAndOutputThroughAnEnd) {
    fw_test_run_clean([] {
        PipeSideBundle pipe = pipe_alloc(256, 1);
        int got = 0;
        FwThread user("User", [&] {
            // Called inside the thread whose input and output are to go through Bob's end; the
            // test itself stays on Alice's.
            pipe_install_as_stdio(pipe.bobs_side);
            fw_printf("value %d\n", 42);
            got = fw_getchar();
        });
        char text[9] = {};
        // `value 42\n` is 9 bytes, so the line end arrives as it was printed, without an added
        // `\r`.
        EXPECT_EQ(pipe_receive(pipe.alices_side, text, 9), 9u);
        EXPECT_EQ(std::string(text, 9), "value 42\n");
        vesk_delay_ms(300);  // the read waits past the runtime's time-outs
        // Still 0 means that fw_getchar has not returned, not even with an end-of-file value,
        // while the pipe is open and empty.
        EXPECT_EQ(got, 0);
        EXPECT_EQ(pipe_send(pipe.alices_side, "Z", 1), 1u);
        user.join();
        EXPECT_EQ(got, 'Z');
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
}

// The bodies do not free their pipes and loops, because the misuse is expected to stop them at
// their last call.
TEST(Pipe, Misuse) {
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"free while attached",
         [] {
             PipeSideBundle pipe = pipe_alloc(16, 1);
             VeskEventLoop* loop = vesk_event_loop_alloc();
             pipe_attach_to_event_loop(pipe.alices_side, loop);
             pipe_free(pipe.alices_side);
         }},
        {"attach twice",
         [] {
             PipeSideBundle pipe = pipe_alloc(16, 1);
             VeskEventLoop* loop = vesk_event_loop_alloc();
             pipe_attach_to_event_loop(pipe.alices_side, loop);
             pipe_attach_to_event_loop(pipe.alices_side, loop);
         }},
        {"callback without a loop",
         [] {
             PipeSideBundle pipe = pipe_alloc(16, 1);
             pipe_set_data_arrived_callback(pipe.alices_side, LoopProbe::data, (VeskEventLoopEvent)0);
         }},
        {"direction in the flags",
         [] {
             PipeSideBundle pipe = pipe_alloc(16, 1);
             VeskEventLoop* loop = vesk_event_loop_alloc();
             pipe_attach_to_event_loop(pipe.alices_side, loop);
             // The setter already implies the direction, so the caller's flags may choose how the
             // event triggers but must not name a direction.
             pipe_set_data_arrived_callback(pipe.alices_side, LoopProbe::data, VeskEventLoopEventIn);
         }},
        {"null end", [] { pipe_state(nullptr); }},
    };
    for(const Case& c : cases) {
        // The stop must come from a failed check, and the case name tells which misuse went
        // unnoticed.
        fw_test_expect_stop(c.body, "vesk_check failed", c.name);
    }
}

}  // namespace
