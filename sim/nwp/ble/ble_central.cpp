/*
 * Simulates BLE centrals that are known by name and driven by requests, so that a virtual phone
 * can scan for, connect to, pair with and use the simulated device. Each public function takes the
 * world's lock, finds or makes the named central and lets it do the work. A request that needs
 * time replies with an operation number, and its result comes later as an event carrying that
 * number. The air calls back with advertisements, the link with packets and changes, and the ATT
 * and SMP clients through hooks; these callbacks turn into JSON events for one shared sink. A
 * connection's link and its two protocol clients are made together when it opens and given up
 * together when it ends.
 */
#include "sim/nwp/ble/ble_central.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>

#include "sim/nwp/ble/ble_air.h"
#include "sim/nwp/ble/ble_world.h"
#include "sim/nwp/ble/central_att_client.h"
#include "sim/nwp/ble/central_smp.h"

namespace simble::central {

namespace {

using json = nlohmann::json;

// What a new central's link layer offers. Configure can switch the 2M PHY and data length bits per
// central; encryption and privacy stay on.
constexpr uint64_t kCentralFeatures = kFeatureEncryption | kFeatureDataLength | kFeaturePrivacy | kFeature2mPhy;

std::function<void(const json&)> event_sink;  // under the world's lock

// Reverses a 16-byte key: irk_ and the bonds keep it least significant byte first, while make_rpa
// and rpa_resolves are given it most significant byte first.
crypto::Block msb(const std::array<uint8_t, 16>& le) {
    crypto::Block b{};
    for(size_t i = 0; i < 16; i++) b[i] = le[15 - i];
    return b;
}

const char* type_name(uint8_t type) { return type == AddressTypePublic ? "public" : "random"; }

// Takes a PHY's number, not the request bits of parse_phy: 3 means coded here, but "1M or 2M"
// there. Any value not listed reads as 1m.
const char* phy_name(uint8_t phy) { return phy == kPhy2m ? "2m" : phy == 3 ? "coded" : "1m"; }

// Serves both disconnect reasons and encryption failures. A code without a case is printed in
// decimal, so 0x10 would read "error 16".
std::string reason_text(uint8_t reason) {
    switch(reason) {
    case 0x05: return "Authentication Failure";
    case kReasonKeyMissing: return "PIN or Key Missing";
    case kReasonConnectionTimeout: return "Connection Timeout";
    case kReasonRemoteUser: return "Remote User Terminated Connection";
    case kReasonLocalHost: return "Connection Terminated By Local Host";
    case kReasonLlResponseTimeout: return "LL Response Timeout";
    case kReasonMicFailure: return "Connection Terminated due to MIC Failure";
    case kReasonFailedToEstablish: return "Connection Failed to be Established";
    default: return "error " + std::to_string(reason);
    }
}

std::string smp_reason_text(uint8_t reason) {
    // The reason code is the index, so the order must not change: 4 gives "Confirm Value Failed".
    // There are 13 names, hence 12 is the last code with a name and 13 falls back to "reason 13".
    static const char* const names[] = {"time-out",
                                        "Passkey Entry Failed",
                                        "OOB Not Available",
                                        "Authentication Requirements",
                                        "Confirm Value Failed",
                                        "Pairing Not Supported",
                                        "Encryption Key Size",
                                        "Command Not Supported",
                                        "Unspecified Reason",
                                        "Repeated Attempts",
                                        "Invalid Parameters",
                                        "DHKey Check Failed",
                                        "Numeric Comparison Failed"};
    return reason < sizeof(names) / sizeof(names[0]) ? names[reason] : "reason " + std::to_string(reason);
}

// Printable text of a value, or null when it is not.
json value_text(const Bytes& v) {
    std::string s;
    for(uint8_t b : v) {
        if(b == 0 && &b == &v.back()) break;
        if(b < 0x20 || b > 0x7E) return nullptr;
        s += char(b);
    }
    return s;
}

json uuid_json(const Uuid& u) { return u.text(); }

// What is kept of a peer after a bonded pairing. The irk means something only when has_irk is set;
// both keys are stored as the pairing result delivers them.
struct Bond {
    Address identity;
    bool has_irk = false;
    std::array<uint8_t, 16> irk{};
    std::array<uint8_t, 16> ltk{};
};

Reply fail(const std::string& error) {
    Reply r;
    r.error = error;
    return r;
}

// Success. An op of 0 means the request is finished with this reply; another value announces an
// event with the same "op" that brings the result.
Reply done(uint32_t op = 0) {
    Reply r;
    r.ok = true;
    r.op = op;
    return r;
}

// One virtual phone. It listens to the air as a Listener and is the central's end of a link as a
// LinkEnd. Its methods expect the caller to hold the world's lock, and its members are not guarded
// in any other way.
class Central : public Listener, public LinkEnd {
public:
    explicit Central(const std::string& name) : name_(name) {
        // A public address of its own, from its name, and fresh random keys.
        uint32_t h = 2166136261u;
        // FNV-1a over the name: the same name gets the same public address in each run, which
        // keeps tests repeatable. Only the low 24 bits of the hash are used, so two names can in
        // principle share an address.
        for(char c : name) h = (h ^ uint8_t(c)) * 16777619u;
        public_.type = AddressTypePublic;
        public_.a = {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 0xDC, 0x1B, 0x00};
        // Unlike the public address, the static address and the IRK are made anew for each
        // central, so a central created again under the same name is a different device to a peer
        // that bonded with it.
        static_ = make_static_address();
        crypto::random_bytes(irk_.data(), irk_.size());
        // From here on the air holds a pointer to this object, so leave() must run before it is
        // destroyed.
        Air::get().add_listener(this);
    }
    ~Central() override = default;

    // Leaves the air (under the world's lock, before the central goes).
    void leave() {
        if(link_) link_->vanish(SideCentral);
        scanning_ = initiating_ = false;
        Air::get().remove_listener(this);
    }

