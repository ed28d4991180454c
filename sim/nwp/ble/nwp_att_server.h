// The network processor's ATT server: answers the central's requests from the GATT database,
// passes reads and writes of application-kept attributes to the application as events and sends
// its answers, and carries notifications and indications. One instance per connection.
#pragma once

#include <stdint.h>

#include <functional>

#include "sim/nwp/ble/ble_wire.h"
#include "sim/nwp/ble/nwp_gatt_db.h"

namespace simble::nwp {

class AttServer {
public:
    struct Hooks {
        std::function<void(Bytes&& pdu)> send;
        // A read of an application-kept attribute: type 0 read, 1 read from `offset`.
        std::function<void(uint16_t handle, uint8_t type, uint16_t offset)> read_event;
        // A write of an application-kept attribute (pkt_type of the write event).
        std::function<void(uint8_t pkt_type, uint16_t handle, const Bytes& value)> write_event;
        std::function<void(uint16_t handle, uint16_t offset, const Bytes& value)> prepare_write_event;
        std::function<void(uint8_t flags)> execute_write_event;
        std::function<void(uint16_t mtu)> mtu_event;
        // The pending indication ended: 0 confirmed, else an RSI status.
        std::function<void(uint16_t status)> indication_done;
        // The indication's transaction timer (30 s): started when one goes out, stopped at its end.
        std::function<void(bool run)> indication_timer;
    };

    AttServer(GattDb& db, uint16_t local_mtu, Hooks hooks);

    void on_pdu(const Bytes& pdu);

    // The application's answers (RSI statuses).
    int32_t read_response(uint8_t type, uint16_t handle, uint16_t offset, const uint8_t* data, size_t size);
    int32_t write_response();
    int32_t notify(uint16_t handle, const uint8_t* data, size_t size);
    int32_t indicate(uint16_t handle, const uint8_t* data, size_t size);
    // The indication's 30 s are over without a confirmation.
    void indication_timeout();

    uint16_t mtu() const { return mtu_; }
    bool write_pending() const { return pending_.opcode == att::WriteReq; }
    bool indication_pending() const { return indication_handle_ != 0; }

private:
    struct Pending {
        uint8_t opcode = 0;  // 0: nothing waits for the application
        uint16_t handle = 0;
        uint16_t offset = 0;
    };

    void error(uint8_t request, uint16_t handle, uint8_t code);
    void exchange_mtu(const Bytes& pdu);
    void find_information(const Bytes& pdu);
    void find_by_type_value(const Bytes& pdu);
    void read_by_type(const Bytes& pdu);
    void read(const Bytes& pdu, bool blob);
    void read_by_group_type(const Bytes& pdu);
    void write(const Bytes& pdu, bool command);
    void prepare_write(const Bytes& pdu);
    void execute_write(const Bytes& pdu);
    bool range(const Bytes& pdu, uint8_t opcode, uint16_t* start, uint16_t* end);
    bool app_reads(const Attribute& a) const;
    bool app_writes(const Attribute& a) const;

    GattDb& db_;
    uint16_t local_mtu_;
    uint16_t mtu_ = kAttDefaultMtu;
    Hooks hooks_;
    Pending pending_;
    uint16_t indication_handle_ = 0;
};

}  // namespace simble::nwp
