// DMA, PWM, quadrature decoder and random generator.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_nvic.h"
#include "sim/chip/chip_pwm.h"
#include "sim/chip/chip_qei.h"
#include "sim/chip/chip_rng.h"
#include "targets/vesk_hal/vesk_hal_bus.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_pwm.h"
#include "targets/vesk_hal/vesk_hal_qei.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"
#include "vesk/core/vesk_critical.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

// ---------------------------------------------------------------------------------------------
// DMA

VeskHalDmaTransfer memory_transfer(const void* src, void* dst, uint32_t count, VeskHalDmaTransferType type) {
    // Both sides move one byte per item, so count is a number of bytes here. The braces zero the
    // structure before the fields are filled in.
    VeskHalDmaTransfer t{};
    t.src_address = reinterpret_cast<VeskHalDmaAddress>(src);
    t.dst_address = reinterpret_cast<VeskHalDmaAddress>(dst);
    t.count = count;
    t.type = type;
    t.src_width = VeskHalDmaDataWidth8;
    t.src_increment = VeskHalDmaAddressIncrement8;
    t.dst_width = VeskHalDmaDataWidth8;
    t.dst_increment = VeskHalDmaAddressIncrement8;
    return t;
}

TEST(BoardDma, InitEarlySetsUpTheController) {
    FwTestResult result = board_run([] {
        board_early();
        EXPECT_TRUE(gate_on(VeskHalBusUDMA_HCLK));
        EXPECT_EQ(chip_dma_read(ChipDmaRegCtrlBasePtr), reinterpret_cast<uintptr_t>(vesk_hal_dma_descriptor));
        // The controller finds a descriptor from this base and the channel number, and its base
        // register has no room for the low ten address bits, so the table has to start on a
        // 1,024-byte boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(vesk_hal_dma_descriptor) % 1024, 0u);
        EXPECT_EQ(chip_dma_read(ChipDmaRegCfg), 1u);
        EXPECT_EQ(chip_nvic_get_priority(33), 10u);
        EXPECT_TRUE(chip_nvic_is_enabled(33));
    });
    expect_clean(result);
}

// The controller wants the address of the last item, not of the first: start + (count - 1) x
// increment. A side that does not move keeps its start address.
TEST(BoardDma, DescriptorEndAddressesAndCount) {
    FwTestResult result = board_run([] {
        board_early();
        struct Case {
            uint32_t count;
            VeskHalDmaDataWidth width;
            VeskHalDmaAddressIncrement src_increment;
            VeskHalDmaAddressIncrement dst_increment;
            uintptr_t src_offset;  // of the end address from the start
            uintptr_t dst_offset;
        };
        // Ten 16-bit items end at 9 x 2 = 18 bytes from the start, ten 32-bit items at 9 x 4 = 36,
        // and 1,024 bytes at 1,023. A single item ends where it starts.
        const Case cases[] = {
            {1024, VeskHalDmaDataWidth8, VeskHalDmaAddressIncrement8, VeskHalDmaAddressIncrementNone, 1023, 0},
            {1024, VeskHalDmaDataWidth8, VeskHalDmaAddressIncrementNone, VeskHalDmaAddressIncrement8, 0, 1023},
            {1, VeskHalDmaDataWidth8, VeskHalDmaAddressIncrement8, VeskHalDmaAddressIncrement8, 0, 0},
            {10, VeskHalDmaDataWidth16, VeskHalDmaAddressIncrement16, VeskHalDmaAddressIncrement16, 18, 18},
            {10, VeskHalDmaDataWidth32, VeskHalDmaAddressIncrement32, VeskHalDmaAddressIncrementNone, 36, 0},
        };
        // A peripheral channel with no request coming: the descriptor stays as programmed.
        const uint32_t channel = VeskHalDmaChannelSrcUart1;
        // These addresses are only programmed into the descriptor. With no request on the channel
        // nothing is read from or written to them.
        const uintptr_t src = 0x20001000u;
        const uintptr_t dst = 0x20008000u;
        for(const Case& c : cases) {
            VeskHalDmaTransfer t{src, dst, c.count, VeskHalDmaTransferTypeSimple, c.width, c.src_increment, c.width,
                                 c.dst_increment};
            vesk_hal_dma_init_channel(channel, &t);
            const VeskHalDmaDescriptor& d = vesk_hal_dma_descriptor[channel];
            EXPECT_EQ(d.src_end_addr, src + c.src_offset) << c.count;
            EXPECT_EQ(d.dst_end_addr, dst + c.dst_offset) << c.count;
            // The descriptor holds the count less one, which lets 1,024 items fit in ten bits as
            // 1,023. The remaining count read below is the true number again.
            EXPECT_EQ(d.config.transfer_count, c.count - 1) << c.count;
            EXPECT_EQ(d.config.transfer_type, VeskHalDmaTransferTypeSimple);
            EXPECT_EQ(d.config.src_width, c.width);
            EXPECT_EQ(d.config.dst_increment, c.dst_increment);
            EXPECT_EQ(d.config.next_burst, 0u);
            EXPECT_EQ(d.config.arbitr_size, 0u);
            EXPECT_EQ(d.config.src_protect | d.config.dst_protect, 0u);
            EXPECT_EQ(chip_dma_remaining(channel), c.count);
            // Stops the channel before the next case programs it. The descriptor in memory keeps
            // its contents, and the checks after the loop read what the last case left there.
            vesk_hal_dma_stop_channel(channel);
        }
        // The channel's control word sits where the controller reads it.
        uint32_t word;
        // Copying the bytes gives the raw word without reading the structure through a pointer of
        // another type.
        memcpy(&word, &vesk_hal_dma_descriptor[channel].config, sizeof(word));
        // The lowest three bits hold the transfer type, 1 for a simple transfer. The ten bits from
        // bit 4 hold the count less one: the last case moved 10 items, so 9.
        EXPECT_EQ(word & 0x7u, 1u);
        EXPECT_EQ((word >> 4) & 0x3FFu, 9u);
    });
    expect_clean(result);
}