    // ---- queries

    json describe() const {
        // The state names the strongest condition only: a central that scans while it is connected
        // reads "connected", and one that scans while it connects reads "connecting".
        json j = {{"central", name_},
                  {"public_address", public_.text()},
                  {"static_address", static_.text()},
                  {"state", link_ ? "connected" : initiating_ ? "connecting" : scanning_ ? "scanning" : "idle"},
                  {"io_capability", io_name(io_)},
                  {"auto_confirm", auto_confirm_},
                  {"auto_encrypt", auto_encrypt_},
                  {"auto_pair", auto_pair_},
                  {"le_2m", (features_ & kFeature2mPhy) != 0},
                  {"data_length", (features_ & kFeatureDataLength) != 0}};
        json bonds = json::array();
        for(const Bond& b : bonds_)
            bonds.push_back({{"identity", b.identity.text()}, {"identity_type", type_name(b.identity.type)}, {"irk", b.has_irk}});
        j["bonds"] = bonds;
        if(link_) {
            // The link keeps the transmit PHY of each side, so the central's receive PHY is the
            // peripheral's transmit PHY. The interval is held in units of 1.25 ms: 24 is shown as
            // 30 ms.
            j["connection"] = {{"address", peer_air_.text()},
                               {"address_type", type_name(peer_air_.type)},
                               {"identity", peer_identity_.text()},
                               {"own_address", own_.text()},
                               {"encrypted", link_->encrypted()},
                               {"mtu", att_ ? att_->mtu() : kAttDefaultMtu},
                               {"tx_phy", phy_name(link_->tx_phy(SideCentral))},
                               {"rx_phy", phy_name(link_->tx_phy(SidePeripheral))},
                               {"interval_ms", link_->params().interval * 1.25},
                               {"tx_octets", link_->data_length(SideCentral).max_tx_octets},
                               {"rx_octets", link_->data_length(SideCentral).max_rx_octets}};
        }
        return j;
    }

    // The index is the io_capability value handed to the Security Manager. Configure searches the
    // same table to turn a name back into its number, so both directions stay in step.
    static const char* io_name(uint8_t io) {
        static const char* const names[] = {"display_only", "display_yes_no", "keyboard_only", "no_input_no_output",
                                            "keyboard_display"};
        return io < 5 ? names[io] : "?";
    }

    // Settings take effect one by one as they are read, so those before a refused key stay
    // applied. On success the reply carries the whole new description.
    Reply configure(const json& s) {
        for(auto it = s.begin(); it != s.end(); ++it) {
            const std::string& k = it.key();
            const json& v = it.value();
            if(k == "io_capability") {
                if(!v.is_string()) return fail("\"io_capability\" must be a string");
                int found = -1;
                for(int i = 0; i < 5; i++)
                    if(v.get<std::string>() == io_name(uint8_t(i))) found = i;
                if(found < 0) return fail("unknown io_capability (display_only, display_yes_no, keyboard_only, no_input_no_output, keyboard_display)");
                io_ = uint8_t(found);
            } else if(k == "auto_confirm" || k == "auto_encrypt" || k == "auto_pair" || k == "le_2m" || k == "data_length") {
                if(!v.is_boolean()) return fail("\"" + k + "\" must be true or false");
                bool b = v.get<bool>();
                // The features are given to the air when the link is made, so changing them later
                // would leave features_ and the link in disagreement.
                if((k == "le_2m" || k == "data_length") && (link_ || initiating_))
                    return fail("the central's link layer cannot change while it connects or is connected");
                if(k == "auto_confirm") auto_confirm_ = b;
                if(k == "auto_encrypt") auto_encrypt_ = b;
                if(k == "auto_pair") auto_pair_ = b;
                // The bit stays 0 for the three auto_ settings, and features_ is then left alone.
                uint64_t bit = k == "le_2m" ? kFeature2mPhy : k == "data_length" ? kFeatureDataLength : 0;
                if(bit) features_ = b ? (features_ | bit) : (features_ & ~bit);
            } else if(k == "public_address") {
                std::array<uint8_t, 6> a;
                if(!v.is_string() || !parse_address(v.get<std::string>(), &a)) return fail("\"public_address\" must look like 00:1B:DC:00:00:01");
                if(link_ || initiating_) return fail("the address cannot change while the central connects or is connected");
                public_.a = a;
            } else {
                return fail("unknown setting \"" + k + "\"");
            }
        }
        Reply r = done();
        r.data = describe();
        return r;
    }

    // ---- scanning and connecting

    Reply scan(bool active, uint32_t duration_ms, bool duplicates) {
        if(!World::get().powered) return fail("the co-processor is off: the air has no clock");
        // A scan asked for while one runs takes over with the new settings, and clearing seen_
        // makes devices already reported show up again.
        scanning_ = true;
        scan_active_ = active;
        scan_duplicates_ = duplicates;
        seen_.clear();
        scan_timer_.start_ms(duration_ms, [this] { stop_scan("duration"); });
        Air::get().changed();
        return done();
    }

    Reply scan_stop() {
        if(!scanning_) return fail("not scanning");
        stop_scan("stopped");
        return done();
    }

