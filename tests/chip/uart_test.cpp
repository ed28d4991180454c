// The UART model on its own: line timing, flow control in both directions, DMA requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_uart.h"
#include "sim/chip/chip_uart_test_peer.h"
#include "tests/chip/chip_fixture.h"
#include "tests/kernel/kernel_harness.h"

namespace {

constexpr uint32_t kLinkBaud = 11250000;
constexpr uint64_t kLinkCharCycles = 160;  // 10 bits at 11.25 Mbaud, 180 MHz

std::atomic<uint64_t> dma_done_at{0};
std::atomic<uint32_t> dma_done_bits{0};

void dma_isr(void*) {
    uint32_t done = uint32_t(chip_dma_read(ChipDmaRegDoneStatus));
    dma_done_bits |= done;
    dma_done_at = hk_cycles();
    chip_dma_write(ChipDmaRegDoneStatus, done);
}

void install_dma_isr() {
    dma_done_at = 0;
    dma_done_bits = 0;
    hk_irq_set_handler(CHIP_DMA_IRQ_UDMA0, dma_isr, nullptr);
    hk_irq_set_priority(CHIP_DMA_IRQ_UDMA0, 10);
    hk_irq_enable(CHIP_DMA_IRQ_UDMA0);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = uint8_t(i * 7 + 3);
    return data;
}

// Runs `body` in a task on a virtual-time kernel with the chip at 180 MHz.
void run_task(const std::function<void()>& body) {
    kt::run([&] {
        chip_test::clock_to_180mhz();
        kt::spawn("test", 10, [&] {
            body();
            kt::finish();
        });
    });
}

TEST(ChipUart, PacedBlockTakesTenBitsPerCharacterAtTheBaudRate) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        EXPECT_DOUBLE_EQ(chip_uart_baud(ChipUartUsart0), 11250000.0);
        EXPECT_EQ(chip_uart_char_cycles(ChipUartUsart0), kLinkCharCycles);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> data = pattern(1024);
        uint64_t start = hk_cycles();
        chip_test::dma_uart_transfer(25, ChipUartUsart0, data.data(), 1024, true);
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 100), 1024u);
        EXPECT_EQ(received, data);
        // The last character's stop bit ends 1,024 character times after the start: 910 us.
        uint64_t last = chip_uart_test_peer_last_rx_cycles(peer) - start;
        EXPECT_GE(last, 1024 * kLinkCharCycles);
        EXPECT_LE(last, 1024 * kLinkCharCycles + 200);
        // The DMA is done when its last byte is in the transmit FIFO: 16 characters earlier.
        EXPECT_EQ(dma_done_bits.load(), 1u << 25);
        uint64_t done = dma_done_at.load() - start;
        EXPECT_GE(done, (1024 - 16) * kLinkCharCycles);
        EXPECT_LE(done, (1024 - 16) * kLinkCharCycles + 400);
        chip_uart_test_peer_detach(peer);
    });
}

TEST(ChipUart, UnpacedBlockTakesNoSimulatedLineTime) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        chip_uart_set_paced(ChipUartUsart0, false);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> data = pattern(1024);
        uint64_t start = hk_cycles();
        chip_test::dma_uart_transfer(25, ChipUartUsart0, data.data(), 1024, true);
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 100), 1024u);
        EXPECT_EQ(received, data);
        EXPECT_LT(chip_uart_test_peer_last_rx_cycles(peer) - start, 1000u);
        chip_uart_set_paced(ChipUartUsart0, true);
        chip_uart_test_peer_detach(peer);
    });
}

TEST(ChipUart, PeerThatStopsReadingStallsTheTransmitter) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 64, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> data = pattern(1024);
        chip_test::dma_uart_transfer(25, ChipUartUsart0, data.data(), 1024, true);
        hk_task_delay(20);
        // 64 characters delivered, a full FIFO waiting, the DMA holding the rest.
        EXPECT_EQ(chip_uart_test_peer_available(peer), 64u);
        EXPECT_EQ(chip_uart_tx_fifo_level(ChipUartUsart0), 16u);
        EXPECT_EQ(chip_dma_remaining(25), 1024u - 64u - 16u);
        EXPECT_EQ(dma_done_bits.load(), 0u);
        // Reading lets it go on; everything arrives in order.
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 100), 1024u);
        EXPECT_EQ(received, data);
        EXPECT_EQ(dma_done_bits.load(), 1u << 25);
        chip_uart_test_peer_detach(peer);
    });
}

