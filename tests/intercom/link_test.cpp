// The host link service on the virtual chip with the real serial driver; the other side is the
// chip's in-process UART peer, driven directly or through the host link library.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom_i.h"
#include "sim/chip/chip_uart_test_peer.h"
#include "sim/kernel/host_kernel.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

using hostlink::Direction;

namespace {

// These lines carry no tick, so they can be searched for in a log whatever the time they were
// written.
const std::string kSyncFailed = intercom_test_line('E', "Intercom", "Failed to sync with the other side");
const std::string kSuspending =
    intercom_test_line('E', "Intercom", "Unrecoverable error encountered. Suspending service...");
const std::string kCorrupt = intercom_test_line('E', "Intercom", "Corrupt frame received");
const std::string kNotResponding = intercom_test_line('E', "Intercom", "Other side is not responding");

// A host that drives the CTS line by hand: 'L' asserted, 'H' released.
struct PresenceCase {
    const char* what;
    std::string pattern;
    uint32_t presence_sample;  // index of the sample that declares presence
};

std::string repeat(const std::string& unit, size_t times) {
    std::string text;
    for(size_t i = 0; i < times; i++) text += unit;
    return text;
}

// The host holds each level of the pattern for one step of the firmware's sampling (both sides
// wait one tick per step, the host first); the first handshake character tells at which step
// presence was declared.
TEST(IntercomSync, PresenceCountsNetLowSamplesNeverBelowZero) {
    // Presence needs a net count of ten low samples, and the indices start at 0, so ten lows in a
    // row declare it at 9. In the alternating case each pair counts up to 1 and back to 0; its 40
    // steps add nothing, and the lows at 40 to 49 declare presence at 49.
    const PresenceCase cases[] = {
        {"ten lows", repeat("L", 10), 9},
        // Two up, one down: the counter reaches 10 at the second low of the ninth group.
        {"low low high", repeat("LLH", 12), 25},
        // Highs at 0 do not take the counter below 0: ten lows still suffice afterwards.
        {"highs first", repeat("H", 30) + repeat("L", 10), 39},
        {"alternating", repeat("LH", 20) + repeat("L", 10), 49},
    };
    for(const PresenceCase& c : cases) {
        // Stays -1 until the first character arrives, which also ends the driver's loop; a pattern
        // that never declares presence leaves it at -1 and fails the comparison.
        int declared_at = -1;
        uint8_t first = 0;
        FwTestResult result = fw_test_run([&] {
            ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
            intercom_test_start_service();
            auto driver = intercom_test_host_task([&] {
                // Lets the service reach its sampling before step 0. The peer is not present until
                // the pattern says so, and the high samples taken meanwhile cannot push the
                // counter below 0.
                hk_task_delay(20);
                for(size_t step = 0; step < c.pattern.size() && declared_at < 0; step++) {
                    chip_uart_test_peer_set_present(peer, c.pattern[step] == 'L');
                    hk_task_delay(1);
                    // Checked straight after the step's tick, so the index is that of the sample
                    // that completed the count and not of a later one.
                    if(chip_uart_test_peer_available(peer) > 0) declared_at = int(step);
                }
            });
            // The driver uses the peer, so it has to finish before the peer is detached.
            driver->join();
            // The firmware opens the handshake with its version string, one character at a time,
            // so this must be the string's first character.
            chip_uart_test_peer_read(peer, &first, 1, 100);
            chip_uart_test_peer_detach(peer);
        });
        ASSERT_FALSE(result.crashed) << result.log;
        EXPECT_EQ(first, uint8_t(intercom_get_version_string()[0])) << c.what;
        EXPECT_EQ(declared_at, int(c.presence_sample)) << c.what;
    }
}

// Shared between the test and a firmware thread that is still blocked when the run ends, so it is
// declared outside the run. The flag is atomic because the two sides access it from different
// threads.
struct Opener {
    Intercom* intercom;
    std::atomic<bool> opened{false};
};

// Opening a channel blocks until the link is up, so the flag is set only once the open has
// returned.
int32_t open_cli(void* context) {
    Opener* opener = static_cast<Opener*>(context);
    intercom_channel_open(opener->intercom, IntercomChannelIdCli, nullptr, nullptr);
    opener->opened = true;
    return 0;
}

TEST(IntercomSync, NoPresenceFailsAfterTheBudgetAndOpeningStaysBlocked) {
    Opener opener;
    FwTestResult result = fw_test_run([&] {
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, nullptr);
        Intercom* intercom = intercom_test_start_service();
        StatusRecorder statuses(intercom);
        opener.intercom = intercom;
        vesk_thread_start(vesk_thread_alloc_ex("Opener", 2048, open_cli, &opener));
        // The wait is longer than the synchronisation budget of 2,000 ticks, so the failure falls
        // inside it.
        EXPECT_TRUE(statuses.wait_for(IntercomStatusErrorSync, 3000));
        // Far longer than the budget, to show that the open stays blocked after the failure and
        // does not return late with a channel that cannot work.
        vesk_delay_tick(10000);
        EXPECT_EQ(statuses.last(), IntercomStatusErrorSync);
        chip_uart_test_peer_detach(peer);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(opener.opened);
    const std::string no_presence = intercom_test_line('E', "IntercomSync", "No presence signal from the other side");
    EXPECT_TRUE(log_in_order(result.log, {no_presence, kSyncFailed, kSuspending})) << result.log;
    uint32_t tick = intercom_test_tick_of(result.log, result.log.find(no_presence));
    EXPECT_GE(tick, 2000u);
    EXPECT_LE(tick, 2005u);
    // A channel that was opened gets announced with this text, as
    // OpeningBeforeTheLinkIsUpBlocksUntilOk shows; its absence means the blocked open announced
    // nothing.
    EXPECT_EQ(result.log.find("THIS side ready"), std::string::npos);
}

// The host plays the handshake by hand: it answers each of the firmware's characters with
// `noise` and then (if `answer`) the same character.
struct HandshakeRun {
    FwTestResult result;
    std::vector<StatusRecord> statuses;
    uint8_t first_frame[1024] = {};
    // Set only when all 1,024 bytes arrived; a partial frame counts as none.
    bool got_frame = false;
};

// Plays one round for each character of the version string: read the firmware's character, send
// the noise, then echo the character. Without answer it stops after the first round, so the
// firmware never gets the echo it waits for. The status history is copied before the peer is
// detached, so nothing that follows can add to it.
HandshakeRun run_handshake(const std::string& noise, bool answer) {
    HandshakeRun run;
    run.result = fw_test_run([&] {
        ChipUartTestPeerConfig config = {};
        // The host is present before the service starts, so the handshake begins as soon as the
        // presence count is reached.
        config.present = true;
        ChipUartTestPeer* peer = chip_uart_test_peer_attach(ChipUartUsart0, &config);
        Intercom* intercom = intercom_test_start_service();
        StatusRecorder statuses(intercom);
        const std::string version = intercom_get_version_string();
        for(char expected : version) {
            uint8_t c = 0;
            if(chip_uart_test_peer_read(peer, &c, 1, 3000) != 1) break;
            EXPECT_EQ(c, uint8_t(expected));
            chip_uart_test_peer_write(peer, noise.data(), noise.size(), 1000);
            if(answer) chip_uart_test_peer_write(peer, &c, 1, 1000);
            if(!answer) break;
        }
        // After a complete handshake this reads the first frame. In the failing case it also waits
        // out the firmware's budget: 3,000 ms is longer than 2,000, so the error status is
        // recorded before the history is copied.
        run.got_frame = chip_uart_test_peer_read_exact(peer, run.first_frame, 1024, 3000) == 1024;
        vesk_delay_tick(100);
        run.statuses = statuses.records();
        chip_uart_test_peer_detach(peer);
    });
    return run;
}

TEST(IntercomSync, HandshakeSkipsForeignBytes) {
    // The length is given because the noise contains a zero byte, at which the string would
    // otherwise end. A zero has to be skipped like the other foreign bytes.
    HandshakeRun run = run_handshake(std::string("x\0?", 3), true);
    ASSERT_FALSE(run.result.crashed) << run.result.log;
    ASSERT_TRUE(run.got_frame);
    // The first frame after the handshake is the heartbeat.
    IntercomFrame* frame = reinterpret_cast<IntercomFrame*>(run.first_frame);
    EXPECT_TRUE(intercom_frame_is_valid(frame));
    EXPECT_EQ(frame->channel_id, IntercomChannelIdMax);
    EXPECT_EQ(frame->data_size, 2);
    EXPECT_EQ(frame->data[0], IntercomMetaFrameTypeHeartbeat);
    ASSERT_GE(run.statuses.size(), 2u);
    EXPECT_EQ(run.statuses[0].status, IntercomStatusUnknown);
    EXPECT_EQ(run.statuses.back().status, IntercomStatusOk);
    // Skipping foreign bytes is normal operation, so it must not leave a line in the log.
    EXPECT_EQ(run.result.log.find("IntercomSync"), std::string::npos) << run.result.log;
}

TEST(IntercomSync, MismatchFailsWithTheHandshakeLines) {
    // The host answers the first character with a wrong one and then falls silent, so the firmware
    // runs into its budget instead of completing the handshake.
    HandshakeRun run = run_handshake("#", false);
    ASSERT_FALSE(run.result.crashed) << run.result.log;
    EXPECT_FALSE(run.got_frame);
    ASSERT_FALSE(run.statuses.empty());
    EXPECT_EQ(run.statuses.back().status, IntercomStatusErrorSync);
    const std::string failure =
        intercom_test_line('E', "IntercomSync", "Handshake failure, possible version mismatch");
    EXPECT_TRUE(log_in_order(run.result.log, {failure, kSyncFailed, kSuspending})) << run.result.log;
    // The budget runs from the start of synchronisation, presence included.
    uint32_t tick = intercom_test_tick_of(run.result.log, run.result.log.find(failure));
    EXPECT_GE(tick, 2000u);
    EXPECT_LE(tick, 2005u);
}

// A host that speaks first, as the handshake has it: presence and its first character at once,
// whether the firmware's port is set up already or not yet (the character then waits for RTS).
TEST(IntercomSync, HostThatSpeaksFirstSynchronises) {
    struct Case {
        const char* what;
        uint32_t service_after_ms;  // the link service starts this long after the host
        uint32_t host_after_ms;     // the host connects this long after the test starts
    };
    // Both delays count from the start of the test. In the first case the host connects 5 ms
    // before the service is started, in the second 50 ms after it, while the firmware is sampling
    // for presence.
    const Case cases[] = {
        {"before the port is set up", 5, 0},
        {"while the firmware waits for presence", 0, 50},
    };
    for(const Case& c : cases) {
        bool synced = false;
        std::string host_error;
        std::vector<StatusRecord> statuses;
        FwTestResult result = fw_test_run([&] {
            auto host_side = intercom_test_host_task([&] {
                hk_task_delay(c.host_after_ms);
                hostlink::LinkOptions options;
                options.speaks_first = true;
                TestHost host = intercom_test_host(options);
                synced = host.link->connect();
                host_error = host.link->error_message();
                // Keeps the host connected for a while after the handshake, so that the last
                // status recorded is that of a running link.
                hostlink::sim_platform().sleep_ms(100);
                host.link.reset();
            });
            vesk_delay_tick(c.service_after_ms);
            // Starting the service also resets the chip. In the first case the host is already
            // connected by then, so its waiting character has to outlast the reset.
            StatusRecorder recorder(intercom_test_start_service());
            // The host task fills synced and host_error and releases the link itself; after the
            // join both can be read and nothing of the host is left running.
            host_side->join();
            statuses = recorder.records();
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        EXPECT_TRUE(synced) << c.what << ": " << host_error << "\n" << result.log;
        ASSERT_FALSE(statuses.empty()) << c.what;
        EXPECT_EQ(statuses.back().status, IntercomStatusOk) << c.what << "\n" << result.log;
    }
}

// ---------------------------------------------------------------------------------------------
// With the host link library on the other side

// Counts a channel's frames on the firmware side.
struct Received {
    std::atomic<int> frames{0};
    // Has no lock of its own: the callback fills it during the run, and the test reads it only
    // after the run has ended.
    std::vector<std::vector<uint8_t>> payloads;
};

// Copies the payload, so that the test can compare it long after the callback has returned. The
// counter goes up after the copy, so a frame that is counted is also stored.
void count_frame(const void* data, size_t size, void* context) {
    Received* received = static_cast<Received*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    received->payloads.emplace_back(bytes, bytes + size);
    received->frames++;
}

TEST(IntercomLink, CorruptFrameEndsTheLinkWithTheDumpAndNoFurtherCallbacks) {
    Received received;
    std::vector<StatusRecord> statuses;
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        StatusRecorder recorder(intercom);
        TestHost host = intercom_test_host();
        // A failed ASSERT leaves only this lambda, and the checks after the run still execute.
        // That is why they make sure statuses is not empty before they use its last entry.
        ASSERT_TRUE(host.link->connect()) << host.link->error_message();
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, count_frame, &received);
        // Waits for the device's announcement, so that the first frame meets an open channel with
        // its callback in place.
        ASSERT_TRUE(host.link->wait_device_ready(IntercomChannelIdStatusLights, 1000));
        ASSERT_EQ(host.link->send(IntercomChannelIdStatusLights, "one", 3, 1000), 3u);

        uint8_t image[1024];
        hostlink::encode_frame(IntercomChannelIdStatusLights, "two", 3, image);
        image[4] ^= 0x20;  // "tWo": the check no longer matches
        ASSERT_TRUE(host.link->send_raw_frame(image, 1000));
        // A valid frame right behind the corrupt one. Its result is not checked, since the link is
        // ending; what matters is that it does not reach the callback.
        host.link->send(IntercomChannelIdStatusLights, "three", 5, 1000);
        EXPECT_TRUE(recorder.wait_for(IntercomStatusErrorFraming, 1000));
        // Leaves time for a wrongly delivered third frame to show up before the frames are
        // counted.
        vesk_delay_tick(500);
        statuses = recorder.records();
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(received.frames, 1);
    EXPECT_EQ(received.payloads[0], (std::vector<uint8_t>{'o', 'n', 'e'}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().status, IntercomStatusErrorFraming);
    // The dump shows the frame as it arrived: 'w' is 0x77, and the flipped bit makes it 0x57, the
    // second byte here.
    std::string dump = "chan : 3\r\nsize : 3\r\ndata : \r\n74 57 6F ";
    EXPECT_TRUE(log_in_order(result.log, {dump, kCorrupt, kSuspending})) << result.log;
}

// What the host may not send: each ends the link as a corrupt frame does, with a line that
// says what arrived, and never stops the system.
TEST(IntercomLink, ProtocolViolationsEndTheLink) {
    struct Case {
        const char* what;
        uint8_t channel;
        std::vector<uint8_t> payload;
        std::string line;
    };
    // Channel 12 is the first number after the meta channel, and 255 the largest the header can
    // hold. In the meta rows the first byte is the type and the second its argument: {0, 11}
    // announces channel 11 as ready, one past the last ordinary channel.
    const Case cases[] = {
        {"channel 12", 12, {1, 2, 3},
         intercom_test_line('E', "Intercom", "Frame for unknown channel 12 received (size 3)")},
        {"channel 255", 255, {}, intercom_test_line('E', "Intercom", "Frame for unknown channel 255 received (size 0)")},
        {"meta of 3 bytes", 11, {1, 0, 0}, intercom_test_line('E', "IntercomMeta", "Meta frame of size 3 received, expected 2")},
        {"meta of 1 byte", 11, {1}, intercom_test_line('E', "IntercomMeta", "Meta frame of size 1 received, expected 2")},
        {"meta type 2", 11, {2, 0}, intercom_test_line('E', "IntercomMeta", "Meta frame of unknown type 2 received")},
        {"ready for 11", 11, {0, 11}, intercom_test_line('E', "IntercomMeta", "Channel ready received for unknown channel 11")},
    };
    for(const Case& c : cases) {
        IntercomStatus last = IntercomStatusUnknown;
        FwTestResult result = fw_test_run([&] {
            Intercom* intercom = intercom_test_start_service();
            StatusRecorder recorder(intercom);
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect()) << host.link->error_message();
            uint8_t image[1024];
            // The encoder computes a matching check, so these frames pass the checksum and have to
            // be refused for what they contain.
            hostlink::encode_frame(c.channel, c.payload.data(), c.payload.size(), image);
            ASSERT_TRUE(host.link->send_raw_frame(image, 1000));
            EXPECT_TRUE(recorder.wait_for(IntercomStatusErrorFraming, 1000)) << c.what;
            vesk_delay_tick(100);
            last = recorder.last();
            host.link.reset();
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        EXPECT_EQ(last, IntercomStatusErrorFraming) << c.what;
        // The order matters: the specific reason comes first, then the dump of the frame, then the
        // same two closing lines as for a corrupt frame.
        EXPECT_TRUE(log_in_order(result.log, {c.line, "chan : ", kCorrupt, kSuspending}))
            << c.what << "\n" << result.log;
    }
}

TEST(IntercomLink, HeartbeatsFromTheHostAndFramesWithoutCallbackChangeNothing) {
    std::vector<StatusRecord> statuses;
    bool ready_before = true, ready_after = true;
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        StatusRecorder recorder(intercom);
        hostlink::LinkOptions options;
        options.heartbeat_period_ms = 100;  // many heartbeats
        TestHost host = intercom_test_host(options);
        ASSERT_TRUE(host.link->connect());
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        ASSERT_TRUE(host.link->wait_device_ready(IntercomChannelIdSlInfo, 1000));
        // A timeout of 0 only asks for the present state. The device has opened the channel but
        // the host has not announced it yet, so the answer must be no.
        ready_before = intercom_channel_wait_until_ready(channel, 0);
        ASSERT_TRUE(host.link->open_channel(IntercomChannelIdSlInfo));
        ASSERT_EQ(host.link->send(IntercomChannelIdSlInfo, "x", 1, 1000), 1u);
        // At one heartbeat every 100 ms, about twenty arrive in this time.
        vesk_delay_tick(2000);
        ready_after = intercom_channel_wait_until_ready(channel, 0);
        // Readiness belongs to the one channel the host announced. The service's own channel table
        // is read here because these channels were never opened, and a heartbeat must not mark one
        // of them ready.
        for(uint8_t other = 0; other < IntercomChannelIdMax; other++) {
            if(other == IntercomChannelIdSlInfo) continue;
            EXPECT_FALSE(intercom_channel_wait_until_ready(&intercom->channels[other], 0)) << int(other);
        }
        statuses = recorder.records();
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_FALSE(ready_before);
    EXPECT_TRUE(ready_after);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().status, IntercomStatusOk);
    // Counting the reports catches a status that changed and changed back, which the last entry
    // alone would not show.
    EXPECT_EQ(statuses.size(), 2u);  // Unknown, Ok
    EXPECT_NE(result.log.find(intercom_test_line(
                  'W', "IntercomChannel", "Receive callback is NOT set, but other side is sending data")),
              std::string::npos)
        << result.log;
    EXPECT_NE(result.log.find(intercom_test_line('D', "IntercomMeta", "OTHER side ready: SlInfo")), std::string::npos);
}

// A host that stops taking data while a frame is pending: the transmission cannot finish and
// the guard ends the link 1,000 ms after the frame's DMA started.
TEST(IntercomLink, HostThatStopsAcceptingDataGivesErrorTimeout) {
    struct Case {
        const char* what;
        bool release_rts;  // otherwise: stop reading
    };
    for(const Case& c : {Case{"stops reading", false}, Case{"releases its RTS", true}}) {
        // Zero means that no timeout was recorded, and the check after the run relies on it.
        // late_send starts at 1 so that it fails unless the last send really returned 0.
        uint32_t last_taken = 0, timeout_tick = 0;
        size_t late_send = 1;
        FwTestResult result = fw_test_run([&] {
            Intercom* intercom = intercom_test_start_service();
            StatusRecorder recorder(intercom);
            TestHost host = intercom_test_host();
            ASSERT_TRUE(host.link->connect());
            ASSERT_TRUE(host.link->open_channel(IntercomChannelIdWifiData));
            IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdWifiData, nullptr, nullptr);
            // One frame goes through first, so that the link's own frames are all out.
            std::vector<uint8_t> payload;
            ASSERT_EQ(intercom_tx(channel, "first", 5, 1000), 5u);
            ASSERT_TRUE(host.link->receive(IntercomChannelIdWifiData, &payload, 1000));
            // The host's RTS drives the device's CTS, so releasing it stops the transmitter
            // directly. A host that only stops reading lets data through until the buffers on the
            // way are full.
            if(c.release_rts)
                host.transport->set_presence(false);
            else
                hostlink::sim_transport_hold_reading(host.transport, true);
            std::vector<uint8_t> block(1019, 0x5A);
            // Each send returns once its frame is built and handed over; the one after the frame
            // that stalls waits for the transmit buffer and gets nothing.
            for(int i = 0; i < 40; i++) {
                // How many blocks still get through depends on the buffers, so the loop runs until
                // a send gets nothing; 40 is only an upper limit. The 3,000 ms wait outlasts the
                // guard's 1,000 ms, so the link has failed by the time this send returns.
                if(intercom_tx(channel, block.data(), block.size(), 3000) == 0) break;
                // The last send that succeeded handed over the frame that stalls, so this tick is
                // close to the start of its DMA and serves as the start of the guard time.
                last_taken = vesk_get_tick();
            }
            for(const StatusRecord& r : recorder.records())
                if(r.status == IntercomStatusErrorTimeout) timeout_tick = r.tick;
            // Once the link has ended, even a small send must return 0.
            late_send = intercom_tx(channel, block.data(), 10, 500);
            host.link.reset();
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        ASSERT_NE(timeout_tick, 0u) << c.what << "\n" << result.log;
        EXPECT_GE(timeout_tick - last_taken, 1000u) << c.what;
        EXPECT_LE(timeout_tick - last_taken, 1002u) << c.what;
        EXPECT_EQ(late_send, 0u) << c.what;
        EXPECT_TRUE(log_in_order(result.log, {kNotResponding, kSuspending})) << c.what << "\n" << result.log;
    }
}

TEST(IntercomChannel, LargeSendLeavesInFrameSizedChunks) {
    size_t returned = 0;
    std::vector<size_t> sizes;
    std::vector<uint8_t> received;
    std::vector<uint8_t> data(2500);
    // The pattern repeats every 256 bytes, and 1,019 is not a multiple of that, so chunks that
    // were swapped or sent twice would not match the data.
    for(size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 31 + 7);
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        TestHost host = intercom_test_host();
        ASSERT_TRUE(host.link->connect());
        ASSERT_TRUE(host.link->open_channel(IntercomChannelIdCli));
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
        // Returns after the whole buffer has been handed over, before the test receives anything;
        // the host side has to hold the frames until they are asked for.
        returned = intercom_tx(channel, data.data(), data.size(), VeskWaitForever);
        std::vector<uint8_t> payload;
        // Ends when everything has arrived or when nothing comes for a second, so a lost frame
        // fails the comparison instead of hanging the test.
        while(received.size() < data.size() && host.link->receive(IntercomChannelIdCli, &payload, 1000)) {
            sizes.push_back(payload.size());
            received.insert(received.end(), payload.begin(), payload.end());
        }
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(returned, 2500u);
    // 1,019 + 1,019 + 462 = 2,500: full frames first, then one with the rest.
    EXPECT_EQ(sizes, (std::vector<size_t>{1019, 1019, 462}));
    EXPECT_EQ(received, data);
}

TEST(IntercomChannel, SendOnAChannelTheHostNeverAnnouncedReturnsZeroAfterItsTimeout) {
    // Starts at 1, so that a send that never ran cannot pass for one that returned 0.
    size_t returned = 1;
    uint32_t waited = 0;
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        TestHost host = intercom_test_host();
        ASSERT_TRUE(host.link->connect());
        IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdMatter, nullptr, nullptr);
        uint32_t start = vesk_get_tick();
        // The link is up but the host never opens this channel, so the send spends its whole
        // timeout waiting for readiness and sends nothing.
        returned = intercom_tx(channel, "hello", 5, 100);
        waited = vesk_get_tick() - start;
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_EQ(returned, 0u);
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 101u);
}

TEST(IntercomChannel, OpeningBeforeTheLinkIsUpBlocksUntilOk) {
    uint32_t opened_at = 0, ok_at = 0;
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        StatusRecorder recorder(intercom);
        TestHost host = intercom_test_host();
        auto connector = intercom_test_host_task([&] {
            // Keeps the link down for 300 ticks, so that the open below is called well before the
            // handshake can finish.
            hk_task_delay(300);
            EXPECT_TRUE(host.link->connect());
        });
        intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
        opened_at = vesk_get_tick();
        // Gives the tick of the Ok report, which the open must not come before.
        for(const StatusRecord& r : recorder.records())
            if(r.status == IntercomStatusOk) ok_at = r.tick;
        // The task uses host by reference, so it has to finish before the link is released.
        connector->join();
        EXPECT_TRUE(host.link->wait_device_ready(IntercomChannelIdInput, 1000));
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_GE(ok_at, 300u);
    EXPECT_GE(opened_at, ok_at);
    size_t announced = result.log.find(intercom_test_line('D', "IntercomMeta", "THIS side ready: Input"));
    ASSERT_NE(announced, std::string::npos) << result.log;
    // The announcement is a frame on the link, so it too must wait until the link is up.
    EXPECT_GE(intercom_test_tick_of(result.log, announced), ok_at);
}

TEST(IntercomLink, HeartbeatEveryFiveSeconds) {
    std::vector<uint64_t> beats;
    FwTestResult result = fw_test_run([&] {
        intercom_test_start_service();
        TestHost host = intercom_test_host();
        std::mutex mutex;
        // Installed before connecting, because the first heartbeat follows directly on the
        // handshake. The filter keeps only meta frames from the device with type 1, so channel
        // announcements and the host's own frames are not counted.
        host.link->set_observer([&](Direction direction, uint8_t channel, const uint8_t* data, size_t size) {
            if(direction == Direction::FromDevice && channel == 11 && size == 2 && data[0] == 1) {
                std::lock_guard<std::mutex> guard(mutex);
                beats.push_back(hostlink::sim_platform().now_ms());
            }
        });
        ASSERT_TRUE(host.link->connect());
        // The beats come at about 0, 5, 10, 15 and 20 seconds after the handshake, five in all;
        // the extra second keeps the last one clear of the end.
        vesk_delay_tick(21000);
        // Released explicitly while the observer's mutex still exists: the mutex is declared after
        // host, so at the end of the scope it would be destroyed first.
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_EQ(beats.size(), 5u);
    for(size_t i = 1; i < beats.size(); i++) {
        EXPECT_GE(beats[i] - beats[i - 1], 5000u) << i;
        EXPECT_LE(beats[i] - beats[i - 1], 5002u) << i;
    }
}

// The host side waits for the device's frames rather than looking for bytes every millisecond:
// over a quiet minute its reception task runs for the few frames there are, and virtual time
// jumps from one to the next.
TEST(IntercomLink, AQuietLinkCostsTheHostNothingBetweenFrames) {
    uint32_t host_cycles = 0;
    uint32_t frames = 0;
    FwTestResult result = fw_test_run([&] {
        intercom_test_start_service();
        TestHost host = intercom_test_host();
        ASSERT_TRUE(host.link->connect());
        // Reads the run time of the host library's reception task, found by name in the kernel's
        // task list.
        auto rx_cycles = [] {
            HkTaskStatus tasks[64];
            uint32_t n = hk_task_get_system_state(tasks, 64, nullptr);
            for(uint32_t i = 0; i < n; i++)
                if(strcmp(tasks[i].name, "HostLinkRx") == 0) return tasks[i].run_time;
            return uint32_t(0);
        };
        // Both readings start after the connection is up, so the cost of the handshake is left
        // out.
        uint32_t before = rx_cycles();
        uint64_t frames_before = host.link->stats().frames_rx;
        vesk_delay_tick(60000);
        // The unsigned subtraction gives the right difference even if the 32-bit counter wrapped
        // in between.
        host_cycles = rx_cycles() - before;
        frames = uint32_t(host.link->stats().frames_rx - frames_before);
        host.link.reset();
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // One heartbeat every 5 s makes 12 in 60 s. The limit below is then 240,000 cycles, far under
    // the cost of looking every millisecond.
    EXPECT_EQ(frames, 12u);  // the device's heartbeats
    // 60 s are 10,800,000,000 cycles; looking every millisecond took over 10,000,000.
    EXPECT_LT(host_cycles, 20000u * frames) << host_cycles;
}

TEST(IntercomChannel, NamesAndMisuse) {
    EXPECT_STREQ(intercom_channel_get_name(IntercomChannelIdInput), "Input");
    EXPECT_STREQ(intercom_channel_get_name(IntercomChannelIdWifiControl), "Wifi");
    EXPECT_STREQ(intercom_channel_get_name(IntercomChannelIdSlInfo), "SlInfo");
    EXPECT_STREQ(intercom_channel_get_name(IntercomChannelIdDebug), "Debug");

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; the
        // service instance comes in as an argument.
        void (*misuse)(Intercom* intercom);
        const char* report;
    };
    const Case cases[] = {
        {"name of channel 11", [](Intercom*) { intercom_channel_get_name(IntercomChannelIdMax); }, "vesk_assert failed"},
        {"open channel 11",
         [](Intercom* intercom) { intercom_channel_open(intercom, IntercomChannelIdMax, nullptr, nullptr); },
         "vesk_check failed"},
        {"open twice",
         [](Intercom* intercom) {
             // The first opening waits for the link, which never comes up here.
             vesk_thread_start(vesk_thread_alloc_ex(
                 "FirstOpener", 2048,
                 [](void* context) -> int32_t {
                     intercom_channel_open(static_cast<Intercom*>(context), IntercomChannelIdBle, nullptr, nullptr);
                     return 0;
                 },
                 intercom));
             // Gives the first opener time to claim the channel and block. The second open must
             // then be refused at once, which shows that a channel counts as taken from the start
             // of its opening and not only when the link is up.
             vesk_delay_tick(5);
             intercom_channel_open(intercom, IntercomChannelIdBle, nullptr, nullptr);
         },
         "vesk_check failed"},
        {"send nothing", [](Intercom* intercom) { intercom_tx(&intercom->channels[IntercomChannelIdTlsCrypto], "x", 0, 10); },
         "vesk_check failed"},
        {"send without data",
         [](Intercom* intercom) { intercom_tx(&intercom->channels[IntercomChannelIdTlsCrypto], nullptr, 4, 10); },
         "vesk_check failed"},
    };
    for(const Case& c : cases) {
        // Each misuse stops the system, so every case gets its own run with a newly started
        // service. The send cases take their channel straight from the service's table, because
        // opening one would block without a host.
        fw_test_expect_stop([&] { c.misuse(intercom_test_start_service()); }, c.report, c.what);
    }
}

}  // namespace
