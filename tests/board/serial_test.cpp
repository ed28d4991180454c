// The serial port driver and serial control, with an in-process peer on the pins.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "sim/chip/chip_dma.h"
#include "sim/chip/chip_uart.h"
#include "sim/chip/chip_uart_test_peer.h"
#include "targets/vesk_hal/vesk_hal_clock.h"
#include "targets/vesk_hal/vesk_hal_dma.h"
#include "targets/vesk_hal/vesk_hal_serial.h"
#include "targets/vesk_hal/vesk_hal_serial_control.h"
#include "tests/board/board_run.h"
#include "tests/support/fw_check.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"

namespace {

// Runs the serial driver and the serial control layer against a simulated peer that sits on the
// port's pins inside the same process. For the host port, link_ready brings up clocks, peer, port
// and flow control in that order, and dma_ready adds callbacks and DMA on top; polled tests stop
// after the first step. Bytes then pass between driver and peer in simulated time, so durations
// can be checked in processor cycles. The control tests attach peers to the log ports and read
// back what was logged there. Misuse cases each get a run of their own, as they are expected to
// stop the board.
constexpr uint32_t kLinkBaud = 11250000;

// The driver stores the address of this handle and hands it back to the callbacks, so it has to
// outlive the function that sets up the port.
VeskHalSerialHandle usart0{VeskHalSerialIdUsart0, false};

// Because 13 is odd, the values run through all 256 bytes before they repeat: 1, 14, 27 and so on.
// A lost, doubled or shifted byte therefore breaks the comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for(size_t i = 0; i < size; i++) data[i] = uint8_t(i * 13 + 1);
    return data;
}

// The host link's port as its service sets it up, with a peer on its pins.
ChipUartTestPeer* link_ready(const ChipUartTestPeerConfig* config) {
    board_clocks();
    // Gives the handle a fresh state for this run, marked as in use. The caller has to detach the
    // returned peer.
    usart0 = VeskHalSerialHandle{VeskHalSerialIdUsart0, true};
    ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, config);
    vesk_hal_serial_init(&usart0, kLinkBaud);
    vesk_hal_serial_set_hw_flow_control(&usart0, VeskHalSerialHwFlowControlRtsCts);
    return peer;
}

TEST(BoardSerial, BaudRateLimits) {
    // The limits can be asked for without a board or an initialised port. Both ends belong to the
    // range: 9,600 and 11,250,000 are accepted, one below or above is not.
    VeskHalSerialHandle handle{VeskHalSerialIdUart1, false};
    struct Case {
        uint32_t baud;
        bool supported;
    };
    for(const Case& c : {Case{9599, false}, Case{9600, true}, Case{230400, true}, Case{11250000, true},
                         Case{11250001, false}, Case{0, false}})
        EXPECT_EQ(vesk_hal_serial_is_baud_rate_supported(&handle, c.baud), c.supported) << c.baud;
}