// Where the line's time went: carrying characters, empty (nothing to send), held (a character
// waits for the peer). The three add up to the time since reset.
TEST(ChipUart, LineTimeIsBusyEmptyOrHeld) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 64, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        auto total = [](const ChipUartLineTime& t) { return t.busy_cycles + t.empty_cycles + t.held_cycles; };
        hk_task_delay(2);
        ChipUartLineStats before = chip_uart_line_stats(ChipUartUsart0);
        EXPECT_EQ(before.tx.busy_cycles, 0u);
        EXPECT_EQ(before.tx.held_cycles, 0u);
        std::vector<uint8_t> data = pattern(1024);
        uint64_t start = hk_cycles();
        chip_test::dma_uart_transfer(25, ChipUartUsart0, data.data(), 1024, true);
        // The peer takes 64 characters and then stops reading: the rest of the time is held.
        hk_task_delay(20);
        uint64_t now = hk_cycles();
        ChipUartLineStats stalled = chip_uart_line_stats(ChipUartUsart0);
        uint64_t after = hk_cycles();
        EXPECT_GE(total(stalled.tx), now);
        EXPECT_LE(total(stalled.tx), after);
        EXPECT_EQ(total(stalled.rx), total(stalled.tx));
        EXPECT_EQ(stalled.tx.busy_cycles, 64 * kLinkCharCycles);
        const uint64_t ms = HK_CPU_HZ / 1000;
        EXPECT_GE(stalled.tx.held_cycles, now - start - 64 * kLinkCharCycles - ms / 10);
        EXPECT_LT(stalled.tx.empty_cycles - before.tx.empty_cycles, start - total(before.tx) + ms / 10);
        // Nothing came from the peer.
        EXPECT_EQ(stalled.rx.busy_cycles, 0u);
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 100), 1024u);
        hk_task_delay(1);
        ChipUartLineStats done = chip_uart_line_stats(ChipUartUsart0);
        EXPECT_EQ(done.tx.busy_cycles, 1024 * kLinkCharCycles);
        EXPECT_EQ(total(done.tx), total(done.rx));
        EXPECT_GT(done.tx.empty_cycles, stalled.tx.empty_cycles);
        EXPECT_GE(done.tx.held_cycles, stalled.tx.held_cycles);
        chip_uart_test_peer_detach(peer);
    });
}

TEST(ChipUart, DeassertedCtsHoldsTheTransmitterUntilThePeerAppears) {
    run_task([] {
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        EXPECT_EQ(chip_uart_read(ChipUartUsart0, ChipUartRegMsr) & CHIP_UART_MSR_CTS, 0u);
        for(int i = 0; i < 20; i++) chip_uart_write(ChipUartUsart0, ChipUartRegRbrThrDll, uint8_t('a' + i));
        hk_task_delay(5);
        // Only what fits in the FIFO was taken; nothing left.
        EXPECT_EQ(chip_uart_tx_fifo_level(ChipUartUsart0), 16u);
        EXPECT_EQ(chip_uart_tx_count(ChipUartUsart0), 0u);
        chip_uart_test_peer_set_present(peer, true);
        EXPECT_FALSE(chip_gpio_level(ChipGpioDomainHp, 56));
        EXPECT_NE(chip_uart_read(ChipUartUsart0, ChipUartRegMsr) & CHIP_UART_MSR_CTS, 0u);
        char received[17] = {};
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received, 16, 10), 16u);
        EXPECT_STREQ(received, "abcdefghijklmnop");
        chip_uart_test_peer_detach(peer);
        // A departed peer lets the pad go: the pull-up reads high.
        EXPECT_TRUE(chip_gpio_level(ChipGpioDomainHp, 56));
    });
}

