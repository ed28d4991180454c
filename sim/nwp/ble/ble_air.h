// The simulated air between the network processor (the one peripheral) and the virtual
// centrals: advertising events heard by scanning and initiating centrals, and the link layer of
// a connection with its timing (connection events of the connection interval, packets of the
// negotiated data length on the chosen PHY, the interframe space) and its control procedures
// (feature exchange, data length, PHY and connection updates, encryption, termination).
//
// Everything runs under the world's lock (ble_world.h), in simulated time.
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "sim/nwp/ble/ble_address.h"
#include "sim/nwp/ble/ble_wire.h"
#include "sim/nwp/ble/ble_world.h"

namespace simble {

// LE feature bits the link layer acts on.
constexpr uint64_t kFeatureEncryption = 1u << 0;
constexpr uint64_t kFeatureDataLength = 1u << 5;
constexpr uint64_t kFeaturePrivacy = 1u << 6;
constexpr uint64_t kFeature2mPhy = 1u << 8;
constexpr uint64_t kFeatureExtendedAdvertising = 1u << 12;

// Bluetooth error codes used as disconnection reasons.
constexpr uint8_t kReasonConnectionTimeout = 0x08;
constexpr uint8_t kReasonRemoteUser = 0x13;
constexpr uint8_t kReasonLocalHost = 0x16;
constexpr uint8_t kReasonLlResponseTimeout = 0x22;
constexpr uint8_t kReasonKeyMissing = 0x06;
constexpr uint8_t kReasonMicFailure = 0x3D;
constexpr uint8_t kReasonFailedToEstablish = 0x3E;

constexpr uint8_t kPhy1m = 1;
constexpr uint8_t kPhy2m = 2;

struct LinkParams {
    uint16_t interval = 24;  // units of 1.25 ms
    uint16_t latency = 0;
    uint16_t timeout = 400;  // units of 10 ms
};

struct DataLength {
    uint16_t max_tx_octets = 27;
    uint16_t max_tx_time = 328;
    uint16_t max_rx_octets = 27;
    uint16_t max_rx_time = 328;
};

enum Side { SideCentral = 0, SidePeripheral = 1 };

// What a link reports to the host above it at one end.
class LinkEnd {
public:
    virtual ~LinkEnd() = default;
    virtual void link_l2cap(uint16_t cid, Bytes&& payload) = 0;
    virtual void link_disconnected(uint8_t reason) = 0;
    // A frame handed in with a non-zero tag has been sent.
    virtual void link_sent(uint64_t) {}
    virtual void link_features(uint64_t) {}
    virtual void link_data_length(const DataLength&) {}
    // `requested`: this end's host asked for the procedure.
    virtual void link_phy(uint8_t, uint8_t, bool) {}
    virtual void link_params(const LinkParams&) {}
    // Peripheral only: the central starts encryption; answer with Link::ltk_reply.
    virtual void link_ltk_request(const std::array<uint8_t, 8>&, uint16_t) {}
    virtual void link_encryption(bool, uint8_t) {}
};

class Link : public std::enable_shared_from_this<Link> {
public:
    Link(LinkEnd* central, LinkEnd* peripheral, const LinkParams& params, uint64_t central_features,
         uint64_t peripheral_features, uint64_t first_anchor);
    ~Link();

    // Host data (an L2CAP frame on channel `cid`).
    void send(Side from, uint16_t cid, Bytes&& payload, uint64_t tag = 0);
    void terminate(Side from, uint8_t reason);
    // Preferred PHYs as bit sets (1 LE 1M, 2 LE 2M).
    void request_phy(Side from, uint8_t tx, uint8_t rx);
    void request_data_length(Side from, uint16_t octets);
    // The central's host changes the connection parameters.
    void update_params(const LinkParams& params);
    // The central's host starts encryption (false while it is on or being started).
    bool start_encryption(const std::array<uint8_t, 16>& ltk, const std::array<uint8_t, 8>& rand, uint16_t ediv);
    // The peripheral's host answers the LTK request (false when none is pending).
    bool ltk_reply(bool positive, const std::array<uint8_t, 16>& ltk);
    // One end vanished (power-off, a central removed): the other learns after the supervision
    // time-out, which an unpowered air cannot wait for, so at once.
    void vanish(Side who);

    bool alive() const { return alive_; }
    bool encrypted() const { return encrypted_[SideCentral] && encrypted_[SidePeripheral]; }
    const LinkParams& params() const { return params_; }
    const DataLength& data_length(Side side) const { return length_[side]; }
    uint8_t tx_phy(Side side) const { return phy_[side]; }
    uint64_t features(Side side) const { return features_[side]; }
    bool waiting_for_ltk() const { return ltk_pending_; }

