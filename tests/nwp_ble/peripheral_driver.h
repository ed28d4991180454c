// A small test driver standing where the firmware's BLE service will stand: it uses only the
// SDK's operations and callbacks (rsi_ble_*, rsi_bt_*). Callbacks (on the SDK's event thread)
// queue their records; pump() handles them on the test's task, as the firmware's worker does:
// it answers reads from its values, confirms writes, accepts one pairing, keeps the bond and
// turns on privacy for the bonded central.
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "rsi_ble_apis.h"

namespace testble {

class PeripheralDriver {
public:
    PeripheralDriver();
    ~PeripheralDriver();

    // Handles of the database it registers.
    uint16_t battery_level = 0, battery_cccd = 0;  // 0x180F / 0x2A19, read + notify
    uint16_t uart_rx = 0;                          // Nordic UART Rx, write
    uint16_t uart_tx = 0, uart_tx_cccd = 0;        // Nordic UART Tx, read + indicate
    uint16_t name_handle = 0;                      // 0x1800 / 0x2A00, kept by the NWP
    std::string name = "Zorbel";

    // Registers the callbacks and the database (returns false when the NWP refused something).
    bool setup();
    // Advertising as the firmware does it: open to everyone, or only to the bonded central.
    bool advertise();
    bool stop_advertising();
    void pump();

    // Knowledge gathered from the events.
    bool connected = false;
    std::array<uint8_t, 6> peer{};
    uint16_t mtu = 23;
    bool encrypted = false;
    bool paired = false;                 // an LTK is kept
    bool keys_saved = false;             // identity keys kept and privacy on
    rsi_bt_event_encryption_enabled_t ltk{};
    rsi_bt_event_le_security_keys_t keys{};
    std::map<uint16_t, std::vector<uint8_t>> values;
    std::vector<std::string> log;        // one line per handled event
    std::vector<std::vector<uint8_t>> writes;  // values the central wrote (uart_rx)
    uint16_t cccd_written = 0;
    int indications_confirmed = 0;
    int more_data = 0;
    int disconnects = 0;
    uint16_t last_disconnect_reason = 0;
    uint8_t tx_phy = 1, rx_phy = 1;
    uint16_t tx_octets = 27;
    uint64_t features = 0;
    bool hold_writes = false;            // do not confirm value writes until release_write()
    int pending_write = 0;
    bool refuse_pairing = false;

    void release_write();
    // Sends a value to the central, as the firmware's transport does (one chunk).
    int32_t notify(uint16_t handle, const std::vector<uint8_t>& value);
    int32_t indicate(uint16_t handle, const std::vector<uint8_t>& value);
    // Forgets the bond (privacy off, list cleared).
    void forget();

    // The callbacks queue their records here.
    struct Event {
        int kind;
        std::vector<uint8_t> record;
        uint16_t value;
    };
    void push(int kind, const void* record, size_t size, uint16_t value);

private:
    bool enable_privacy();
    std::mutex mutex_;
    std::deque<Event> queue_;
};

}  // namespace testble