// The peer sends only while the port's RTS is asserted: under automatic flow control while the
// FIFO has room; without it while MCR.RTS is set, overrunning the FIFO; not at all while RTS is
// clear or its pad is not routed to the UART (as after a reset, before the board set it up).
TEST(ChipUart, ReceiverHoldsThePeerBackWhileRtsIsDeasserted) {
    struct Case {
        const char* what;
        uint32_t mcr;
        bool rts_pad;
        size_t fifo;
        uint64_t overruns;
        size_t pending;
    };
    const Case cases[] = {
        {"automatic flow control", CHIP_UART_MCR_AFCE | CHIP_UART_MCR_RTS, true, 16, 0, 84},
        {"RTS without flow control", CHIP_UART_MCR_RTS, true, 16, 84, 0},
        {"RTS clear", 0, true, 0, 0, 100},
        {"automatic flow control, RTS clear", CHIP_UART_MCR_AFCE, true, 0, 0, 100},
        {"RTS pad a plain input", CHIP_UART_MCR_AFCE | CHIP_UART_MCR_RTS, false, 0, 0, 100},
    };
    for(const Case& c : cases) {
        run_task([&] {
            ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
            chip_test::uart_setup(ChipUartUsart0, kLinkBaud, false);
            if(!c.rts_pad) chip_gpio_write(ChipGpioRegHpPin, chip_test::kUsart0RtsPad, CHIP_GPIO_PIN_INPUT);
            chip_uart_write(ChipUartUsart0, ChipUartRegMcr, c.mcr);
            std::vector<uint8_t> data = pattern(100);
            ASSERT_EQ(chip_uart_test_peer_write(peer, data.data(), data.size(), 0), 100u);
            hk_task_delay(5);
            EXPECT_EQ(chip_uart_rx_fifo_level(ChipUartUsart0), c.fifo) << c.what;
            EXPECT_EQ(chip_uart_overrun_count(ChipUartUsart0), c.overruns) << c.what;
            EXPECT_EQ(chip_uart_test_peer_tx_pending(peer), c.pending) << c.what;
            // The first characters are the ones kept.
            for(size_t i = 0; i < c.fifo; i++) EXPECT_EQ(chip_uart_read(ChipUartUsart0, ChipUartRegRbrThrDll), data[i]);
            chip_uart_test_peer_detach(peer);
        });
    }
}

// The board's order of setting up the host-link port: the FIFOs come on (the receiver with
// them) and are cleared before flow control is switched on and the RTS pad routed. A character
// the other side sent first waits for that instead of being taken early and cleared.
TEST(ChipUart, CharacterSentBeforeThePortIsSetUpWaitsForRts) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        const uint8_t first = 'c';
        ASSERT_EQ(chip_uart_test_peer_write(peer, &first, 1, 0), 1u);
        hk_task_delay(1);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, false);
        chip_gpio_write(ChipGpioRegHpPin, chip_test::kUsart0RtsPad, CHIP_GPIO_PIN_INPUT);
        hk_task_delay(1);
        chip_uart_write(ChipUartUsart0, ChipUartRegIirFcr,
                        CHIP_UART_FCR_FIFOE | CHIP_UART_FCR_DMAM | CHIP_UART_FCR_RFIFOR | CHIP_UART_FCR_XFIFOR);
        EXPECT_EQ(chip_uart_test_peer_tx_pending(peer), 1u);
        chip_uart_write(ChipUartUsart0, ChipUartRegMcr, CHIP_UART_MCR_AFCE | CHIP_UART_MCR_RTS);
        chip_gpio_write(ChipGpioRegHpPin, chip_test::kUsart0RtsPad, chip_test::kUsart0RtsFunction);
        hk_task_delay(1);
        ASSERT_EQ(chip_uart_rx_fifo_level(ChipUartUsart0), 1u);
        EXPECT_EQ(chip_uart_read(ChipUartUsart0, ChipUartRegRbrThrDll), first);
        EXPECT_EQ(chip_uart_overrun_count(ChipUartUsart0), 0u);
        chip_uart_test_peer_detach(peer);
    });
}

TEST(ChipUart, ReceiveDmaFillsTheBufferAtTheLineRate) {
    run_task([] {
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> buffer(1024);
        chip_test::dma_uart_transfer(24, ChipUartUsart0, buffer.data(), 1024, false);
        std::vector<uint8_t> data = pattern(1024);
        uint64_t start = hk_cycles();
        ASSERT_EQ(chip_uart_test_peer_write(peer, data.data(), data.size(), 0), 1024u);
        for(int i = 0; i < 10 && !dma_done_bits.load(); i++) hk_task_delay(1);
        ASSERT_EQ(dma_done_bits.load(), 1u << 24);
        EXPECT_EQ(buffer, data);
        uint64_t took = dma_done_at.load() - start;
        EXPECT_GE(took, 1024 * kLinkCharCycles);
        EXPECT_LE(took, 1024 * kLinkCharCycles + 400);
        chip_uart_test_peer_detach(peer);
    });
}