    Reply connect(const ConnectOptions& o) {
        if(!World::get().powered) return fail("the co-processor is off: the air has no clock");
        if(link_) return fail("connected already");
        if(initiating_) return fail("connecting already");
        std::array<uint8_t, 6> a;
        if(!parse_address(o.address, &a)) return fail("\"address\" must look like D4:17:9E:00:00:01");
        if(o.address_type != "public" && o.address_type != "random") return fail("\"address_type\" must be public or random");
        // The limits are 6 to 3200 units of 1.25 ms. The conversion below rounds to the nearest
        // unit: 30 ms gives 24.5, cut to 24.
        if(o.interval_ms < 7.5 || o.interval_ms > 4000) return fail("\"interval_ms\" must be from 7.5 to 4000");
        if(o.latency > 499) return fail("\"latency\" must be from 0 to 499");
        LinkParams p;
        p.interval = uint16_t(o.interval_ms / 1.25 + 0.5);
        p.latency = o.latency;
        p.timeout = uint16_t(o.supervision_ms / 10);
        // The supervision timeout must outlast two intervals with the latency counted in, or one
        // missed event could end the link. With 100 ms (80 units) and latency 4 the bound is 5 *
        // 80 * 1.25 * 2 = 1000 ms. The timeout is cut to steps of 10 ms before it is compared, so
        // 1000 and 1009 are refused and 1010 passes.
        if(o.supervision_ms < 100 || o.supervision_ms > 32000 || uint32_t(p.timeout) * 10 <= uint32_t((1 + p.latency) * p.interval * 1.25 * 2))
            return fail("\"supervision_ms\" must be from 100 to 32000 and more than twice (1 + latency) intervals");
        if(o.own_address == "public") {
            own_ = public_;
        } else if(o.own_address == "static") {
            own_ = static_;
        } else if(o.own_address == "rpa") {
            // A private address made from irk_ for this connection; a peer that received the IRK
            // in an earlier pairing can resolve it to public_.
            own_ = make_rpa(msb(irk_));
        } else {
            return fail("\"own_address\" must be public, static or rpa");
        }
        // The checks are all behind us, so a refused request leaves the target, the parameters and
        // the operation number as they were.
        target_.type = o.address_type == "public" ? AddressTypePublic : AddressTypeRandom;
        target_.a = a;
        params_ = p;
        options_ = o;
        initiating_ = true;
        // Counting up before use makes the first operation 1, which keeps 0 free for "no
        // operation".
        connect_op_ = ++next_op_;
        // Ends the attempt if no matching connectable advertisement was heard in time. Heard,
        // disconnect and power_off cancel this timer when they end the attempt first, so that it
        // does not report a second result.
        connect_timer_.start_ms(o.timeout_ms, [this] {
            initiating_ = false;
            emit({{"type", "connect_failed"}, {"op", connect_op_}, {"error", "the device was not found in time"}});
            Air::get().changed();
        });
        Air::get().changed();
        return done(connect_op_);
    }

    Reply disconnect() {
        // An attempt still under way is cancelled at once, and the connect request's own operation
        // gets the failure event. An open link is only asked to end here; its event comes from
        // link_disconnected.
        if(initiating_) {
            initiating_ = false;
            connect_timer_.cancel();
            emit({{"type", "connect_failed"}, {"op", connect_op_}, {"error", "cancelled"}});
            Air::get().changed();
            return done();
        }
        if(!link_) return fail("not connected");
        link_->terminate(SideCentral, kReasonRemoteUser);
        return done();
    }

    // Read by the air to know whether this central wants advertisements. Scan and connect call
    // Air::changed() after they set the flags behind it.
    bool listening() const override { return scanning_ || initiating_; }

    void heard(const Advertisement& adv) override {
        // Scanning and connecting can run together, so the advertisement that starts the
        // connection is reported first like any other.
        if(scanning_) report(adv);
        if(!initiating_ || !adv.connectable || !matches(adv.address)) return;
        // The search is over whatever the advertiser answers, so the flag and the timer are
        // cleared before the air is asked for a link.
        initiating_ = false;
        connect_timer_.cancel();
        std::shared_ptr<Link> link = Air::get().connect(this, features_, own_, params_);
        if(!link) {
            // The advertiser ignored the request: nothing answers in the first six events.
            uint64_t wait = uint64_t(params_.interval) * 1250 * kCyclesPerUs * 6;
            // The failure is reported only after the time in which a real central would have
            // noticed it. With an interval of 24 units the wait is 24 * 1250 us * 6 = 180 ms,
            // expressed in the world's clock cycles.
            fail_timer_.start_at(World::get().now + wait, [this] {
                emit({{"type", "connect_failed"},
                      {"op", connect_op_},
                      {"reason", kReasonFailedToEstablish},
                      {"error", reason_text(kReasonFailedToEstablish)}});
            });
            return;
        }
        open(link, adv.address);
    }

    // ---- the connection

    void link_l2cap(uint16_t cid, Bytes&& payload) override {
        // Packets go to the client of their channel. Those on other channels, or for a client that
        // is gone, are dropped.
        if(cid == kCidAtt && att_)
            att_->on_pdu(payload);
        else if(cid == kCidSmp && smp_)
            smp_->on_pdu(payload);
    }

    void link_disconnected(uint8_t reason) override {
        // Operations still waiting end with the connection.
        if(att_) att_->close("disconnected");
        // The clients and the link are handed to the world instead of being destroyed in this
        // callback. Releasing them also leaves att_, smp_ and link_ empty together, and the other
        // methods rely on this: testing one of the three is their test for "connected".
        World::get().retire(std::shared_ptr<AttClient>(att_.release()));
        World::get().retire(std::shared_ptr<SmpInitiator>(smp_.release()));
        World::get().retire(link_);
        link_.reset();
        att_timer_.cancel();
        smp_timer_.cancel();
        emit({{"type", "disconnected"}, {"reason", reason}, {"reason_text", reason_text(reason)}});
    }

    void link_data_length(const DataLength& l) override {
        emit({{"type", "data_length"},
              {"tx_octets", l.max_tx_octets},
              {"rx_octets", l.max_rx_octets},
              {"tx_time_us", l.max_tx_time},
              {"rx_time_us", l.max_rx_time}});
    }

    void link_phy(uint8_t tx, uint8_t rx, bool requested) override {
        json e = {{"type", "phy"}, {"tx", phy_name(tx)}, {"rx", phy_name(rx)}};
        // Only a change the central asked for carries the operation of set_phy; one the peer
        // started is reported without it, and the number stays waiting.
        if(requested && phy_op_) e["op"] = phy_op_;
        if(requested) phy_op_ = 0;
        emit(e);
    }