// Channel numbers in the order their callbacks ran. The callback fills it from the interrupt, and
// the test reads it while interrupts are held off or after they have run.
std::vector<uint32_t> completions;
uint32_t done_seen_by_first;

// The channel number travels as the value of the context pointer itself, so the pointer must never
// be dereferenced.
void channel_done(void* context) {
    uint32_t channel = uint32_t(reinterpret_cast<uintptr_t>(context));
    // Has to come before the push below, as the empty list is what identifies the first callback.
    if(completions.empty()) done_seen_by_first = uint32_t(chip_dma_read(ChipDmaRegDoneStatus));
    completions.push_back(channel);
}

TEST(BoardDma, ChannelsCompletingTogetherAreServedInChannelOrder) {
    FwTestResult result = board_run([] {
        board_early();
        completions.clear();
        done_seen_by_first = 0;
        static uint8_t src[3][16];
        static uint8_t dst[3][16];
        // Fills the sources with 0x11, 0x22 and 0x33, so data that went to the wrong channel's
        // destination would show in the final comparison.
        for(int i = 0; i < 3; i++) memset(src[i], 0x11 * (i + 1), sizeof(src[i]));
        // Started from the highest channel down, so that being served in ascending order cannot be
        // mistaken for being served in start order.
        const uint32_t channels[3] = {7, 5, 3};
        vesk_hal_dma_set_callback(7, channel_done, reinterpret_cast<void*>(uintptr_t(7)));
        vesk_hal_dma_set_callback(3, channel_done, reinterpret_cast<void*>(uintptr_t(3)));
        // Channel 5 has no callback; its completion is cleared all the same.
        VESK_CRITICAL_ENTER();
        // Interrupts are held off here, so all three transfers finish before the handler can run
        // for the first of them.
        for(int i = 0; i < 3; i++) {
            VeskHalDmaTransfer t = memory_transfer(src[i], dst[i], 16, VeskHalDmaTransferTypeAuto);
            vesk_hal_dma_init_channel(channels[i], &t);
            // An auto transfer needs one software request to move all of its 16 bytes, so the
            // channel is done when this write returns.
            chip_dma_write(ChipDmaRegChnlSwRequest, 1u << channels[i]);
        }
        EXPECT_EQ(chip_dma_read(ChipDmaRegDoneStatus), (1u << 7) | (1u << 5) | (1u << 3));
        EXPECT_TRUE(completions.empty());
        VESK_CRITICAL_EXIT();
        // Leaving the critical section let the pending interrupt in. Channel 5 finished too but
        // has no callback, so only 3 and 7 are listed.
        EXPECT_EQ(completions, (std::vector<uint32_t>{3, 7}));
        // One interrupt for all three: the first callback saw every channel still done.
        EXPECT_EQ(done_seen_by_first, (1u << 7) | (1u << 5) | (1u << 3));
        EXPECT_EQ(chip_dma_read(ChipDmaRegDoneStatus), 0u);
        for(int i = 0; i < 3; i++) EXPECT_EQ(memcmp(src[i], dst[i], 16), 0) << i;
    });
    expect_clean(result);
}