// Unpaced, the DMA's block moves at once, and it ends where it would end character by character:
// the block holds exactly its own characters, the next ones go to the FIFO (held there by the flow
// control once it is full), and the rest stays with the peer.
TEST(ChipUart, UnpacedReceiveBlockTakesItsOwnCharactersAndNoMore) {
    run_task([] {
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
        chip_uart_set_paced(ChipUartUsart0, false);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> buffer(1030, 0xEE);
        chip_test::dma_uart_transfer(24, ChipUartUsart0, buffer.data(), 1000, false);
        std::vector<uint8_t> data = pattern(1100);
        uint64_t start = hk_cycles();
        ASSERT_EQ(chip_uart_test_peer_write(peer, data.data(), data.size(), 0), 1100u);
        hk_task_delay(1);
        ASSERT_EQ(dma_done_bits.load(), 1u << 24);
        EXPECT_LT(dma_done_at.load() - start, 1000u);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, buffer.begin()));
        for(size_t i = 1000; i < buffer.size(); i++) EXPECT_EQ(buffer[i], 0xEE) << i;
        EXPECT_EQ(chip_uart_rx_count(ChipUartUsart0), 1016u);
        EXPECT_EQ(chip_uart_rx_fifo_level(ChipUartUsart0), 16u);
        EXPECT_EQ(chip_uart_test_peer_tx_pending(peer), 84u);
        EXPECT_EQ(chip_uart_overrun_count(ChipUartUsart0), 0u);
        for(size_t i = 0; i < 16; i++) EXPECT_EQ(chip_uart_read(ChipUartUsart0, ChipUartRegRbrThrDll), data[1000 + i]);
        // A second block takes the rest, in order, after what the FIFO held.
        std::vector<uint8_t> rest(84);
        dma_done_bits = 0;
        chip_test::dma_uart_transfer(24, ChipUartUsart0, rest.data(), 84, false);
        hk_task_delay(1);
        EXPECT_EQ(dma_done_bits.load(), 1u << 24);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + 1016));
        EXPECT_EQ(chip_uart_test_peer_tx_pending(peer), 0u);
        chip_uart_set_paced(ChipUartUsart0, true);
        chip_uart_test_peer_detach(peer);
    });
}

// The transmitting side of the same: a peer that takes 64 characters and then stops reading
// leaves a full FIFO and the rest of the block in the DMA, as the paced line does.
TEST(ChipUart, UnpacedTransmitBlockStopsWhereThePeerStops) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 64, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        chip_uart_set_paced(ChipUartUsart0, false);
        chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
        chip_test::dma_setup();
        install_dma_isr();
        std::vector<uint8_t> data = pattern(1024);
        chip_test::dma_uart_transfer(25, ChipUartUsart0, data.data(), 1024, true);
        hk_task_delay(2);
        EXPECT_EQ(chip_uart_test_peer_available(peer), 64u);
        EXPECT_EQ(chip_uart_tx_count(ChipUartUsart0), 64u);
        EXPECT_EQ(chip_uart_tx_fifo_level(ChipUartUsart0), 16u);
        EXPECT_EQ(chip_dma_remaining(25), 1024u - 64u - 16u);
        EXPECT_EQ(dma_done_bits.load(), 0u);
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 100), 1024u);
        EXPECT_EQ(received, data);
        EXPECT_EQ(dma_done_bits.load(), 1u << 25);
        EXPECT_EQ(chip_uart_tx_count(ChipUartUsart0), 1024u);
        chip_uart_set_paced(ChipUartUsart0, true);
        chip_uart_test_peer_detach(peer);
    });
}

TEST(ChipUart, NothingMovesWhileThePortIsUnclocked) {
    run_task([] {
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUart1, &config);
        const uint8_t byte = 0x5A;
        chip_uart_test_peer_write(peer, &byte, 1, 0);
        chip_uart_write(ChipUartUart1, ChipUartRegRbrThrDll, 0x33);
        hk_task_delay(2);
        EXPECT_EQ(chip_uart_rx_fifo_level(ChipUartUart1), 0u);
        EXPECT_EQ(chip_uart_tx_fifo_level(ChipUartUart1), 0u);
        EXPECT_EQ(chip_uart_test_peer_tx_pending(peer), 1u);
        chip_uart_test_peer_detach(peer);
    });
}

// The program resets the chip before it starts the kernel; a peer that speaks in between must
// not leave the port waiting for an alarm that the new kernel never had.
TEST(ChipUart, PeerActivityBetweenResetAndKernelStartIsNotLost) {
    kt::run([] { kt::spawn("short run", 10, [] { kt::finish(); }); });
    chip_test::clock_to_180mhz();
    chip_uart_peer_kick(ChipUartUsart0);
    kt::run([] {
        kt::spawn("test", 10, [] {
            hk_task_delay(5);
            ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
            chip_test::uart_setup(ChipUartUsart0, kLinkBaud, true);
            const uint8_t byte = 0x42;
            chip_uart_test_peer_write(peer, &byte, 1, 0);
            hk_task_delay(1);
            EXPECT_EQ(chip_uart_rx_fifo_level(ChipUartUsart0), 1u);
            chip_uart_test_peer_detach(peer);
            kt::finish();
        });
    });
}

}  // namespace