TEST(BoardSerial, InitProgramsTheLine) {
    FwTestResult result = board_run([] {
        ChipUartTestPeer* peer = link_ready(nullptr);
        EXPECT_EQ(vesk_hal_serial[VeskHalSerialIdUsart0].handle, &usart0);
        EXPECT_DOUBLE_EQ(chip_uart_baud(ChipUartUsart0), 11250000.0);
        // At 180 MHz a bit lasts 180 / 11.25 = 16 cycles, and a byte takes 10 bits with its start
        // and stop bits, hence 160.
        EXPECT_EQ(chip_uart_char_cycles(ChipUartUsart0), 160u);
        EXPECT_TRUE(chip_uart_flow_control_enabled(ChipUartUsart0));
        vesk_hal_serial_set_hw_flow_control(&usart0, VeskHalSerialHwFlowControlNone);
        EXPECT_FALSE(chip_uart_flow_control_enabled(ChipUartUsart0));
        vesk_hal_serial_set_baud_rate(&usart0, 230400);
        EXPECT_DOUBLE_EQ(chip_uart_baud(ChipUartUsart0), 230400.0);
        // Clears the port's table entry. The init that follows depends on this, as a second init
        // on an occupied port stops the board.
        vesk_hal_serial_deinit(&usart0);
        EXPECT_EQ(vesk_hal_serial[VeskHalSerialIdUsart0].handle, nullptr);
        // Off and forgotten: it can be set up again.
        vesk_hal_serial_init(&usart0, kLinkBaud);
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

TEST(BoardSerial, CtsReadsLowWhileAPeerIsPresent) {
    FwTestResult result = board_run([] {
        ChipUartTestPeer* peer = link_ready(nullptr);
        // The line is active low: high means that nobody is there, low that a peer is ready.
        EXPECT_TRUE(vesk_hal_serial_get_pin_state(&usart0, VeskHalSerialPinCts));
        chip_uart_test_peer_set_present(peer, true);
        EXPECT_FALSE(vesk_hal_serial_get_pin_state(&usart0, VeskHalSerialPinCts));
        chip_uart_test_peer_set_present(peer, false);
        EXPECT_TRUE(vesk_hal_serial_get_pin_state(&usart0, VeskHalSerialPinCts));
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

TEST(BoardSerial, PolledBytesGoBothWays) {
    FwTestResult result = board_run([] {
        // With this configuration the peer takes bytes at once, whereas with a null one flow
        // control holds the transmitter back.
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = link_ready(&config);
        const uint8_t out[] = "handshake";
        // The length of 9 leaves out the string's closing zero. The receiving array has a tenth
        // byte, already 0, so it can be compared as a string.
        EXPECT_EQ(vesk_hal_serial_tx(&usart0, out, 9, 100), 9u);
        // The transmit call can return with bytes still in the FIFO. Waiting for completion is
        // what allows the peer to be read below with a timeout of 0.
        EXPECT_TRUE(vesk_hal_serial_tx_wait_complete(&usart0, 100));
        char got[10] = {};
        EXPECT_EQ(chip_uart_test_peer_read_exact(peer, got, 9, 0), 9u);
        EXPECT_STREQ(got, "handshake");
        chip_uart_test_peer_write(peer, "ok", 2, 0);
        // The peer's bytes need time on the line, so none has arrived yet. Two bytes take 320
        // cycles, less than 2 us, and the 1 ms delay covers that easily.
        EXPECT_FALSE(vesk_hal_serial_rx_available(&usart0));
        hk_task_delay(1);
        ASSERT_TRUE(vesk_hal_serial_rx_available(&usart0));
        EXPECT_EQ(vesk_hal_serial_rx(&usart0), 'o');
        EXPECT_EQ(vesk_hal_serial_rx(&usart0), 'k');
        EXPECT_FALSE(vesk_hal_serial_rx_available(&usart0));
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

TEST(BoardSerial, FiniteTimeoutOnAFifoThatNeverDrainsReturnsWhatFitted) {
    FwTestResult result = board_run([] {
        // Flow control on and nobody asserting RTS: the transmitter never starts.
        ChipUartTestPeer* peer = link_ready(nullptr);
        std::vector<uint8_t> data = pattern(100);
        uint32_t start = vesk_get_tick();
        // Only the FIFO's 16 bytes fit. The call then waits out its 5 ticks and returns the number
        // accepted, not an error.
        EXPECT_EQ(vesk_hal_serial_tx(&usart0, data.data(), data.size(), 5), 16u);
        uint32_t took = vesk_get_tick() - start;
        EXPECT_GE(took, 5u);
        // One tick of slack, because the call may begin partway through a tick.
        EXPECT_LE(took, 6u);
        EXPECT_FALSE(vesk_hal_serial_tx_wait_complete(&usart0, 2));
        // Throws away the 16 stuck bytes. After that the transmitter counts as complete at once,
        // even with a timeout of 0.
        vesk_hal_serial_clear(&usart0, VeskHalSerialDirectionTx);
        EXPECT_TRUE(vesk_hal_serial_tx_wait_complete(&usart0, 0));
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

// These four are written by callbacks in interrupt context and read by the test, hence atomic.
std::atomic<int> tx_events;
std::atomic<int> rx_events;
std::atomic<uint64_t> tx_done_cycles;
std::atomic<bool> callbacks_in_isr;

void on_tx(VeskHalSerialHandle* handle, VeskHalSerialTxEvent event, void* context) {
    // Sets the flag afresh, while on_rx can only lower it. The handle and context are checked too,
    // so a true value means that both callbacks got the right arguments in an interrupt.
    callbacks_in_isr = hk_in_isr() && handle == &usart0 && context == &tx_events;
    if(event == VeskHalSerialTxEventComplete) tx_events++;
    tx_done_cycles = hk_cycles();
}

void on_rx(VeskHalSerialHandle* handle, VeskHalSerialRxEvent event, void* context) {
    callbacks_in_isr = callbacks_in_isr && hk_in_isr() && handle == &usart0 && context == &rx_events;
    if(event == VeskHalSerialRxEventData) rx_events++;
}

// Needs a port already set up by link_ready. The counters are cleared and the callbacks registered
// before DMA is initialised, so no event can be missed or counted from earlier.
void dma_ready() {
    tx_events = 0;
    rx_events = 0;
    tx_done_cycles = 0;
    vesk_hal_serial_set_tx_callback(&usart0, on_tx, &tx_events);
    vesk_hal_serial_set_rx_callback(&usart0, on_rx, &rx_events);
    vesk_hal_serial_dma_init(&usart0);
}

// A paced 1,024-byte block at 11.25 Mbaud: 10 bits a byte, 910 us of simulated time.
TEST(BoardSerial, DmaBlocksInBothDirectionsAtTheLineRate) {
    FwTestResult result = board_run([] {
        ChipUartTestPeerConfig config{0, 0, true};
        ChipUartTestPeer* peer = link_ready(&config);
        dma_ready();
        static std::vector<uint8_t> out;
        static std::vector<uint8_t> in;
        // Both buffers get their full size before a transfer starts. The channels work on their
        // addresses, so they must not be resized while one is running.
        out = pattern(1024);
        in.assign(1024, 0);
        // Reception is armed before the peer sends, so that the first bytes already find a running
        // channel.
        vesk_hal_serial_dma_rx_start(&usart0, in.data(), in.size());
        uint64_t start = hk_cycles();
        vesk_hal_serial_dma_tx(&usart0, out.data(), out.size());
        chip_uart_test_peer_write(peer, out.data(), out.size(), 0);
        std::vector<uint8_t> received(1024);
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 10), 1024u);
        EXPECT_EQ(received, out);
        // The driver's few register writes before the channel runs add some microseconds.
        double us = double(chip_uart_test_peer_last_rx_cycles(peer) - start) / 180.0;
        // 1,024 bytes x 160 cycles are 163,840 cycles, or 910.2 us at 180 cycles per microsecond.
        // Nothing can arrive sooner than that.
        EXPECT_GE(us, 910.2);
        EXPECT_LE(us, 915.0);
        // The receive event may follow the last byte a little later, so it gets up to 5 ms.
        for(int i = 0; i < 5 && rx_events == 0; i++) hk_task_delay(1);
        EXPECT_EQ(tx_events.load(), 1);
        EXPECT_EQ(rx_events.load(), 1);
        EXPECT_TRUE(callbacks_in_isr);
        EXPECT_EQ(in, out);
        // Complete when the last byte went into the FIFO, which still held 16.
        double done_us = double(tx_done_cycles - start) / 180.0;
        // With 16 bytes still in the FIFO, 1,008 have left: 1,008 x 160 / 180 = 896 us.
        EXPECT_GE(done_us, 896.0);
        EXPECT_LE(done_us, 901.0);
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

TEST(BoardSerial, PeerThatDoesNotReadStallsTheTransmit) {
    FwTestResult result = board_run([] {
        // The 200 limits how many unread bytes the peer holds; once it is reached, flow control
        // stops the transmitter.
        ChipUartTestPeerConfig config{0, 200, true};
        ChipUartTestPeer* peer = link_ready(&config);
        dma_ready();
        static std::vector<uint8_t> out;
        out = pattern(1024);
        vesk_hal_serial_dma_tx(&usart0, out.data(), out.size());
        // The whole block would need less than 1 ms, so after 50 ms a missing completion can only
        // mean a stall.
        hk_task_delay(50);
        EXPECT_EQ(tx_events.load(), 0);
        EXPECT_EQ(chip_uart_test_peer_available(peer), 200u);
        std::vector<uint8_t> received(1024);
        // Reading makes room again, so the rest of the block flows in while this call waits, and
        // no byte may be lost at the stall.
        ASSERT_EQ(chip_uart_test_peer_read_exact(peer, received.data(), received.size(), 10), 1024u);
        EXPECT_EQ(received, out);
        hk_task_delay(1);
        EXPECT_EQ(tx_events.load(), 1);
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(result);
}

TEST(BoardSerial, ADmaBlockOf1024IsTakenAndAnyLargerStops) {
    FwTestResult accepted = board_run([] {
        ChipUartTestPeer* peer = link_ready(nullptr);
        dma_ready();
        static uint8_t buffer[1025];
        // 1,024 is the most that one descriptor can count. No bytes come in, so the full number
        // stays outstanding until the cancel sets it to 0.
        vesk_hal_serial_dma_rx_start(&usart0, buffer, 1024);
        EXPECT_EQ(chip_dma_remaining(VeskHalDmaChannelSrcUsart0), 1024u);
        vesk_hal_serial_dma_cancel_all_transactions(&usart0);
        EXPECT_EQ(chip_dma_remaining(VeskHalDmaChannelSrcUsart0), 0u);
        chip_uart_test_peer_detach(peer);
    });
    expect_clean(accepted);

    struct Case {
        const char* name;
        void (*body)();
        const char* message;
    };
    // The port and its DMA are already set up when a case runs, so a single init call is enough
    // for the double init case.
    const Case cases[] = {
        {"receive 1,025", [] { static uint8_t b[1025]; vesk_hal_serial_dma_rx_start(&usart0, b, 1025); }, "vesk_check failed"},
        {"transmit 1,025", [] { static uint8_t b[1025]; vesk_hal_serial_dma_tx(&usart0, b, 1025); }, "vesk_check failed"},
        {"transmit 0", [] { static uint8_t b[1]; vesk_hal_serial_dma_tx(&usart0, b, 0); }, "vesk_check failed"},
        {"null buffer", [] { vesk_hal_serial_dma_tx(&usart0, nullptr, 10); }, "vesk_check failed"},
        {"polled null buffer", [] { vesk_hal_serial_tx(&usart0, nullptr, 1, 10); }, "vesk_check failed"},
        {"init twice", [] { vesk_hal_serial_init(&usart0, kLinkBaud); }, "vesk_check failed"},
        {"DMA on the ULP UART",
         [] {
             static VeskHalSerialHandle ulp{VeskHalSerialIdUlpuart, true};
             vesk_hal_serial_dma_init(&ulp);
         },
         "vesk_check failed"},
        {"RTS of UART1",
         [] {
             static VeskHalSerialHandle uart1{VeskHalSerialIdUart1, true};
             vesk_hal_serial_get_pin_state(&uart1, VeskHalSerialPinRts);
         },
         "vesk_check failed"},
        {"init of an unknown port",
         [] {
             static VeskHalSerialHandle bad{VeskHalSerialIdMax, true};
             vesk_hal_serial_init(&bad, kLinkBaud);
         },
         "Invalid serial id"},
        {"deinit of an unknown port",
         [] {
             static VeskHalSerialHandle bad{VeskHalSerialIdMax, true};
             vesk_hal_serial_deinit(&bad);
         },
         "Invalid serial id"},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        FwTestResult result = board_run([] {
            board_clocks();
            usart0 = VeskHalSerialHandle{VeskHalSerialIdUsart0, true};
            vesk_hal_serial_init(&usart0, kLinkBaud);
            vesk_hal_serial_dma_init(&usart0);
            current->body();
        });
        expect_stop(result, c.message, c.name);
    }
}

// ---------------------------------------------------------------------------------------------
// Serial control

// What the ULP UART carried, through a peer on its pins.
std::string ulp_text(ChipUartTestPeer* peer) {
    // A timeout of 0 takes only what has already arrived. Callers therefore let the line finish
    // first or switch its pacing off.
    std::string text;
    char buffer[256];
    size_t n;
    while((n = chip_uart_test_peer_read(peer, buffer, sizeof(buffer), 0)) > 0) text.append(buffer, n);
    return text;
}

TEST(BoardSerialControl, LogGoesToTheUlpUartAt230400) {
    FwTestResult result = board_run([] {
        board_clocks();
        ChipUartTestPeer* log_port = chip_uart_test_peer_attach(ChipUartUlp, nullptr);
        vesk_hal_serial_control_init();
        EXPECT_DOUBLE_EQ(chip_uart_baud(ChipUartUlp), 230400.0);
        uint64_t start = hk_cycles();
        VESK_LOG_I("Test", "over the log port");
        // 43.4 us a byte: the line is on the wire for about 2 ms.
        EXPECT_GT(hk_cycles() - start, 20u * 7812u);
        // Lets the bytes still in the FIFO reach the peer before its text is read.
        hk_task_delay(3);
        EXPECT_TRUE(log_has(ulp_text(log_port), "[Test] \033[0mover the log port\r\n"));
        chip_uart_test_peer_detach(log_port);
    });
    expect_clean(result);
}

TEST(BoardSerialControl, AcquiringTheLogPortMovesTheLogOffIt) {
    FwTestResult result = board_run([] {
        board_clocks();
        ChipUartTestPeer* log_port = chip_uart_test_peer_attach(ChipUartUlp, nullptr);
        // Without pacing the logged text reaches the peer with no waiting. Pacing is switched on
        // again before the peer is detached.
        chip_uart_set_paced(ChipUartUlp, false);
        vesk_hal_serial_control_init();
        VESK_LOG_I("Test", "before");
        // Carrying the log does not count as use, so the port can still be acquired.
        EXPECT_FALSE(vesk_hal_serial_control_is_in_use(VeskHalSerialIdUlpuart));
        VeskHalSerialHandle* handle = vesk_hal_serial_control_acquire(VeskHalSerialIdUlpuart);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->id, VeskHalSerialIdUlpuart);
        EXPECT_TRUE(handle->in_use);
        EXPECT_TRUE(vesk_hal_serial_control_is_in_use(VeskHalSerialIdUlpuart));
        // Nobody has set the port up for the new owner: the log left it de-initialised.
        EXPECT_EQ(vesk_hal_serial[VeskHalSerialIdUlpuart].handle, nullptr);
        VESK_LOG_I("Test", "while acquired");
        // Asking for a port that is taken gives null and leaves the board running, unlike the
        // misuse cases further down.
        EXPECT_EQ(vesk_hal_serial_control_acquire(VeskHalSerialIdUlpuart), nullptr);
        // Other ports are handed out once each.
        VeskHalSerialHandle* link = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart0);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(vesk_hal_serial_control_acquire(VeskHalSerialIdUsart0), nullptr);
        // Given back, the port carries the log again.
        vesk_hal_serial_control_release(handle);
        EXPECT_FALSE(vesk_hal_serial_control_is_in_use(VeskHalSerialIdUlpuart));
        VESK_LOG_I("Test", "after");
        std::string text = ulp_text(log_port);
        EXPECT_TRUE(log_has(text, "before"));
        EXPECT_FALSE(log_has(text, "while acquired"));
        EXPECT_TRUE(log_has(text, "after"));
        chip_uart_set_paced(ChipUartUlp, true);
        chip_uart_test_peer_detach(log_port);
    });
    expect_clean(result);
    // The test's own log handler saw every line.
    EXPECT_TRUE(log_has(result.log, "while acquired"));
}

TEST(BoardSerialControl, LoggingConfiguration) {
    FwTestResult result = board_run([] {
        board_clocks();
        ChipUartTestPeer* log_port = chip_uart_test_peer_attach(ChipUartUlp, nullptr);
        ChipUartTestPeer* uart1 = chip_uart_test_peer_attach(ChipUartUart1, nullptr);
        chip_uart_set_paced(ChipUartUlp, false);
        chip_uart_set_paced(ChipUartUart1, false);
        // Before serial control exists nothing happens.
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUart1, 115200);
        vesk_hal_serial_control_init();
        VESK_LOG_I("Test", "on the ULP UART");
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUart1, 4000000);
        // The divider need not hit this rate exactly, so a deviation of 0.1 percent, 4,000 baud,
        // is allowed.
        EXPECT_NEAR(chip_uart_baud(ChipUartUart1), 4000000.0, 4000.0);
        VESK_LOG_I("Test", "on UART1");
        // The Max id is a valid choice here and means no log port at all. UART1 is de-initialised
        // by it, as its empty table entry shows.
        vesk_hal_serial_control_set_logging_config(VeskHalSerialIdMax, 9600);
        VESK_LOG_I("Test", "nowhere");
        EXPECT_EQ(vesk_hal_serial[VeskHalSerialIdUart1].handle, nullptr);
        std::string ulp = ulp_text(log_port);
        std::string second = ulp_text(uart1);
        EXPECT_TRUE(log_has(ulp, "on the ULP UART"));
        EXPECT_FALSE(log_has(ulp, "on UART1"));
        EXPECT_TRUE(log_has(second, "on UART1"));
        // Both texts are joined so that one check covers the two ports.
        EXPECT_FALSE(log_has(ulp + second, "nowhere"));
        chip_uart_set_paced(ChipUartUlp, true);
        chip_uart_set_paced(ChipUartUart1, true);
        chip_uart_test_peer_detach(log_port);
        chip_uart_test_peer_detach(uart1);
    });
    expect_clean(result);
}

TEST(BoardSerialControl, MisuseStops) {
    struct Case {
        const char* name;
        void (*body)();
    };
    // The log port takes 9,600 to 4,000,000 baud, a lower ceiling than the 11,250,000 of the
    // driver itself. Each rate case is one step outside.
    const Case cases[] = {
        {"baud above 4,000,000", [] { vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUlpuart, 4000001); }},
        {"baud below 9,600", [] { vesk_hal_serial_control_set_logging_config(VeskHalSerialIdUlpuart, 9599); }},
        {"id above Max", [] { vesk_hal_serial_control_set_logging_config(VeskHalSerialId(4), 230400); }},
        {"second init", [] { vesk_hal_serial_control_init(); }},
        {"releasing a free port",
         [] {
             // The handle is marked as not in use, and giving back a port that nobody holds stops
             // the board.
             static VeskHalSerialHandle handle{VeskHalSerialIdUart1, false};
             vesk_hal_serial_control_release(&handle);
         }},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        FwTestResult result = board_run([] {
            board_clocks();
            // Runs before every case, so the second init case needs just one more call.
            vesk_hal_serial_control_init();
            current->body();
        });
        expect_stop(result, "failed", c.name);
    }
}

TEST(BoardSerialControl, AcquireBeforeInitStops) {
    // Ports can only be handed out once serial control exists. Setting the logging configuration
    // that early is quietly ignored instead.
    FwTestResult result = board_run([] { vesk_hal_serial_control_acquire(VeskHalSerialIdUsart0); });
    expect_stop(result, "vesk_check failed");
}

}  // namespace