// Two threads set up and stop their own channels at once (the host link's receive thread and its
// service, say). Every register access may hand the processor to the other thread, so each
// channel's bits in the shared request mask and descriptor-fetch registers must survive the
// other's updates: a lost request bit leaves its transfer stalled for good.
struct ChannelChurn {
    VeskHalDmaChannel channel;
    VeskHalDmaTransfer transfer;
    // Set by the test thread and polled by the other one; volatile makes the loop read it again on
    // each pass.
    volatile bool stop = false;
    // Completed stop and set-up rounds. While it is 0 the other channel has not been set up yet,
    // and the test must not expect its bits.
    int rounds = 0;
};

// Runs above the test thread's priority, so each wake-up on a tick can land between two register
// accesses of the thread below. That is the interleaving the test is after.
int32_t churn_on_every_tick(void* context) {
    ChannelChurn* churn = static_cast<ChannelChurn*>(context);
    while(!churn->stop) {
        // The wait gives the processor to the lower thread. Without it this loop would keep
        // running and the test thread could not even set stop.
        vesk_delay_tick(1);
        vesk_hal_dma_stop_channel(churn->channel);
        vesk_hal_dma_init_channel(churn->channel, &churn->transfer);
        churn->rounds++;
    }
    return 0;
}

TEST(BoardDma, ChannelsSetUpByTwoThreadsKeepEachOthersBits) {
    FwTestResult result = board_run([] {
        board_early();
        // Peripheral channels whose UART asks for nothing: they stay set up as programmed.
        const uintptr_t data = 0x20001000u;
        VeskHalDmaTransfer mine{data, data + 0x100, 16, VeskHalDmaTransferTypeSimple, VeskHalDmaDataWidth8,
                                VeskHalDmaAddressIncrement8, VeskHalDmaDataWidth8, VeskHalDmaAddressIncrement8};
        // Takes a copy of the same transfer. It lives on this stack, so the thread using it has to
        // be joined before the body ends.
        ChannelChurn other{VeskHalDmaChannelDstUart1, mine};
        const uint32_t my_bit = 1u << VeskHalDmaChannelSrcUart1, other_bit = 1u << other.channel;
        VeskThread* thread = vesk_thread_alloc_ex("Churn", 2048, churn_on_every_tick, &other);
        // The check in the loop relies on this order of priorities. If the two threads were equal,
        // the other channel could be caught between its stop and its set-up, and its missing bits
        // would look like a loss.
        vesk_thread_set_priority(thread, VeskThreadPriorityHigh);
        vesk_thread_start(thread);
        int lost = 0;
        // The other thread makes at most one round per tick, so this loop goes on for at least 300
        // ticks, with many set-ups of this channel in between.
        while(other.rounds < 300) {
            vesk_hal_dma_stop_channel(VeskHalDmaChannelSrcUart1);
            vesk_hal_dma_init_channel(VeskHalDmaChannelSrcUart1, &mine);
            if(other.rounds == 0) continue;
            // Both channels are set up now: the other thread, of higher priority, stops its own
            // only to set it up again before this one runs.
            uint32_t mask = uint32_t(chip_dma_read(ChipDmaRegChipReqMask));
            uint32_t skip = uint32_t(chip_dma_read(ChipDmaRegSkipDescFetch));
            uint32_t both = my_bit | other_bit;
            // All four bits are needed: each channel's bit in the request mask and in the
            // descriptor-fetch register. One missing bit counts as a loss for this pass.
            if((mask & both) != both || (skip & both) != both) lost++;
        }
        // The flag must be set before the join, or the join would wait for a thread that never
        // leaves its loop. Freeing comes last, once the thread has ended.
        other.stop = true;
        vesk_thread_join(thread);
        vesk_thread_free(thread);
        EXPECT_EQ(lost, 0);
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

TEST(BoardDma, MisuseAndUnusedControllersStop) {
    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // Channels are numbered from 0 to 31, so 32 is the first one out of range. The two handlers
    // are called as plain functions, since no real interrupt is needed to show that they stop.
    const Case cases[] = {
        {"channel 32 callback", [] { vesk_hal_dma_set_callback(32, channel_done, nullptr); }, "vesk_check failed"},
        {"channel 32 transfer",
         [] {
             static uint8_t b[4];
             VeskHalDmaTransfer t = memory_transfer(b, b, 4, VeskHalDmaTransferTypeAuto);
             vesk_hal_dma_init_channel(32, &t);
         },
         "vesk_check failed"},
        {"null transfer", [] { vesk_hal_dma_init_channel(1, nullptr); }, "vesk_check failed"},
        {"UDMA1 interrupt", [] { IRQ010_Handler(); }, "Fatal Error"},
        {"GPDMA interrupt", [] { IRQ031_Handler(); }, "Fatal Error"},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        FwTestResult result = board_run([] {
            board_early();
            current->body();
        });
        expect_stop(result, c.message, c.name);
    }
}

// ---------------------------------------------------------------------------------------------
// PWM

TEST(BoardPwm, FullScaleRedIsOneCountShortOfThePeriod) {
    FwTestResult result = board_run([] {
        board_clocks();
        vesk_hal_pwm_init();
        // Red, green and blue are on channels 0, 2 and 3. Channel 1 is left alone, which its
        // period of 0 shows below.
        for(uint32_t channel : {0u, 2u, 3u}) {
            ChipPwmChannelState s = chip_pwm_channel(channel);
            EXPECT_EQ(s.period, 60000u) << channel;
            EXPECT_EQ(s.duty, 0u) << channel;
            EXPECT_FALSE(s.complementary) << channel;
            EXPECT_FALSE(s.own_time_base) << channel;
            EXPECT_EQ(s.polarity, 3u);
        }
        EXPECT_EQ(chip_pwm_channel(1).period, 0u);
        vesk_hal_pwm_set_rgb(65535, 0, 0);
        // The expected counts follow value x 60,000 / 65,536, rounded down: 65,535 gives 59,999
        // and so never the whole period.
        EXPECT_EQ(chip_pwm_channel(0).duty, 59999u);
        EXPECT_EQ(chip_pwm_channel(2).duty, 0u);
        EXPECT_EQ(chip_pwm_channel(3).duty, 0u);
        // 32,768 is half the scale and gives 30,000 exactly; 1 gives 0.9 and becomes 0; 65,534
        // gives 59,998.2 and becomes 59,998. Dividing by 65,535 would give 59,999 for the last
        // one.
        vesk_hal_pwm_set_rgb(32768, 1, 65534);
        EXPECT_EQ(chip_pwm_channel(0).duty, 30000u);
        EXPECT_EQ(chip_pwm_channel(2).duty, 0u);
        EXPECT_EQ(chip_pwm_channel(3).duty, 59998u);
    });
    expect_clean(result);
}

TEST(BoardPwm, StartDrivesTheLightAndStopPullsItDown) {
    FwTestResult result = board_run([] {
        board_clocks();
        vesk_hal_pwm_init();
        const uint32_t pins[3] = {7, 11, 15};
        vesk_hal_pwm_start();
        // The pins are already driven by the PWM function before any colour is set, and with no
        // pull working against them.
        for(int i = 0; i < 3; i++) {
            ChipGpioPinState s = chip_gpio_pin_state(ChipGpioDomainHp, pins[i]);
            EXPECT_TRUE(s.drives) << pins[i];
            EXPECT_EQ(s.function, 10) << pins[i];
            EXPECT_EQ(s.pull, 0) << pins[i];
        }
        vesk_hal_pwm_set_rgb(0, 65535, 0);
        EXPECT_TRUE(chip_pwm_channel(2).running);
        EXPECT_NEAR(chip_pwm_duty_fraction(2), 59999.0 / 60000.0, 1e-9);
        vesk_hal_pwm_stop();
        // After the stop the pins are no longer driven, and the pull holds them low so that the
        // light's lines do not float.
        for(int i = 0; i < 3; i++) {
            ChipGpioPinState s = chip_gpio_pin_state(ChipGpioDomainHp, pins[i]);
            EXPECT_FALSE(s.drives) << pins[i];
            EXPECT_EQ(s.pull, 2) << pins[i];
            EXPECT_FALSE(s.level) << pins[i];
        }
        for(uint32_t channel : {0u, 2u, 3u}) EXPECT_FALSE(chip_pwm_channel(channel).running) << channel;
        // The fraction is 0 even though the colour was never set back to black: a channel that
        // does not run gives no light.
        EXPECT_EQ(chip_pwm_duty_fraction(2), 0.0);
    });
    expect_clean(result);
}

TEST(BoardPwm, ChannelAboveThreeStops) {
    FwTestResult result = board_run([] {
        board_clocks();
        // Channels go from 0 to 3, so 4 is the first number refused.
        vesk_hal_pwm_channel_config(4);
    });
    expect_stop(result, "vesk_check failed");
}

// ---------------------------------------------------------------------------------------------
// Quadrature decoder

struct Report {
    // Steps since the previous report; the sign gives the direction.
    int16_t delta;
    // Simulated processor time of the report, 180 cycles to the microsecond.
    uint64_t cycles;
};
// Its address also serves as the callback context, so on_delta can check that the context is
// passed through unchanged.
std::vector<Report> reports;

void on_delta(int16_t delta, void* context) {
    EXPECT_EQ(context, &reports);
    EXPECT_TRUE(hk_in_isr());
    reports.push_back(Report{delta, hk_cycles()});
}

// 28.4 ms velocity windows: 10,000 x 512 cycles of 180 MHz.
constexpr double kWindowMs = 10000.0 * 512.0 / 180000.0;

// Follows one whole turn through the states: at rest, started by the first step, rotating after
// the first window with movement, and back at rest after a window without any.
TEST(BoardQei, TurnsAreReportedAtOnceThenPerWindowAndEndWhenQuiet) {
    FwTestResult result = board_run([] {
        board_clocks();
        reports.clear();
        vesk_hal_qei_init();
        vesk_hal_qei_set_delta_pos_callback(on_delta, &reports);
        EXPECT_EQ(vesk_hal_qei.state, HalQeiStateIDLE);
        EXPECT_EQ(chip_nvic_get_priority(49), 10u);

        // Five steps, 1 ms apart: the first at once, the other four with the first window.
        uint64_t start = hk_cycles();
        chip_qei_turn(5, 1000);
        hk_task_delay(2);
        // Stops the body when the report is missing, as the next lines index into the list.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].delta, 1);
        // One step interval of 1 ms is 180,000 cycles. The tolerance of 2,000 is about 11 us, far
        // below a window, so a report held back until the window ended would fail.
        EXPECT_NEAR(double(reports[0].cycles - start), 180000.0, 2000.0);
        EXPECT_EQ(vesk_hal_qei.state, HalQeiStateStart);
        // A window lasts 28.4 ms, so this waits 30 ms: past the end of the first window but not of
        // a second one.
        hk_task_delay(int(kWindowMs) + 2);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].delta, 4);
        EXPECT_EQ(vesk_hal_qei.state, HalQeiStateRotation);
        // A window without steps ends the turn without a report; counting starts again from 0.
        hk_task_delay(int(kWindowMs) + 2);
        EXPECT_EQ(reports.size(), 2u);
        EXPECT_EQ(vesk_hal_qei.state, HalQeiStateIDLE);
        EXPECT_EQ(vesk_hal_qei.pos, 0);
        EXPECT_EQ(chip_qei_position(), 0);

        // The next turn, the other way, counts from 0 again.
        chip_qei_turn(-3, 1000);
        // Comes to 85 + 5 = 90 ms, enough for the window with the last two steps and for the quiet
        // one that ends the turn.
        hk_task_delay(int(3 * kWindowMs) + 5);
        ASSERT_EQ(reports.size(), 4u);
        EXPECT_EQ(reports[2].delta, -1);
        EXPECT_EQ(reports[3].delta, -2);
        EXPECT_EQ(vesk_hal_qei.state, HalQeiStateIDLE);
    });
    expect_clean(result);
}

TEST(BoardQei, ProcessReportsSignedSixteenBitDifferences) {
    FwTestResult result = board_run([] {
        reports.clear();
        vesk_hal_qei_set_delta_pos_callback(
            [](int16_t delta, void*) { reports.push_back(Report{delta, 0}); }, nullptr);
        // State and position are set by hand and the process function is called directly, so the
        // arithmetic is tested without the decoder hardware.
        vesk_hal_qei.state = HalQeiStateIDLE;
        // A value other than 0, so that the reset to 0 can be seen.
        vesk_hal_qei.pos = 7;
        vesk_hal_qei_process(9);  // at rest: nothing, and the count starts from 0
        EXPECT_EQ(vesk_hal_qei.pos, 0);
        vesk_hal_qei.state = HalQeiStateRotation;
        // The difference is taken in 16 bits: 0xFFFE - 0 read as a signed number is -2. Going on
        // to 3 gives 3 - 0xFFFE, which wraps to 5.
        vesk_hal_qei_process(0xFFFE);  // two steps back across 0
        vesk_hal_qei_process(0xFFFE);  // no movement: no report
        vesk_hal_qei_process(3);       // five forward across 0
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].delta, -2);
        EXPECT_EQ(reports[1].delta, 5);
        vesk_hal_qei.state = HalQeiStateIDLE;
        vesk_hal_qei.pos = 0;
    });
    expect_clean(result);
}

