/*
 * Runs a test body against the device's BLE service and a host client at the two ends of one link,
 * all in simulated time. The run function boots the firmware pieces, then starts a host task that
 * connects the link, builds the client and a Rig around it, and hands the Rig to the body. The
 * client's callbacks append to the Rig's logs under its mutex, while events from the virtual
 * centrals go into a file-wide list under a mutex of its own. The waiting helpers poll copies of
 * those logs, so a body acts first and then waits for the effect. Shutdown order matters, because
 * callbacks refer to objects that live on the host task's stack.
 */
#include "tests/ble/ble_rig.h"

#include <gtest/gtest.h>

#include "applications/services/ble/service/ble.h"
#include "sim/host_link/sim_platform.h"
#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_central.h"
#include "sim/nwp/ble/ble_sim.h"
#include "sl_wifi.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/intercom/intercom_fixture.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_thread.h"

namespace bletest {

namespace {

// Guards the event list below. Both are file-wide because the sink that fills the list is
// installed before a Rig exists.
std::mutex events_mutex;
std::vector<json> collected;

constexpr uint32_t kCommandTimeoutMs = 5000;

}  // namespace

// The outer key is the service index, the inner one the characteristic index. Indexes may have
// gaps: service 4 gives values for 1 and 2 but none for 0.
std::map<size_t, std::map<size_t, std::vector<uint8_t>>> Rig::default_values() {
    return {
        {0, {{0, bytes("Zorbel test")}, {1, {0x80, 0x08}}}},
        {1, {{0, {0, 0, 0xFF, 0xFF}}}},
        {2, {{0, bytes("SN-1")}, {1, bytes("B2")}, {2, bytes("1.0")}}},
        {3, {{0, {87}}, {1, {1, 2, 3}}}},
        {4, {{1, bytes("ready")}, {2, {0, 0, 0, 0}}}},
        {5, {{0, bytes("-")}, {1, bytes("hello")}}},
    };
}

// Stops at the first step that fails and records the client's error as a test failure, so a caller
// only has to assert the result.
bool Rig::bring_up(const std::map<size_t, std::map<size_t, std::vector<uint8_t>>>& values) {
    std::string error;
    if(!client.init(kCommandTimeoutMs, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    for(size_t service = 0; service < hostlink::ble::kServiceCount; service++) {
        auto it = values.find(service);
        // A service missing from the map is still initialised, with no values, so a test may pass
        // just the services it cares about.
        std::map<size_t, std::vector<uint8_t>> v = it == values.end() ? std::map<size_t, std::vector<uint8_t>>{} : it->second;
        if(!client.init_service(service, v, kCommandTimeoutMs, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
    }
    uint8_t status = 0;
    if(!client.enable(15000, &status, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

void Rig::sleep_ms(uint32_t ms) { hostlink::sim_platform().sleep_ms(ms); }

uint64_t Rig::now_ms() { return hostlink::sim_platform().now_ms(); }

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep. With a start at 100 and a timeout of 2, it is tested at 100,
// 101 and 102 if each sleep takes exactly 1 ms, then the wait gives up.
bool Rig::wait_until(const std::function<bool()>& done, uint32_t timeout_ms) {
    hostlink::Platform& p = hostlink::sim_platform();
    uint64_t end = p.now_ms() + timeout_ms;
    for(;;) {
        if(done()) return true;
        if(p.now_ms() >= end) return false;
        p.sleep_ms(1);
    }
}

std::vector<hostlink::ble::StatusReport> Rig::statuses() {
    std::lock_guard<std::mutex> guard(mutex);
    return status_log;
}

std::vector<Write> Rig::writes() {
    std::lock_guard<std::mutex> guard(mutex);
    return write_log;
}

// The position counts from zero: with a value of 3, entries 0 to 2 are ignored. A matching report
// that is already in the log at or after that position ends the wait at once.
bool Rig::wait_status(uint8_t status, size_t from, uint32_t timeout_ms) {
    return wait_until(
        [&] {
            std::vector<hostlink::ble::StatusReport> all = statuses();
            for(size_t i = from; i < all.size(); i++)
                if(all[i].status == status) return true;
            return false;
        },
        timeout_ms);
}

std::vector<json> Rig::events() {
    std::lock_guard<std::mutex> guard(events_mutex);
    return collected;
}

// Returns a null json on timeout. Take the position with mark() before the action that causes the
// event, or an older event of the same type may match.
json Rig::wait_event(const std::string& central, const std::string& type, size_t from, uint32_t timeout_ms) {
    json found;
    wait_until(
        [&] {
            std::vector<json> all = events();
            for(size_t i = from; i < all.size(); i++)
                if(all[i].value("central", "") == central && all[i].value("type", "") == type) {
                    found = all[i];
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

// Searches from the first event of the run, so an operation that ended before this call is still
// found. The contains test must come before the lookup, since the events are const and reading a
// missing key of a const json object is undefined.
json Rig::wait_op(const std::string& central, uint32_t op, uint32_t timeout_ms) {
    json found;
    wait_until(
        [&] {
            for(const json& e : events())
                if(e.value("central", "") == central && e.contains("op") && e["op"] == op) {
                    found = e;
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

// A request refused at once gives an object with only "error", so a check of its "type" sees the
// default. Otherwise the result is the event that ends the operation, or null on timeout.
json Rig::connect(const std::string& central, const std::string& own_address, uint16_t mtu) {
    simble::central::ConnectOptions o;
    o.address = device_address();
    o.address_type = "public";
    o.own_address = own_address;
    o.mtu = mtu;
    simble::central::Reply reply = simble::central::connect(central, o);
    if(!reply.ok) return json{{"error", reply.error}};
    return wait_op(central, reply.op);
}

std::map<std::string, Rig::Handles> Rig::discover(const std::string& central) {
    std::map<std::string, Handles> out;
    json done = wait_op(central, simble::central::discover(central).op);
    if(!done.value("ok", false)) return out;
    for(const json& service : done["services"]) {
        for(const json& c : service["characteristics"]) {
            Handles h;
            h.value = c["handle"].get<uint16_t>();
            if(!c["descriptors"].empty()) h.cccd = c["descriptors"][0]["handle"].get<uint16_t>();
            // Keyed by UUID alone: if two services hold the same characteristic UUID, the one
            // listed later replaces the earlier.
            out[c["uuid"].get<std::string>()] = h;
        }
    }
    return out;
}

FwTestResult run(const std::function<void(Rig& rig)>& body, const RunOptions& options) {
    {
        // Events of an earlier run must go before the sink is set, so that positions in this run
        // start at 0.
        std::lock_guard<std::mutex> guard(events_mutex);
        collected.clear();
    }
    simble::central::set_event_sink([](const json& e) {
        std::lock_guard<std::mutex> guard(events_mutex);
        collected.push_back(e);
    });
    FwTestResult result = fw_test_run(
        [&] {
            ble_sim_power_on();
            // The network processor started as the Wi-Fi service starts it at boot, before the
            // record "wifi" exists.
            sl_wifi_device_configuration_t config{};
            config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
            if(sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) ADD_FAILURE() << "the NWP did not start";
            storage_test_firmware_up();
            intercom_test_start_service();
            if(options.start_ble) {
                VeskThread* thread = vesk_thread_alloc_service("BleSrv", 4096, ble_srv, nullptr);
                vesk_thread_start(thread);
            }
            auto host_side = intercom_test_host_task([&] {
                TestHost host = intercom_test_host();
                if(!host.link->connect()) {
                    ADD_FAILURE() << "the link did not come up";
                    return;
                }
                hostlink::BleClient* client_ptr = nullptr;
                // The client needs its callbacks when it is built, and the Rig needs the client,
                // so the callbacks capture this pointer by reference and drop what arrives until
                // the Rig exists.
                Rig* rig_ptr = nullptr;
                hostlink::BleClient::Events events;
                events.status = [&rig_ptr](const hostlink::ble::StatusReport& report) {
                    if(!rig_ptr) return;
                    std::lock_guard<std::mutex> guard(rig_ptr->mutex);
                    rig_ptr->status_log.push_back(report);
                };
                events.write = [&rig_ptr](size_t service, size_t characteristic, const std::vector<uint8_t>& value) {
                    if(!rig_ptr) return;
                    std::lock_guard<std::mutex> guard(rig_ptr->mutex);
                    rig_ptr->write_log.push_back({service, characteristic, value});
                };
                {
                    hostlink::BleClient client(*host.link, events);
                    client_ptr = &client;
                    Rig rig(*host.link, client);
                    rig_ptr = &rig;
                    std::string error;
                    // Without the client, the channel is opened with no handler and the body reads
                    // frames itself through receive_frame.
                    bool ready = options.open_client ? client.open(5000, &error)
                                                     : host.link->open_channel(hostlink::ChannelBle) &&
                                                           host.link->wait_device_ready(hostlink::ChannelBle, 5000);
                    // With the BLE service left out, a failed open is expected and the body runs
                    // anyway.
                    if(!options.start_ble || ready) {
                        body(rig);
                    } else {
                        ADD_FAILURE() << error;
                    }
                    // Callbacks that begin after this return without touching the Rig, which ends
                    // with this scope.
                    rig_ptr = nullptr;
                    (void)client_ptr;
                    // The link's reception thread calls the client until the link is gone.
                    client.stop();
                    host.link.reset();
                }
            });
            // The host side must finish before the radio loses power, as the body still uses both.
            host_side->join();
            ble_sim_power_off();
        },
        options.test);
    simble::central::set_event_sink(nullptr);
    return result;
}

std::string device_address() {
    simble::Address a;
    a.a = ble_sim_device_address();
    return a.text();
}

// The trailing line end makes a search match only a message that ends there, not a longer one that
// starts the same way.
std::string line(char level, const std::string& tag, const std::string& message) {
    return std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
}

// Overlapping matches count, since the search resumes one character further on: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Sends the bytes as given, so a test can also send what encode_frame would not produce. A partial
// send counts as failure.
bool send_bytes(hostlink::LinkPort& link, const std::vector<uint8_t>& bytes) {
    return link.send(hostlink::ChannelBle, bytes.data(), bytes.size(), 2000) == bytes.size();
}

bool send_frame(hostlink::LinkPort& link, const hostlink::ble::Frame& frame) {
    return send_bytes(link, hostlink::ble::encode_frame(frame));
}

// Both a timeout and an undecodable frame return false, but only the latter records a test
// failure, so a test may use this to check that nothing arrives.
bool receive_frame(hostlink::LinkPort& link, hostlink::ble::Frame* frame, uint32_t timeout_ms) {
    std::vector<uint8_t> payload;
    if(!link.receive(hostlink::ChannelBle, &payload, timeout_ms)) return false;
    std::string error;
    if(!hostlink::ble::decode_frame(payload.data(), payload.size(), frame, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

hostlink::ble::Frame system_request(hostlink::ble::SystemCommand command) {
    hostlink::ble::Frame frame;
    frame.command = uint8_t(command);
    frame.source = hostlink::ble::Source::System;
    frame.frame_type = hostlink::ble::FrameType::Request;
    return frame;
}

hostlink::ble::Frame service_frame(size_t service, hostlink::ble::ServiceCommand command,
                                   const std::vector<hostlink::ble::Item>& items) {
    hostlink::ble::Frame frame;
    frame.command = uint8_t(command);
    frame.service_index = uint16_t(service);
    frame.source = hostlink::ble::Source::Service;
    frame.frame_type = hostlink::ble::FrameType::Request;
    frame.data = hostlink::ble::encode_pack(items);
    return frame;
}

hostlink::ble::Item request_item(uint16_t index, const std::vector<uint8_t>& value, uint32_t seq) {
    hostlink::ble::Item item;
    item.index = index;
    item.frame_type = hostlink::ble::FrameType::Request;
    item.seq_num = seq;
    item.value = value;
    return item;
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string hex_of(const std::vector<uint8_t>& value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(uint8_t b : value) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace bletest