    // Microseconds a packet of `payload` octets takes on air.
    static uint32_t airtime_us(size_t payload, uint8_t phy, bool mic);

private:
    struct Item {
        bool control = false;
        uint8_t opcode = 0;
        Bytes data;  // control parameters, or the L2CAP frame (header included)
        uint64_t tag = 0;
        size_t sent = 0;
    };
    struct Delivery {
        Side to;
        Item item;
    };

    void queue_control(Side from, uint8_t opcode, Bytes params = {});
    void schedule();
    uint64_t next_anchor(uint64_t at) const;
    void run_event(uint64_t anchor);
    void deliver(std::vector<Delivery>& deliveries);
    void on_control(Side to, const Item& item);
    void on_data(Side to, Item& item);
    bool has_traffic(Side from) const;
    size_t next_fragment(Side from, bool consume, bool* completes, Item* completed);
    void end(uint8_t central_reason, uint8_t peripheral_reason);
    void decide_phy();
    void apply_phy(uint8_t c2p, uint8_t p2c);
    LinkEnd* end_of(Side side) const { return side == SideCentral ? central_ : peripheral_; }
    uint16_t max_octets(Side from) const;

    LinkEnd* central_;
    LinkEnd* peripheral_;
    LinkParams params_;
    uint64_t features_[2];
    uint64_t t0_;  // an anchor point of the current parameters
    std::deque<Item> control_[2];
    std::deque<Item> data_[2];
    bool alive_ = true;
    bool in_event_ = false;
    Timer event_timer_, instant_timer_, params_timer_, ltk_timer_;
    DataLength length_[2];        // as each end sees it (tx = its own sending)
    uint16_t suggested_[2] = {27, 27};
    uint8_t phy_[2] = {kPhy1m, kPhy1m};  // the PHY each side sends on
    uint8_t phy_pref_[2][2] = {{3, 3}, {3, 3}};  // [side][tx, rx]
    bool phy_requested_[2] = {false, false};
    bool encrypted_[2] = {false, false};  // the direction from each side is encrypted
    bool enc_in_progress_ = false;
    bool ltk_pending_ = false;
    std::array<uint8_t, 16> ltk_[2]{};
    LinkParams pending_params_;
};

// What the peripheral shows on air.
struct Advertisement {
    Address address;
    bool connectable = false;
    bool scannable = false;
    Bytes data;
    Bytes scan_response;
    int8_t tx_power = 0;
};

// The advertiser (the network processor).
class Advertiser {
public:
    virtual ~Advertiser() = default;
    virtual bool advertising() const = 0;
    // The interval between advertising events, in cycles.
    virtual uint64_t advertising_interval() const = 0;
    virtual Advertisement advertisement() = 0;
    virtual bool scan_request_allowed(const Address& scanner) = 0;
    // A central's connection request: whether it is accepted. On acceptance the advertiser
    // takes the link (its advertising has ended).
    virtual bool connect_request(const Address& initiator, const Advertisement& shown) = 0;
    virtual void connected(const std::shared_ptr<Link>& link, const Address& initiator, const Advertisement& shown) = 0;
    virtual uint64_t link_features() const = 0;
    virtual LinkEnd* link_end() = 0;
};

// A scanning or initiating central.
class Listener {
public:
    virtual ~Listener() = default;
    virtual bool listening() const = 0;
    // One advertising event heard (a listener that scans actively asks Air::scan_request_allowed
    // whether the advertiser answers its scan request with the scan response).
    virtual void heard(const Advertisement& adv) = 0;
};

class Air {
public:
    static Air& get();

    void set_advertiser(Advertiser* advertiser) { advertiser_ = advertiser; }
    void add_listener(Listener* listener);
    void remove_listener(Listener* listener);
    // The advertiser started or stopped, or a listener began or stopped listening.
    void changed();

    // An initiating central (from inside Listener::heard) sends its connection request to the
    // advertiser just heard. Returns the link, or null when the advertiser ignored the request.
    std::shared_ptr<Link> connect(LinkEnd* central, uint64_t central_features, const Address& initiator,
                                  const LinkParams& params);
    // Whether the current advertiser answers a scan request of `scanner`.
    bool scan_request_allowed(const Address& scanner);

private:
    void advertising_event();
    void reset();

    Advertiser* advertiser_ = nullptr;
    std::vector<Listener*> listeners_;
    Timer adv_timer_;
    Advertisement current_;
    bool in_event_ = false;
};

}  // namespace simble
