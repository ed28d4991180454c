// What the BLE service's tests share: the firmware pieces BLE runs on (the host link, the NVM
// store, the network processor's BLE side on the simulated air) started as the device starts
// them, the BLE service in its thread, the host's BleClient on the other end of the link, and
// the virtual centrals of the air with their events, all in one run of simulated time.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/link/ble_client.h"
#include "tests/support/fw_test.h"

namespace bletest {

using json = nlohmann::json;

struct Write {
    size_t service;
    size_t characteristic;
    std::vector<uint8_t> value;
};

class Rig {
public:
    Rig(hostlink::LinkPort& link, hostlink::BleClient& client) : link(link), client(client) {}

    hostlink::LinkPort& link;
    hostlink::BleClient& client;

    // Init, the six services with `values` (by service, then characteristic), Enable.
    bool bring_up(const std::map<size_t, std::map<size_t, std::vector<uint8_t>>>& values = default_values());
    static std::map<size_t, std::map<size_t, std::vector<uint8_t>>> default_values();

    void sleep_ms(uint32_t ms);
    uint64_t now_ms();
    bool wait_until(const std::function<bool()>& done, uint32_t timeout_ms = 5000);

    // What the host saw.
    std::vector<hostlink::ble::StatusReport> statuses();
    std::vector<Write> writes();
    // Waits for a status report of `status` after the `from`-th one.
    bool wait_status(uint8_t status, size_t from = 0, uint32_t timeout_ms = 10000);

    // The centrals' events so far; waits for one of `central` and `type` after position `from`.
    std::vector<json> events();
    size_t mark() { return events().size(); }
    json wait_event(const std::string& central, const std::string& type, size_t from = 0, uint32_t timeout_ms = 10000);
    // The event that ends operation `op` of `central`.
    json wait_op(const std::string& central, uint32_t op, uint32_t timeout_ms = 10000);

    // The central's side in one step: connect to the device (public address), wait for it.
    json connect(const std::string& central, const std::string& own_address = "public", uint16_t mtu = 0);
    // Handles of the discovered database by characteristic UUID: value and first descriptor.
    struct Handles {
        uint16_t value = 0;
        uint16_t cccd = 0;
    };
    std::map<std::string, Handles> discover(const std::string& central);

    // Fed by the fixture.
    std::mutex mutex;
    std::vector<hostlink::ble::StatusReport> status_log;
    std::vector<Write> write_log;
};

struct RunOptions {
    bool start_ble = true;    // the BLE service's thread
    bool open_client = true;  // the client takes the Ble channel; else the body opens it itself
    FwTestOptions test;
};

// One power cycle of the device: the firmware and the air powered, `body` run on the host side
// with a connected link and the Ble channel open. The centrals, and the object store of a
// StorageFlashes that the caller keeps, live on across runs.
FwTestResult run(const std::function<void(Rig& rig)>& body, const RunOptions& options = {});

// The device's BLE address as text.
std::string device_address();
// One log line as the firmware prints it: "[W][Tag] \x1b[0mtext\r\n".
std::string line(char level, const std::string& tag, const std::string& message);
size_t count(const std::string& text, const std::string& what);

// Raw frames on a channel opened without handler (RunOptions::open_client false).
bool send_frame(hostlink::LinkPort& link, const hostlink::ble::Frame& frame);
bool send_bytes(hostlink::LinkPort& link, const std::vector<uint8_t>& bytes);
// The next frame of the Ble channel; false after `timeout_ms`.
bool receive_frame(hostlink::LinkPort& link, hostlink::ble::Frame* frame, uint32_t timeout_ms = 2000);
hostlink::ble::Frame system_request(hostlink::ble::SystemCommand command);
hostlink::ble::Frame service_frame(size_t service, hostlink::ble::ServiceCommand command,
                                   const std::vector<hostlink::ble::Item>& items);
hostlink::ble::Item request_item(uint16_t index, const std::vector<uint8_t>& value, uint32_t seq = 0);
std::vector<uint8_t> bytes(const std::string& text);
std::string hex_of(const std::vector<uint8_t>& value);

}  // namespace bletest
