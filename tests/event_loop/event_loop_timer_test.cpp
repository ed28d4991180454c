// Event loop timers: ordering, the periodic grid, stop of a due timer, request timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_event_loop.h"
#include "vesk/core/vesk_event_loop_timer.h"
#include "vesk/core/vesk_kernel.h"

namespace {

// Checks at which tick, and in which order, event loop timers fire. A test gives each timer a
// Probe as its callback context; on_fire appends the probe's name and the ticks since start to the
// shared Fires record, and the whole list is compared at the end. Starts and pended callbacks are
// requested first, then start is stamped, then the loop runs. The loop leaves its run through
// stop_after, so that number has to match the fires a test expects. The is-running test uses a
// RunningProbe and stops the loop from a pended callback instead.
struct Fires {
    VeskEventLoop* loop = nullptr;
    uint32_t start = 0;
    std::vector<std::pair<std::string, uint32_t>> fires;  // (name, tick since start)
    int stop_after = 0;                                     // stop the loop after this many fires
};

// Its address is handed to the timer as context, so a probe must stay in place until the timer is
// freed. The timer pointer is null until make_timer fills it in.
struct Probe {
    Fires* fires;
    std::string name;
    VeskEventLoopTimer* timer = nullptr;
    uint32_t restart = 0;  // restart from the callback with this interval, once
};

void on_fire(void* context) {
    Probe* probe = static_cast<Probe*>(context);
    Fires* f = probe->fires;
    f->fires.emplace_back(probe->name, vesk_get_tick() - f->start);
    // Cleared after one use, so a one-shot timer restarted here fires just once more. 0 means no
    // restart.
    if(probe->restart) {
        vesk_event_loop_timer_start(probe->timer, probe->restart);
        probe->restart = 0;
    }
    // With stop_after at 0 the loop is never stopped from here. The current fire is already
    // recorded, so it counts towards the limit.
    if(f->stop_after && (int)f->fires.size() >= f->stop_after) vesk_event_loop_stop(f->loop);
}

VeskEventLoopTimer* make_timer(VeskEventLoop* loop, Probe* probe, VeskEventLoopTimerType type) {
    probe->timer = vesk_event_loop_timer_alloc(loop, on_fire, type, probe);
    return probe->timer;
}

using FireList = std::vector<std::pair<std::string, uint32_t>>;

// The deadline comes before the start order: early is started last, but its 10 ticks put it ahead
// of the three timers that share tick 20.
TEST(EventLoopTimer, EqualIntervalsFireInStartOrder) {
    fw_test_run_clean([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        f.stop_after = 4;
        Probe c{&f, "c"}, a{&f, "a"}, b{&f, "b"}, early{&f, "early"};
        make_timer(f.loop, &c, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &a, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &b, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &early, VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(c.timer, 20);
        vesk_event_loop_timer_start(a.timer, 20);
        vesk_event_loop_timer_start(b.timer, 20);
        vesk_event_loop_timer_start(early.timer, 10);
        // Stamped after the start requests and just before the run. The exact tick numbers
        // expected below rely on no tick passing in between.
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"early", 10}, {"c", 20}, {"a", 20}, {"b", 20}}));
        for(Probe* p : {&c, &a, &b, &early}) vesk_event_loop_timer_free(p->timer);
        vesk_event_loop_free(f.loop);
    });
}

// Runs on the loop as a pended callback, so no timer can be served for 350 ticks.
void block_350(void*) {
    vesk_delay_tick(350);
}

// The grid lies at 100, 200, 300 and 400. The loop is held up until 350, so three deadlines pass,
// yet one late fire at 350 is expected for them. The next comes at 400, not 450, because it is
// counted from the grid and not from the late fire.
TEST(EventLoopTimer, BlockedPeriodicTimerKeepsItsGrid) {
    fw_test_run_clean([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        f.stop_after = 2;
        Probe p{&f, "p"};
        make_timer(f.loop, &p, VeskEventLoopTimerTypePeriodic);
        vesk_event_loop_timer_start(p.timer, 100);
        vesk_event_loop_pend_callback(f.loop, block_350, nullptr);
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"p", 350}, {"p", 400}}));
        vesk_event_loop_timer_free(p.timer);
        vesk_event_loop_free(f.loop);
    });
}

struct DueStop {
    VeskEventLoopTimer* victim;
};

// The loop itself is executing this, so the victim's deadline at tick 10 passes without its
// callback having had a chance to run.
void block_then_stop(void* context) {
    vesk_delay_tick(20);  // the victim (10 ticks) is due now
    vesk_event_loop_timer_stop(static_cast<DueStop*>(context)->victim);
}

TEST(EventLoopTimer, StopOfADueTimerPreventsTheFire) {
    fw_test_run_clean([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        // One fire ends the run. If the victim still fired, it would take that single place and
        // the list would not read end at 40.
        f.stop_after = 1;
        Probe victim{&f, "victim"}, end{&f, "end"};
        make_timer(f.loop, &victim, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &end, VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(victim.timer, 10);
        vesk_event_loop_timer_start(end.timer, 40);
        DueStop due{victim.timer};
        vesk_event_loop_pend_callback(f.loop, block_then_stop, &due);
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"end", 40}}));
        EXPECT_FALSE(vesk_event_loop_timer_is_running(victim.timer));
        vesk_event_loop_timer_free(victim.timer);
        vesk_event_loop_timer_free(end.timer);
        vesk_event_loop_free(f.loop);
    });
}