    void link_params(const LinkParams& p) override {
        json e = {{"type", "connection_parameters"},
                  {"interval_ms", p.interval * 1.25},
                  {"latency", p.latency},
                  {"supervision_ms", p.timeout * 10}};
        if(params_op_) e["op"] = params_op_;
        // Cleared so that a later change of the parameters does not carry an operation that has
        // already been answered.
        params_op_ = 0;
        emit(e);
    }

    void link_encryption(bool on, uint8_t status) override {
        json e;
        if(on) {
            // with_bond tells a stored key from one a pairing has just made; whoever started the
            // encryption set the flag.
            e = {{"type", "encrypted"}, {"with_bond", with_bond_}};
        } else {
            e = {{"type", "encryption_failed"}, {"reason", status}, {"reason_text", reason_text(status)}};
            // The peer would not take the stored key. Remembering this for the rest of the link
            // makes the next security request lead to a new pairing, not to the same key again.
            if(with_bond_) bond_refused_ = true;
        }
        if(encrypt_op_) e["op"] = encrypt_op_;
        encrypt_op_ = 0;
        emit(e);
        // The Security Manager is told after the event was emitted, so what it emits in turn, such
        // as "paired", comes after "encrypted".
        if(smp_) smp_->encryption_changed(on);
    }

    Reply exchange_mtu(uint16_t mtu) {
        if(!att_) return fail("not connected");
        if(mtu < kAttDefaultMtu || mtu > kAttMaxMtu) return fail("\"mtu\" must be from 23 to 517");
        uint32_t op = ++next_op_;
        // The callback holds its own copy of the operation number, because other requests may
        // raise next_op_ before the answer arrives.
        att_->exchange_mtu(mtu, [this, op](const AttResult& r) {
            json e = {{"type", "mtu"}, {"op", op}, {"ok", r.ok}};
            if(r.ok) e["mtu"] = r.mtu; else e["error"] = r.error;
            emit(e);
        });
        return done(op);
    }

    Reply set_phy(uint8_t tx, uint8_t rx) {
        if(!link_) return fail("not connected");
        phy_op_ = ++next_op_;
        link_->request_phy(SideCentral, tx, rx);
        return done(phy_op_);
    }

    Reply update(double interval_ms, uint16_t latency, uint32_t supervision_ms) {
        if(!link_) return fail("not connected");
        if(interval_ms < 7.5 || interval_ms > 4000 || latency > 499 || supervision_ms < 100 || supervision_ms > 32000)
            return fail("interval_ms 7.5 to 4000, latency 0 to 499, supervision_ms 100 to 32000");
        LinkParams p;
        p.interval = uint16_t(interval_ms / 1.25 + 0.5);
        p.latency = latency;
        p.timeout = uint16_t(supervision_ms / 10);
        if(uint32_t(p.timeout) * 10 <= uint32_t((1 + p.latency) * p.interval * 1.25 * 2))
            return fail("\"supervision_ms\" must be more than twice (1 + latency) intervals");
        params_op_ = ++next_op_;
        link_->update_params(p);
        return done(params_op_);
    }

    Reply discover() {
        if(!att_) return fail("not connected");
        uint32_t op = ++next_op_;
        att_->discover([this, op](const AttResult& r) {
            json e = {{"type", "discovered"}, {"op", op}, {"ok", r.ok}};
            if(!r.ok) {
                e["error"] = r.error;
                return emit(e);
            }
            // Kept so that subscribe can find a characteristic's configuration descriptor. A
            // failed discovery returns above and leaves the earlier list in place.
            discovered_ = r.services;
            json services = json::array();
            for(const DiscoveredService& s : r.services) {
                json chars = json::array();
                for(const Characteristic& c : s.characteristics) {
                    json descriptors = json::array();
                    for(const Descriptor& d : c.descriptors) descriptors.push_back({{"handle", d.handle}, {"uuid", uuid_json(d.uuid)}});
                    chars.push_back({{"uuid", uuid_json(c.uuid)},
                                     {"declaration", c.declaration},
                                     {"handle", c.value_handle},
                                     {"properties", properties_json(c.properties)},
                                     {"descriptors", descriptors}});
                }
                services.push_back({{"uuid", uuid_json(s.uuid)}, {"start", s.start}, {"end", s.end}, {"characteristics", chars}});
            }
            e["services"] = services;
            emit(e);
        });
        return done(op);
    }

    // Bit i of the properties selects names[i]: 0x12 has bits 1 and 4 set and gives "read" and
    // "notify".
    static json properties_json(uint8_t p) {
        static const char* const names[] = {"broadcast", "read", "write_without_response", "write", "notify", "indicate",
                                            "signed_write", "extended"};
        json out = json::array();
        for(int i = 0; i < 8; i++)
            if(p & (1u << i)) out.push_back(names[i]);
        return out;
    }

    Reply read(uint16_t handle) {
        if(!att_) return fail("not connected");
        uint32_t op = ++next_op_;
        att_->read(handle, [this, op, handle](const AttResult& r) {
            json e = {{"type", "read"}, {"op", op}, {"handle", handle}, {"ok", r.ok}};
            // A failed read carries an error text, and the ATT error code too when there is one; a
            // failure without a code, such as a lost connection, has the text alone.
            if(r.ok) {
                e["value"] = hex_text(r.value.data(), r.value.size());
                e["text"] = value_text(r.value);
            } else {
                e["error"] = r.error;
                if(r.att_error) e["att_error"] = r.att_error;
            }
            emit(e);
        });
        return done(op);
    }

