// The host link from end to end in simulated time: the link service with a firmware service on
// top of it (one that waits for the link status before it opens its channel and echoes what it
// receives), and the host link library as the other processor, in a task of its own.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_state.h"
#include "vesk/core/vesk_thread.h"

namespace {

// A firmware service as the services of this system use the link: it follows the link status,
// opens its channel once the status is Ok, hands received frames to its own thread through a
// queue and answers each with the same bytes in upper case.
struct EchoMessage {
    uint8_t size;
    uint8_t data[63];
};

struct EchoService {
    Intercom* intercom = nullptr;
    VeskMessageQueue* queue = nullptr;
    std::atomic<int> link_ok{0};
    std::mutex mutex;
    std::vector<IntercomStatus> seen;  // every status the subscription reported
};

void echo_status(const void* item, void* context) {
    EchoService* service = static_cast<EchoService*>(context);
    IntercomStatus status = IntercomStatus(*static_cast<const uint8_t*>(item));
    std::lock_guard<std::mutex> guard(service->mutex);
    service->seen.push_back(status);
    if(status == IntercomStatusOk) service->link_ok = 1;
}

void echo_receive(const void* data, size_t size, void* context) {
    EchoService* service = static_cast<EchoService*>(context);
    EchoMessage message = {};
    message.size = uint8_t(size < sizeof(message.data) ? size : sizeof(message.data));
    memcpy(message.data, data, message.size);
    vesk_message_queue_put(service->queue, &message, 0);
}

int32_t echo_service(void* context) {
    EchoService* service = static_cast<EchoService*>(context);
    service->intercom = static_cast<Intercom*>(vesk_record_open(INTERCOM_RECORD_NAME));
    vesk_state_subscribe(intercom_get_state(service->intercom), echo_status, service);
    while(!service->link_ok) vesk_delay_tick(10);
    IntercomChannel* channel = intercom_channel_open(service->intercom, IntercomChannelIdCli, echo_receive, service);
    for(;;) {
        EchoMessage message;
        if(vesk_message_queue_get(service->queue, &message, VeskWaitForever) != VeskStatusOk) continue;
        for(uint8_t i = 0; i < message.size; i++)
            if(message.data[i] >= 'a' && message.data[i] <= 'z') message.data[i] = uint8_t(message.data[i] - 32);
        intercom_tx(channel, message.data, message.size, 1000);
    }
}

// The firmware side: the link service and the echo service in their threads.
EchoService* start_firmware(EchoService* service) {
    service->queue = vesk_message_queue_alloc(4, sizeof(EchoMessage));
    intercom_test_start_service();
    VeskThread* thread = vesk_thread_alloc_service("EchoSrv", 2048, echo_service, service);
    vesk_thread_start(thread);
    return service;
}

std::vector<IntercomStatus> seen_by(EchoService* service) {
    std::lock_guard<std::mutex> guard(service->mutex);
    return service->seen;
}

TEST(IntercomSystem, SyncAnnouncementsTrafficAndHeartbeats) {
    std::vector<IntercomStatus> seen;
    std::string reply;
    hostlink::LinkStats stats;
    hostlink::LinkState state = hostlink::LinkState::Idle;
    bool synced = false, device_ready = false, input_ready = true;
    EchoService echo;
    FwTestResult result = fw_test_run([&] {
        EchoService* service = start_firmware(&echo);
        auto host_side = intercom_test_host_task([&] {
            TestHost host = intercom_test_host();
            synced = host.link->connect();
            if(!synced) return;
            host.link->open_channel(IntercomChannelIdCli);
            device_ready = host.link->wait_device_ready(IntercomChannelIdCli, 2000);
            host.link->send(IntercomChannelIdCli, "ping", 4, 1000);
            std::vector<uint8_t> payload;
            if(host.link->receive(IntercomChannelIdCli, &payload, 1000)) reply.assign(payload.begin(), payload.end());
            // Half a minute of a quiet link: both sides' heartbeats keep it up.
            hostlink::sim_platform().sleep_ms(30000);
            input_ready = host.link->device_ready(IntercomChannelIdInput);
            stats = host.link->stats();
            state = host.link->state();
            host.link.reset();
        });
        host_side->join();
        seen = seen_by(service);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_TRUE(synced) << result.log;
    EXPECT_TRUE(device_ready);
    EXPECT_FALSE(input_ready);
    EXPECT_EQ(reply, "PING");
    EXPECT_EQ(state, hostlink::LinkState::Up);
    // One heartbeat at once, then one every 5,000 ms, from either side.
    EXPECT_GE(stats.heartbeats_rx, 6u);
    EXPECT_LE(stats.heartbeats_rx, 7u);
    EXPECT_GE(stats.heartbeats_tx, 6u);
    EXPECT_LE(stats.heartbeats_tx, 7u);
    EXPECT_EQ(stats.channels[IntercomChannelIdCli].frames_rx, 1u);
    EXPECT_EQ(stats.channels[IntercomChannelIdCli].frames_tx, 1u);
    EXPECT_EQ(seen, (std::vector<IntercomStatus>{IntercomStatusUnknown, IntercomStatusOk}));
    EXPECT_TRUE(log_in_order(
        result.log, {intercom_test_line('D', "IntercomMeta", "OTHER side ready: Cli"),
                     intercom_test_line('D', "IntercomMeta", "THIS side ready: Cli")}) ||
        log_in_order(result.log, {intercom_test_line('D', "IntercomMeta", "THIS side ready: Cli"),
                                            intercom_test_line('D', "IntercomMeta", "OTHER side ready: Cli")}))
        << result.log;
}

// Both ends of a failure: what the device's services are told, and what the host reports.
TEST(IntercomSystem, LinkFailuresSeenOnBothSides) {
    struct Case {
        const char* what;
        IntercomStatus device_status;
        const char* host_message;
        void (*fail)(TestHost& host);
    };
    const Case cases[] = {
        {"corrupt frame from the host", IntercomStatusErrorFraming, "no frame from the device",
         [](TestHost& host) {
             uint8_t image[1024];
             hostlink::encode_frame(IntercomChannelIdCli, "ping", 4, image);
             image[1022] ^= 0xFF;
             host.link->send_raw_frame(image, 1000);
         }},
        {"host gone quiet", IntercomStatusErrorTimeout, "no frame from the device",
         [](TestHost& host) {
             host.transport->set_presence(false);
             hostlink::sim_transport_hold_reading(host.transport, true);
         }},
    };
    for(const Case& c : cases) {
        std::vector<IntercomStatus> seen;
        std::string host_error;
        uint64_t failed_after = 0;
        EchoService echo;
        FwTestResult result = fw_test_run([&] {
            EchoService* service = start_firmware(&echo);
            auto host_side = intercom_test_host_task([&] {
                TestHost host = intercom_test_host();
                if(!host.link->connect()) return;
                host.link->open_channel(IntercomChannelIdCli);
                host.link->wait_device_ready(IntercomChannelIdCli, 2000);
                uint64_t start = hostlink::sim_platform().now_ms();
                c.fail(host);
                if(host.link->wait_failed(30000)) host_error = host.link->error_message();
                failed_after = hostlink::sim_platform().now_ms() - start;
                host.link.reset();
            });
            host_side->join();
            seen = seen_by(service);
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        ASSERT_FALSE(seen.empty()) << c.what;
        EXPECT_EQ(seen.back(), c.device_status) << c.what << "\n" << result.log;
        EXPECT_NE(host_error.find(c.host_message), std::string::npos) << c.what << ": " << host_error;
        // The device stops sending heartbeats with its link; the host notices within its limit.
        EXPECT_LE(failed_after, 12000u + 5000u) << c.what;
    }
}

}  // namespace