TEST(BoardQei, NullCallbackStops) {
    // A null callback is refused at registration, before an interrupt could try to call it.
    FwTestResult result = board_run([] { vesk_hal_qei_set_delta_pos_callback(nullptr, nullptr); });
    expect_stop(result, "VeskHalQei callback pointer NULL");
}

// ---------------------------------------------------------------------------------------------
// Random generator

TEST(BoardRandom, FillReadsOneWordPerFourBytes) {
    FwTestResult result = board_run([] {
        // The line looked for at the end is logged at debug level, so the level is raised before
        // the generator is initialised.
        vesk_log_set_level(VeskLogLevelDebug);
        vesk_hal_random_init();
        EXPECT_TRUE(gate_on(VeskHalBusHWRNG_PCLK));
        struct Case {
            uint32_t len;
            uint32_t words;
        };
        // The number of words is the length divided by four, rounded up: 5 bytes take 2 words, 33
        // take 9, and a length of 0 reads none.
        for(const Case& c : {Case{5, 2}, Case{0, 0}, Case{4, 1}, Case{33, 9}}) {
            uint8_t buffer[40];
            // A known filler makes a write past the requested length visible. The longest case
            // uses 33 of the 40 bytes, so some filler remains to be checked.
            memset(buffer, 0xEE, sizeof(buffer));
            uint32_t before = chip_rng_words_read();
            vesk_hal_random_fill_buf(buffer, c.len);
            EXPECT_EQ(chip_rng_words_read() - before, c.words) << c.len;
            // The generator is switched on for a fill only and must be off again afterwards, even
            // when the length was 0.
            EXPECT_FALSE(chip_rng_is_on()) << c.len;
            // Nothing beyond the length is written.
            for(uint32_t i = c.len; i < sizeof(buffer); i++) EXPECT_EQ(buffer[i], 0xEE) << c.len;
        }
        // Random bytes, not a fixed pattern.
        uint8_t a[32];
        uint8_t b[32];
        vesk_hal_random_fill_buf(a, sizeof(a));
        vesk_hal_random_fill_buf(b, sizeof(b));
        // Two honest blocks of 32 random bytes agree with a chance of 1 in 2^256, so a match means
        // a repeated pattern.
        EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    });
    expect_clean(result);
    EXPECT_TRUE(log_has(result.log, "[D][RNG] \033[0mInitializing RNG")) << result.log;
}

}  // namespace