    // Also serves subscribe, which passes its own event type and extra fields. The type is kept as
    // a plain pointer until the answer comes, so it must be a string literal or something that
    // lives as long.
    Reply write(uint16_t handle, const Bytes& value, bool with_response, const char* type = "written", json extra = {}) {
        if(!att_) return fail("not connected");
        uint32_t op = ++next_op_;
        att_->write(handle, value, with_response, [this, op, handle, type, extra](const AttResult& r) {
            json e = {{"type", type}, {"op", op}, {"handle", handle}, {"ok", r.ok}};
            // Extra fields are copied over the standard ones, so a key used in both places ends up
            // with the extra value. The default extra adds nothing.
            for(auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
            if(!r.ok) {
                e["error"] = r.error;
                if(r.att_error) e["att_error"] = r.att_error;
            }
            emit(e);
        });
        return done(op);
    }

    Reply subscribe(uint16_t value_handle, const std::string& mode) {
        // The value for the configuration descriptor: 1 for notifications, 2 for indications, 0
        // for neither. 0xFF only marks an unknown mode and is never written.
        uint8_t bits = mode == "notify" ? 1 : mode == "indicate" ? 2 : mode == "none" ? 0 : 0xFF;
        if(bits == 0xFF) return fail("\"mode\" must be notify, indicate or none");
        // A guess for when the characteristic was not discovered or has no such descriptor in the
        // list: the handle right after the value, so 18 gives 19. A discovered descriptor replaces
        // it.
        uint16_t cccd = uint16_t(value_handle + 1);
        for(const DiscoveredService& s : discovered_)
            for(const Characteristic& c : s.characteristics)
                if(c.value_handle == value_handle)
                    for(const Descriptor& d : c.descriptors)
                        if(d.uuid == Uuid::u16(gatt::kClientCharacteristicConfiguration)) cccd = d.handle;
        // The descriptor is 16 bits, low byte first, so "indicate" writes 02 00. In the event
        // "handle" is the descriptor and "value_handle" the characteristic that was asked for.
        return write(cccd, Bytes{bits, 0}, true, "subscribed", json{{"value_handle", value_handle}, {"mode", mode}});
    }

    Reply confirm() {
        if(!att_) return fail("not connected");
        // Needed only when auto_confirm is off; otherwise the indication hook has confirmed
        // already and there is nothing left to confirm.
        if(!att_->confirm()) return fail("no indication waits for a confirmation");
        return done();
    }

    Reply pair(bool bond) {
        if(!smp_) return fail("not connected");
        if(link_->encrypted()) return fail("the link is encrypted already");
        SmpInitiator::Setup s;
        s.io_capability = io_;
        s.bond = bond;
        s.irk = irk_;
        // The identity given to the peer is the public address whatever address the link uses, so
        // a peer that met a private address can tie it to this central.
        s.identity = public_;
        if(!smp_->pair(s)) return fail("pairing runs already (or the Security Manager timed out on this link)");
        // The number is taken only after the Security Manager accepted, so a refused request uses
        // none up. The paired or failed hook puts it in its event and clears it.
        pair_op_ = ++next_op_;
        return done(pair_op_);
    }

    Reply encrypt() {
        if(!link_) return fail("not connected");
        // The peer is looked up by its identity, which open has already resolved, so this also
        // works when the device connected under a private address.
        const Bond* b = bond_of(peer_identity_);
        if(!b) return fail("no bond with " + peer_identity_.text());
        if(!start_bonded_encryption(*b)) return fail("the link is encrypted or being encrypted already");
        encrypt_op_ = ++next_op_;
        return done(encrypt_op_);
    }

    Reply forget(const std::string& identity) {
        // An empty identity forgets all bonds and succeeds even if there were none, whereas naming
        // an unknown one is an error.
        if(identity.empty()) {
            bonds_.clear();
            return done();
        }
        std::array<uint8_t, 6> a;
        if(!parse_address(identity, &a)) return fail("\"identity\" must look like D4:17:9E:00:00:01");
        size_t before = bonds_.size();
        // Only the six address bytes are compared, so a public and a random identity with the same
        // bytes are both removed.
        bonds_.erase(std::remove_if(bonds_.begin(), bonds_.end(), [&](const Bond& b) { return b.identity.a == a; }), bonds_.end());
        if(bonds_.size() == before) return fail("no bond with " + identity);
        return done();
    }

    // The co-processor went off: the air stops.
    void power_off() {
        if(scanning_) stop_scan("the co-processor is off");
        if(initiating_) {
            initiating_ = false;
            connect_timer_.cancel();
            emit({{"type", "connect_failed"}, {"op", connect_op_}, {"error", "the co-processor is off"}});
        }
        // Also drops a failure report that was still waiting for its six events.
        fail_timer_.cancel();
    }

private:
    // The single way out for events: it adds the fields they have in common and hands them on.
    // With no sink set the event is dropped.
    void emit(json e) {
        e["event"] = "ble";
        e["central"] = name_;
        // Left out while the co-processor is off, since the world's clock does not run then.
        if(World::get().powered) e["time_ms"] = World::get().now_ms();
        // The sink is copied and called only after the world's lock is released, so it may call
        // back into this interface. An event already emitted still goes to the sink that was set
        // at that moment.
        auto sink = event_sink;
        if(sink) World::get().after_unlock([sink, e] { sink(e); });
    }

    // Shared by the duration timer, the stop request and power-off; the reason in the event tells
    // them apart. The flag is cleared before the air is told, because the air reads it through
    // listening().
    void stop_scan(const char* reason) {
        scanning_ = false;
        scan_timer_.cancel();
        emit({{"type", "scan_stopped"}, {"reason", reason}});
        Air::get().changed();
    }

    // Exact match on the identity, type included. The pointer goes into bonds_ and is good only
    // until a pairing or forget changes that list.
    const Bond* bond_of(const Address& identity) const {
        for(const Bond& b : bonds_)
            if(b.identity == identity) return &b;
        return nullptr;
    }

    // The bond whose identity `address` is, or whose IRK resolves it.
    const Bond* bond_for(const Address& address) const {
        for(const Bond& b : bonds_)
            if(b.identity == address || (b.has_irk && rpa_resolves(msb(b.irk), address))) return &b;
        return nullptr;
    }

    bool matches(const Address& address) const {
        // The target may be an address as seen on the air or the identity of a bonded peer. In the
        // second case an advertisement under a private address matches too, once its bond's IRK
        // resolves it.
        if(address == target_) return true;
        const Bond* b = bond_for(address);
        return b && b->identity == target_;
    }

    void report(const Advertisement& adv) {
        // A scan response is included only when the scan is active, the advertisement can be
        // scanned and the air lets this central's public address ask.
        bool response = scan_active_ && adv.scannable && Air::get().scan_request_allowed(public_);
        std::string key = adv.address.text() + (adv.address.type ? "r" : "p");
        // The fingerprint covers the payloads, so without duplicates a device is reported again
        // when its data or its scan response changes. A dash stands for "no response", which
        // differs from a response that is empty.
        std::string seen = hex_text(adv.data.data(), adv.data.size()) + "/" +
                           (response ? hex_text(adv.scan_response.data(), adv.scan_response.size()) : std::string("-"));
        // Each fingerprint has at least the slash in it, so it cannot equal the blank entry the
        // map makes for a new device; the first sighting is always reported.
        if(!scan_duplicates_ && seen_[key] == seen) return;
        seen_[key] = seen;
        json e = {{"type", "advertisement"},
                  {"address", adv.address.text()},
                  {"address_type", type_name(adv.address.type)},
                  {"connectable", adv.connectable},
                  {"scannable", adv.scannable},
                  {"rssi", -50 + adv.tx_power},
                  {"data", hex_text(adv.data.data(), adv.data.size())}};
        if(response) e["scan_response"] = hex_text(adv.scan_response.data(), adv.scan_response.size());
        describe_ad(adv.data, e);
        // Described after the advertising data and into the same object, so a name in the scan
        // response replaces one from the advertisement.
        if(response) describe_ad(adv.scan_response, e);
        if(adv.address.is_rpa()) e["private"] = true;
        if(const Bond* b = bond_for(adv.address)) e["identity"] = b->identity.text();
        emit(e);
    }

    // Walks the length-type-value elements and adds the known ones as readable fields. The raw
    // bytes are in the event anyway, so unknown types are simply passed over.
    static void describe_ad(const Bytes& d, json& e) {
        for(size_t i = 0; i + 1 < d.size();) {
            size_t len = d[i];
            // A zero length ends the data, and so does an element that would run past the end;
            // what was decoded before it stays.
            if(len == 0 || i + 1 + len > d.size()) break;
            uint8_t type = d[i + 1];
            const uint8_t* v = &d[i + 2];
            // The length counts the type byte as well. For 02 01 06 the length is 2, the type 1
            // and n is 1, so flags becomes 6 and the walk moves on by 3.
            size_t n = len - 1;
            if(type == 0x08 || type == 0x09) {
                e["name"] = std::string(reinterpret_cast<const char*>(v), n);
            } else if((type == 0x02 || type == 0x03) && n % 2 == 0) {
                json uuids = json::array();
                for(size_t k = 0; k < n; k += 2) uuids.push_back(Uuid::u16(get_u16(v + k)).text());
                e["uuids"] = uuids;
            } else if(type == 0x19 && n == 2) {
                e["appearance"] = get_u16(v);
            } else if(type == 0xFF && n >= 2) {
                e["company"] = get_u16(v);
            } else if(type == 0x01 && n == 1) {
                e["flags"] = v[0];
            }
            i += 1 + len;
        }
    }

    // Marks the encryption as based on a bond, but only if the link accepted it, so that a refused
    // start does not relabel a pairing's encryption already under way.
    bool start_bonded_encryption(const Bond& b) {
        if(!link_->start_encryption(b.ltk, {}, 0)) return false;
        with_bond_ = true;
        return true;
    }

    // Sets up everything that lives as long as one connection. The link and the addresses come
    // first because the clients use them, and what the previous connection left behind is reset.
    void open(const std::shared_ptr<Link>& link, const Address& peer) {
        link_ = link;
        peer_air_ = peer;
        const Bond* b = bond_for(peer);
        peer_identity_ = b ? b->identity : peer;
        bond_refused_ = false;
        with_bond_ = false;
        discovered_.clear();
        make_att();
        make_smp();
        // Emitted before encryption and the MTU exchange are started, so "connected" comes ahead
        // of their events.
        emit({{"type", "connected"},
              {"op", connect_op_},
              {"address", peer.text()},
              {"address_type", type_name(peer.type)},
              {"identity", peer_identity_.text()},
              {"own_address", own_.text()},
              {"own_address_type", type_name(own_.type)},
              {"interval_ms", params_.interval * 1.25},
              {"latency", params_.latency},
              {"supervision_ms", params_.timeout * 10}});
        if(b && auto_encrypt_) start_bonded_encryption(*b);
        // An MTU of 0 in the options means no exchange. The exchange has an operation number of
        // its own, and its result is seen only as an "mtu" event.
        if(options_.mtu) exchange_mtu(options_.mtu);
    }

    void make_att() {
        AttClient::Hooks h;
        // The hooks reach the link through the member and not through a copy, so they are meant to
        // be used only while link_ is set.
        h.send = [this](Bytes&& pdu) { link_->send(SideCentral, kCidAtt, std::move(pdu)); };
        h.notification = [this](uint16_t handle, const Bytes& v) {
            emit({{"type", "notification"}, {"handle", handle}, {"value", hex_text(v.data(), v.size())}, {"text", value_text(v)}});
        };
        h.indication = [this](uint16_t handle, const Bytes& v) {
            emit({{"type", "indication"},
                  {"handle", handle},
                  {"value", hex_text(v.data(), v.size())},
                  {"text", value_text(v)},
                  {"confirmed", auto_confirm_}});
            // The event is emitted before the confirmation goes out. With auto_confirm off its
            // "confirmed" field is false, which tells the listener that a confirm request is
            // expected.
            if(auto_confirm_) att_->confirm();
        };
        // Nothing to do: describe asks the client for the MTU, and exchange_mtu reports the result
        // itself.
        h.mtu_changed = [](uint16_t) {};
        // The client has no clock of its own; it asks for the transaction timer to run or stop.
        // The timer's callback checks att_ again, as the connection may have ended.
        h.timer = [this](bool run) {
            if(run)
                att_timer_.start_ms(att::kTransactionTimeoutMs, [this] {
                    if(att_) att_->timeout();
                });
            else
                att_timer_.cancel();
        };
        att_ = std::make_unique<AttClient>(std::move(h));
    }

    void make_smp() {
        SmpInitiator::Hooks h;
        h.send = [this](Bytes&& pdu) { link_->send(SideCentral, kCidSmp, std::move(pdu)); };
        // The key comes from the pairing in progress, so the event says "with_bond": false and a
        // failure does not count against a stored bond.
        h.start_encryption = [this](const std::array<uint8_t, 16>& ltk) {
            with_bond_ = false;
            link_->start_encryption(ltk, {}, 0);
        };
        h.paired = [this](const PairingResult& r) {
            // A peer that handed over no identity address is known by the address it used on the
            // air.
            Address identity = r.has_peer_identity ? r.peer_identity : peer_air_;
            if(r.bonded) {
                // Replaces older bonds of this peer, both under the identity just learned and
                // under the one it was known by before, so that a second pairing leaves one entry.
                // Pairing without bonding does not touch the list.
                bonds_.erase(std::remove_if(bonds_.begin(), bonds_.end(),
                                            [&](const Bond& b) { return b.identity == identity || b.identity == peer_identity_; }),
                             bonds_.end());
                Bond b;
                b.identity = identity;
                b.has_irk = r.has_peer_irk;
                b.irk = r.peer_irk;
                b.ltk = r.ltk;
                bonds_.push_back(b);
            }
            // From now on encrypt and the security request look for the bond under the new
            // identity.
            peer_identity_ = identity;
            json e = {{"type", "paired"},
                      {"bonded", r.bonded},
                      {"identity", identity.text()},
                      {"identity_type", type_name(identity.type)},
                      {"irk", r.has_peer_irk}};
            if(pair_op_) e["op"] = pair_op_;
            pair_op_ = 0;
            emit(e);
        };
        h.failed = [this](uint8_t reason, bool by_peer) {
            json e = {{"type", "pairing_failed"}, {"reason", reason}, {"reason_text", smp_reason_text(reason)}, {"by_peer", by_peer}};
            if(pair_op_) e["op"] = pair_op_;
            pair_op_ = 0;
            emit(e);
        };
        h.security_request = [this](uint8_t auth) {
            emit({{"type", "security_request"}, {"auth_req", auth}});
            // On an encrypted link the request is reported but needs no answer.
            if(!link_ || link_->encrypted()) return;
            const Bond* b = bond_of(peer_identity_);
            // A stored key is tried first, even with auto_encrypt off, since here the peer itself
            // asked. With no bond, or one already refused on this link, a new pairing starts if
            // auto_pair allows it.
            if(b && !bond_refused_) {
                start_bonded_encryption(*b);
            } else if(auto_pair_) {
                pair(true);
            }
        };
        h.timer = [this](bool run) {
            if(run)
                smp_timer_.start_ms(smp::kTimeoutMs, [this] {
                    if(smp_) smp_->timeout();
                });
            else
                smp_timer_.cancel();
        };
        smp_ = std::make_unique<SmpInitiator>(std::move(h));
        // The Security Manager gets the addresses used on the air, not the identities; pairing
        // binds its check values to the addresses of the connection.
        smp_->set_addresses(own_, peer_air_);
    }

    std::string name_;
    Address public_, static_;
    std::array<uint8_t, 16> irk_{};
    uint64_t features_ = kCentralFeatures;
    uint8_t io_ = smp::NoInputNoOutput;
    bool auto_confirm_ = true, auto_encrypt_ = true, auto_pair_ = true;
    std::vector<Bond> bonds_;
    // Counts this central's operations. Each central has its own, so an event is identified by its
    // central and its op together.
    uint32_t next_op_ = 0;

    bool scanning_ = false, scan_active_ = true, scan_duplicates_ = false;
    // Last reported fingerprint by address and type ("r" or "p"), emptied when a scan starts.
    std::map<std::string, std::string> seen_;
    Timer scan_timer_;

    bool initiating_ = false;
    // The accepted connect request, kept because open needs its MTU later.
    ConnectOptions options_;
    // The address being looked for, and the address this central uses on the current or next link.
    Address target_, own_;
    LinkParams params_;
    uint32_t connect_op_ = 0;
    Timer connect_timer_, fail_timer_;

    std::shared_ptr<Link> link_;
    // The peer's address on the air, and who it is: the same address until a bond or a pairing
    // gives a better one.
    Address peer_air_, peer_identity_;
    std::unique_ptr<AttClient> att_;
    std::unique_ptr<SmpInitiator> smp_;
    Timer att_timer_, smp_timer_;
    std::vector<DiscoveredService> discovered_;
    // Whether the latest encryption used a stored key, and whether the peer refused such a key on
    // this link.
    bool with_bond_ = false, bond_refused_ = false;
    // Operations whose results arrive through callbacks without a number; 0 means none is waiting.
    uint32_t pair_op_ = 0, encrypt_op_ = 0, phy_op_ = 0, params_op_ = 0;
};

// Holds the centrals by name and passes power-off on to them. It is used under the world's lock.
class Registry {
public:
    static Registry& get() {
        // Created once and never deleted, because the power callback registered below keeps a
        // pointer to it.
        static Registry* r = [] {
            Registry* reg = new Registry();
            World::get().on_power([reg](bool on) {
                if(!on)
                    for(auto& c : reg->centrals) c.second->power_off();
            });
            return reg;
        }();
        return *r;
    }
    std::map<std::string, std::unique_ptr<Central>> centrals;