struct RunningProbe {
    VeskEventLoop* loop;
    VeskEventLoopTimer* timer;
    bool seen = false;
};

// Called by the loop after the start that was requested ahead of it, which should have been
// applied by now.
void check_running_and_stop(void* context) {
    RunningProbe* probe = static_cast<RunningProbe*>(context);
    probe->seen = vesk_event_loop_timer_is_running(probe->timer);
    vesk_event_loop_stop(probe->loop);
}

// Start and stop are only requests until the loop handles them. The state is false right after the
// start, true inside the run, and still true after a stop requested once the run is over.
TEST(EventLoopTimer, IsRunningChangesWhenTheLoopAppliesTheRequest) {
    fw_test_run_clean([] {
        VeskEventLoop* loop = vesk_event_loop_alloc();
        RunningProbe probe{loop, vesk_event_loop_timer_alloc(loop, [](void*) {}, VeskEventLoopTimerTypeOnce, nullptr)};
        vesk_event_loop_timer_start(probe.timer, 50);
        EXPECT_FALSE(vesk_event_loop_timer_is_running(probe.timer));
        vesk_event_loop_pend_callback(loop, check_running_and_stop, &probe);
        vesk_event_loop_run(loop);
        EXPECT_TRUE(probe.seen);
        EXPECT_TRUE(vesk_event_loop_timer_is_running(probe.timer));
        vesk_event_loop_timer_stop(probe.timer);
        EXPECT_TRUE(vesk_event_loop_timer_is_running(probe.timer));  // until the next pass
        // The loop does not run again, so the timer is freed while its stop request is still
        // waiting.
        vesk_event_loop_timer_free(probe.timer);
        vesk_event_loop_free(loop);
    });
}

TEST(EventLoopTimer, OneShotRestartAndZeroInterval) {
    fw_test_run_clean([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        f.stop_after = 3;
        Probe again{&f, "again"}, zero{&f, "zero"};
        // The first fire at 10 restarts the timer with 15, which gives the second at 10 + 15 = 25.
        // The zero interval fires at tick 0, in the loop's first pass.
        again.restart = 15;
        make_timer(f.loop, &again, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &zero, VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(again.timer, 10);
        vesk_event_loop_timer_start(zero.timer, 0);
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"zero", 0}, {"again", 10}, {"again", 25}}));
        EXPECT_FALSE(vesk_event_loop_timer_is_running(again.timer));
        vesk_event_loop_timer_free(again.timer);
        vesk_event_loop_timer_free(zero.timer);
        vesk_event_loop_free(f.loop);
    });
}

TEST(EventLoopTimer, RestartingAnActiveTimerCountsFromNow) {
    fw_test_run_clean([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        f.stop_after = 1;
        Probe p{&f, "p"};
        make_timer(f.loop, &p, VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(p.timer, 10);
        struct Restart {
            VeskEventLoopTimer* timer;
        } restart{p.timer};
        // The callback blocks until tick 5 and then asks for 30, so the fire is due at 5 + 30 =
        // 35. The old deadline at 10 must be dropped, or it would end the run first.
        vesk_event_loop_pend_callback(f.loop, [](void* context) {
            vesk_delay_tick(5);
            vesk_event_loop_timer_start(static_cast<Restart*>(context)->timer, 30);
        }, &restart);
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"p", 35}}));
        vesk_event_loop_timer_free(p.timer);
        vesk_event_loop_free(f.loop);
    });
}

// A restart that comes after the old deadline has passed (the loop was held up before it got to
// the timer) replaces that deadline: the timer fires once, a full interval after the restart.
TEST(EventLoopTimer, RestartOfADueTimerCountsFromTheRestart) {
    expect_clean(fw_test_run([] {
        Fires f;
        f.loop = vesk_event_loop_alloc();
        // Room for two fires: p at 20 + 10 = 30 and end at 50. A leftover fire for the old
        // deadline would show up around tick 20 and use up one of the places.
        f.stop_after = 2;
        Probe p{&f, "p"}, end{&f, "end"};
        make_timer(f.loop, &p, VeskEventLoopTimerTypeOnce);
        make_timer(f.loop, &end, VeskEventLoopTimerTypeOnce);
        vesk_event_loop_timer_start(p.timer, 10);
        vesk_event_loop_timer_start(end.timer, 50);
        struct Restart {
            VeskEventLoopTimer* timer;
        } restart{p.timer};
        vesk_event_loop_pend_callback(f.loop, [](void* context) {
            vesk_delay_tick(20);  // p (10 ticks) is due now
            vesk_event_loop_timer_start(static_cast<Restart*>(context)->timer, 10);
        }, &restart);
        f.start = vesk_get_tick();
        vesk_event_loop_run(f.loop);
        EXPECT_EQ(f.fires, (FireList{{"p", 30}, {"end", 50}}));
        vesk_event_loop_timer_free(p.timer);
        vesk_event_loop_timer_free(end.timer);
        vesk_event_loop_free(f.loop);
    }));
}

}  // namespace
