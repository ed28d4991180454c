// The network processor's BLE host: the peripheral's controller state (addresses, advertising
// set, accept list, resolving list), its GATT database, and the one connection with its ATT
// server and Security Manager. The SDK's operations (nwp_api.cpp) act on it; its events reach
// the application's callbacks through the SDK's event thread. Everything under the world's lock.
#pragma once

#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "rsi_ble_apis.h"
#include "sim/nwp/ble/ble_air.h"
#include "sim/nwp/ble/nwp_att_server.h"
#include "sim/nwp/ble/nwp_gatt_db.h"
#include "sim/nwp/ble/nwp_smp.h"

namespace simble::nwp {

constexpr size_t kAcceptListSize = 8;
constexpr size_t kResolvingListSize = 8;
constexpr uint8_t kMaxNotifyBuffers = 10;
constexpr uint8_t kDefaultNotifyBuffers = 2;

struct Callbacks {
    rsi_ble_on_adv_report_event_t adv_report = nullptr;
    rsi_ble_on_connect_t connect = nullptr;
    rsi_ble_on_disconnect_t disconnect = nullptr;
    rsi_ble_on_le_ping_payload_timeout_t ping_timeout = nullptr;
    rsi_ble_on_phy_update_complete_t phy_update = nullptr;
    rsi_ble_on_data_length_update_t data_length = nullptr;
    rsi_ble_on_enhance_connect_t enhance_connect = nullptr;
    rsi_ble_on_directed_adv_report_event_t directed_adv_report = nullptr;
    rsi_ble_on_conn_update_complete_t conn_update = nullptr;
    rsi_ble_on_remote_conn_params_request_t remote_conn_params = nullptr;
    rsi_ble_on_remote_features_t remote_features = nullptr;
    rsi_ble_on_le_more_data_req_t more_data = nullptr;
    rsi_ble_on_gatt_write_event_t write = nullptr;
    rsi_ble_on_gatt_prepare_write_event_t prepare_write = nullptr;
    rsi_ble_on_execute_write_event_t execute_write = nullptr;
    rsi_ble_on_read_req_event_t read_request = nullptr;
    rsi_ble_on_mtu_event_t mtu = nullptr;
    rsi_ble_on_event_indication_confirmation_t indication_confirmation = nullptr;
    rsi_ble_on_smp_response_t smp_response = nullptr;
    rsi_ble_on_smp_failed_t smp_failed = nullptr;
    rsi_ble_on_encrypt_started_t encrypt_started = nullptr;
    rsi_ble_on_le_ltk_req_event_t ltk_request = nullptr;
    rsi_ble_on_le_security_keys_t security_keys = nullptr;
};

struct ResolvingEntry {
    Address identity;
    std::array<uint8_t, 16> peer_irk{};   // least significant first
    std::array<uint8_t, 16> local_irk{};
    uint8_t privacy_mode = 0;  // 0 network, 1 device
    bool rpa_valid = false;
    Address local_rpa;
    uint64_t rpa_made = 0;
};

struct AdvSettings {
    bool configured = false;
    rsi_ble_ae_adv_params_t params{};
    Bytes data;
    Bytes scan_response;
    bool enabled = false;
};

class Host : public Advertiser, public LinkEnd {
public:
    static Host& get();

    // Set by the simulation (before power-on): the NWP's BLE device address.
    Address public_address;

    Callbacks callbacks;
    GattDb db;
    bool random_set = false;
    Address random_address;
    AdvSettings adv;
    rsi_ble_ae_set_scan_params_t scan_params{};
    std::vector<Address> accept_list;
    std::vector<ResolvingEntry> resolving;
    bool resolution_enabled = false;
    uint16_t rpa_timeout_s = 900;
    std::array<uint8_t, 16> local_irk{};

    struct Connection {
        std::shared_ptr<Link> link;
        Address air_address;   // what the central uses on air
        Address reported;      // dev_addr of the events: its identity when resolved
        Address own_address;   // what this device showed when the central connected
        std::unique_ptr<AttServer> att;
        std::unique_ptr<SmpResponder> smp;
        Timer indication_timer, smp_timer;
        uint8_t buffers = kDefaultNotifyBuffers;
        uint8_t buffers_used = 0;
        bool buffers_exhausted = false;  // a notification was refused for want of a buffer
        uint64_t next_tag = 0;           // the tag of the PDU being sent (notifications)
        bool ltk_request_pending = false;
        std::array<uint8_t, 8> ltk_rand{};
        uint16_t ltk_ediv = 0;
        std::array<uint8_t, 16> enc_ltk{};  // the key the link is (being) encrypted with
        bool enc_sc = false;
        bool enc_pairing_key = false;
    };
    std::unique_ptr<Connection> conn;

    // The connected central named by an address an operation passes (its reported or its
    // on-air address).
    Connection* connection_of(const uint8_t* address);
    void start_advertising_changed();
    void reset();

    // Advertiser
    bool advertising() const override { return adv.enabled; }
    uint64_t advertising_interval() const override;
    Advertisement advertisement() override;
    bool scan_request_allowed(const Address& scanner) override;
    bool connect_request(const Address& initiator, const Advertisement& shown) override;
    void connected(const std::shared_ptr<Link>& link, const Address& initiator, const Advertisement& shown) override;
    uint64_t link_features() const override;
    LinkEnd* link_end() override { return this; }

    // LinkEnd
    void link_l2cap(uint16_t cid, Bytes&& payload) override;
    void link_disconnected(uint8_t reason) override;
    void link_sent(uint64_t tag) override;
    void link_features(uint64_t features) override;
    void link_data_length(const DataLength& length) override;
    void link_phy(uint8_t tx, uint8_t rx, bool requested) override;
    void link_params(const LinkParams& params) override;
    void link_ltk_request(const std::array<uint8_t, 8>& rand, uint16_t ediv) override;
    void link_encryption(bool on, uint8_t status) override;

private:
    Host();
    struct Identity {
        Address identity;
        bool resolved = false;
        bool refused = false;  // network privacy: a known peer that shows its identity address
    };
    Identity resolve(const Address& address) const;
    bool in_accept_list(const Address& identity) const;
    Address own_advertising_address();
    void make_att(Connection& c);
    void make_smp(Connection& c);
};

}  // namespace simble::nwp