    Central* find_or_make(const std::string& name, std::string* error) {
        // The name is checked before the map is touched, so a bad one leaves no entry. The cast
        // matters: isalnum is undefined for negative values, which a plain char can have.
        if(name.empty() || name.size() > 32 ||
           !std::all_of(name.begin(), name.end(), [](char c) { return isalnum(uint8_t(c)) || c == '-' || c == '_'; })) {
            *error = "a central's name is 1 to 32 letters, digits, '-' or '_'";
            return nullptr;
        }
        auto& slot = centrals[name];
        // A central comes into being with the first request that names it, even one that only asks
        // for its description.
        if(!slot) slot = std::make_unique<Central>(name);
        return slot.get();
    }
};

// Runs one request on a central with the lock held from the lookup to the finished reply, so that
// no callback of the simulation can come in between.
template <typename Fn>
Reply with_central(const std::string& name, Fn fn) {
    WorldLock lock;
    std::string error;
    Central* c = Registry::get().find_or_make(name, &error);
    if(!c) return fail(error);
    return fn(*c);
}

// Gives a set of acceptable PHYs as bits: 1m is 1, 2m is 2, and "any" is both, 3. An unknown text
// leaves the output unset, so callers must test the result first.
bool parse_phy(const std::string& text, uint8_t* bits) {
    if(text == "1m") *bits = 1;
    else if(text == "2m") *bits = 2;
    else if(text == "any") *bits = 3;
    else return false;
    return true;
}

}  // namespace

// Replaces the sink for all centrals; an empty function turns events off.
void set_event_sink(std::function<void(const json& event)> sink) {
    WorldLock lock;
    event_sink = std::move(sink);
}

Reply configure(const std::string& name, const json& settings) {
    // Checked before the lookup, so a malformed request does not create a central.
    if(!settings.is_object()) return fail("the settings are a JSON object");
    return with_central(name, [&](Central& c) { return c.configure(settings); });
}

Reply describe(const std::string& name) {
    return with_central(name, [](Central& c) {
        Reply r = done();
        r.data = c.describe();
        return r;
    });
}

Reply list() {
    WorldLock lock;
    Reply r = done();
    r.data = json::array();
    // In name order, and without creating any central: the array is empty until one has been
    // named.
    for(auto& c : Registry::get().centrals) r.data.push_back(c.second->describe());
    return r;
}

Reply scan(const std::string& name, bool active, uint32_t duration_ms, bool duplicates) {
    return with_central(name, [&](Central& c) { return c.scan(active, duration_ms, duplicates); });
}

Reply scan_stop(const std::string& name) {
    return with_central(name, [](Central& c) { return c.scan_stop(); });
}

Reply connect(const std::string& name, const ConnectOptions& options) {
    return with_central(name, [&](Central& c) { return c.connect(options); });
}

Reply disconnect(const std::string& name) {
    return with_central(name, [](Central& c) { return c.disconnect(); });
}

Reply exchange_mtu(const std::string& name, uint16_t mtu) {
    return with_central(name, [&](Central& c) { return c.exchange_mtu(mtu); });
}

Reply set_phy(const std::string& name, const std::string& tx, const std::string& rx) {
    uint8_t t, r;
    // Both texts are parsed before either value is used, and a bad one creates no central.
    if(!parse_phy(tx, &t) || !parse_phy(rx, &r)) return fail("a PHY is 1m, 2m or any");
    return with_central(name, [&](Central& c) { return c.set_phy(t, r); });
}

Reply update_connection(const std::string& name, double interval_ms, uint16_t latency, uint32_t supervision_ms) {
    return with_central(name, [&](Central& c) { return c.update(interval_ms, latency, supervision_ms); });
}

Reply discover(const std::string& name) {
    return with_central(name, [](Central& c) { return c.discover(); });
}

Reply read(const std::string& name, uint16_t handle) {
    return with_central(name, [&](Central& c) { return c.read(handle); });
}

Reply write(const std::string& name, uint16_t handle, const std::vector<uint8_t>& value, bool with_response) {
    return with_central(name, [&](Central& c) { return c.write(handle, value, with_response); });
}

Reply subscribe(const std::string& name, uint16_t value_handle, const std::string& mode) {
    return with_central(name, [&](Central& c) { return c.subscribe(value_handle, mode); });
}

Reply confirm(const std::string& name) {
    return with_central(name, [](Central& c) { return c.confirm(); });
}

Reply pair(const std::string& name, bool bond) {
    return with_central(name, [&](Central& c) { return c.pair(bond); });
}

Reply encrypt(const std::string& name) {
    return with_central(name, [](Central& c) { return c.encrypt(); });
}

Reply forget(const std::string& name, const std::string& identity) {
    return with_central(name, [&](Central& c) { return c.forget(identity); });
}

void remove_all() {
    WorldLock lock;
    std::map<std::string, std::unique_ptr<Central>> gone;
    // Empties the registry first, so that nothing can find a central that is on its way out. A
    // later request with the same name makes a new one, without the old bonds.
    gone.swap(Registry::get().centrals);
    for(auto& c : gone) {
        c.second->leave();
        // The central has left the air by now; ownership passes to the world, which decides when
        // it is destroyed.
        World::get().retire(std::shared_ptr<Central>(c.second.release()));
    }
}

}  // namespace simble::central
