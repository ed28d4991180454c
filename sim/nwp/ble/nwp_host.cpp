/*
 * Turns what happens on the simulated air and link into the SDK's event records, and answers the
 * air's questions about advertising and admission. A central first passes connect_request, then
 * connected builds the one Connection with its ATT server and SMP responder, whose hooks send PDUs
 * on the link and post events. Link calls that come without a connection do nothing. Handlers fill
 * a local record and queue a copy of it, so the application's callbacks run later, outside the
 * handler. reset puts the state back to its power-on values, except for public_address.
 */
#include "sim/nwp/ble/nwp_host.h"

#include <string.h>

#include <algorithm>

#include "sim/nwp/ble/nwp_events.h"

namespace simble::nwp {

namespace {

// A callback invocation with a copy of its record; nothing when the callback is not registered.
template <typename Callback, typename Record>
void post(Callback callback, const Record& record) {
    // The callback is picked when the event is posted, not when it runs, so registering another
    // one later does not redirect events already queued.
    if(!callback) return;
    // The lambda owns its record because the caller's is a local that is gone when the event
    // thread runs; it is mutable because the callback gets a non-const pointer.
    events_post([callback, r = record]() mutable { callback(&r); });
}

template <typename Callback, typename Record>
void post_status(Callback callback, uint16_t status, const Record& record) {
    if(!callback) return;
    events_post([callback, status, r = record]() mutable { callback(status, &r); });
}

template <typename Callback, typename Record>
void post_then_status(Callback callback, const Record& record, uint16_t status) {
    if(!callback) return;
    events_post([callback, status, r = record]() mutable { callback(&r, status); });
}

void copy_address(uint8_t* out, const Address& a) { memcpy(out, a.a.data(), 6); }

// Keys are kept least significant byte first, while the crypto functions take them most
// significant first: le[15] becomes b[0].
crypto::Block msb(const std::array<uint8_t, 16>& le) {
    crypto::Block b{};
    for(size_t i = 0; i < 16; i++) b[i] = le[15 - i];
    return b;
}

bool zero(const std::array<uint8_t, 16>& k) {
    for(uint8_t b : k)
        if(b) return false;
    return true;
}

}  // namespace

// Allocated once and never deleted, so the pointer that World and Air got from the constructor
// stays valid until the process ends.
Host& Host::get() {
    static Host* host = new Host();
    return *host;
}

Host::Host() {
    // A static random address's form, so that the firmware can use it as its random address too.
    public_address.type = AddressTypePublic;
    // Least significant byte first: 0xD4 is the top byte, and its two highest bits are 11, as a
    // static random address needs.
    public_address.a = {0x01, 0x00, 0x00, 0x9E, 0x17, 0xD4};
    // The flag is ignored, so power off clears the state just as power on does.
    World::get().on_power([this](bool) { reset(); });
    Air::get().set_advertiser(this);
}

void Host::reset() {
    if(conn && conn->link) conn->link->vanish(SidePeripheral);
    conn.reset();
    callbacks = Callbacks{};
    db.clear();
    random_set = false;
    random_address = Address{};
    adv = AdvSettings{};
    scan_params = rsi_ble_ae_set_scan_params_t{};
    accept_list.clear();
    resolving.clear();
    resolution_enabled = false;
    rpa_timeout_s = 900;
    local_irk = {};
    // Comes last, so that events queued during the steps above are dropped along with the older
    // ones.
    events_reset();
}

// Compares the six address bytes but not the address type. A central that uses a resolvable
// address is found by that one as well as by its identity.
Host::Connection* Host::connection_of(const uint8_t* address) {
    if(!conn || !address) return nullptr;
    if(memcmp(address, conn->reported.a.data(), 6) == 0 || memcmp(address, conn->air_address.a.data(), 6) == 0)
        return conn.get();
    return nullptr;
}

void Host::start_advertising_changed() { Air::get().changed(); }

// ---- advertising

uint64_t Host::advertising_interval() const {
    // In units of 625 us: an unset minimum gives 0x800 = 2048 units, or 1.28 s, and a minimum of
    // 160 gives 100 ms.
    uint64_t units = adv.params.primary_adv_interval_min ? adv.params.primary_adv_interval_min : 0x800;
    return units * 625 * kCyclesPerUs;
}

// Types 0 and 1 give the configured addresses. Other types look up the configured peer in the
// resolving list and use a resolvable address made from that entry's local IRK; without a usable
// entry, 2 falls back to the public address and the rest to the random one.
Address Host::own_advertising_address() {
    uint8_t own = adv.params.own_addr_type;
    if(own == 0) return public_address;
    if(own == 1) return random_address;
    Address peer;
    peer.type = adv.params.peer_addr_type & 1;
    memcpy(peer.a.data(), adv.params.peer_dev_addr, 6);
    for(ResolvingEntry& e : resolving) {
        if(!(e.identity == peer) || !resolution_enabled || zero(e.local_irk)) continue;
        uint64_t lifetime = uint64_t(rpa_timeout_s) * 1000 * kCyclesPerMs;
        uint64_t now = World::get().now;
        // Made on demand and then reused until the timeout has passed: with 900 s, an address made
        // at t is still shown at t + 899 s and is replaced by the first call from t + 900 s on.
        if(!e.rpa_valid || now - e.rpa_made >= lifetime) {
            e.local_rpa = make_rpa(msb(e.local_irk));
            e.rpa_made = now;
            e.rpa_valid = true;
        }
        return e.local_rpa;
    }
    return own == 2 ? public_address : random_address;
}

Advertisement Host::advertisement() {
    Advertisement a;
    a.address = own_advertising_address();
    a.connectable = adv.params.adv_event_prop & RSI_BLE_AE_PROP_CONNECTABLE;
    a.scannable = adv.params.adv_event_prop & RSI_BLE_AE_PROP_SCANNABLE;
    a.data = adv.data;
    a.scan_response = adv.scan_response;
    a.tx_power = adv.params.adv_tx_power == 0x7F ? 0 : adv.params.adv_tx_power;
    return a;
}

// Finds the identity behind an on-air address. A resolvable address that matches an entry's peer
// IRK yields that entry's identity; otherwise the address itself comes back. refused marks a peer
// in network privacy mode that shows its identity address although its IRK is known.
Host::Identity Host::resolve(const Address& address) const {
    Identity id;
    id.identity = address;
    if(!resolution_enabled) return id;
    for(const ResolvingEntry& e : resolving) {
        if(zero(e.peer_irk)) continue;
        if(address.is_rpa() && rpa_resolves(msb(e.peer_irk), address)) {
            id.identity = e.identity;
            id.resolved = true;
            return id;
        }
        if(address == e.identity && e.privacy_mode == 0) id.refused = true;
    }
    return id;
}

bool Host::in_accept_list(const Address& identity) const {
    return std::find(accept_list.begin(), accept_list.end(), identity) != accept_list.end();
}

// Filter policies 1 and 3 limit scan requests to the accept list. The others let a scanner through
// before its address is even resolved, so refused has no effect there.
bool Host::scan_request_allowed(const Address& scanner) {
    uint8_t policy = adv.params.adv_filter_policy;
    if(policy != 1 && policy != 3) return true;
    Identity id = resolve(scanner);
    return !id.refused && in_accept_list(id.identity);
}

// Filter policies 2 and 3 limit connections to the accept list. Unlike for scans, a refused
// identity is turned away under every policy, and so is any central while a connection exists.
bool Host::connect_request(const Address& initiator, const Advertisement&) {
    if(conn) return false;
    Identity id = resolve(initiator);
    if(id.refused) return false;
    uint8_t policy = adv.params.adv_filter_policy;
    if((policy == 2 || policy == 3) && !in_accept_list(id.identity)) return false;
    return true;
}

uint64_t Host::link_features() const {
    return kFeatureEncryption | kFeatureDataLength | kFeaturePrivacy | kFeature2mPhy | kFeatureExtendedAdvertising;
}

// The hooks hold a bare pointer to the Connection. It stays valid because the Connection is on the
// heap and owns the AttServer that holds the hooks.
void Host::make_att(Connection& c) {
    AttServer::Hooks h;
    Connection* cp = &c;
    h.send = [cp](Bytes&& pdu) { cp->link->send(SidePeripheral, kCidAtt, std::move(pdu), cp->next_tag); };
    h.read_event = [this, cp](uint16_t handle, uint8_t type, uint16_t offset) {
        rsi_ble_read_req_t r{};
        copy_address(r.dev_addr, cp->reported);
        r.handle = handle;
        r.type = type;
        r.offset = offset;
        post_status(callbacks.read_request, RSI_BLE_EVENT_READ_REQ, r);
    };
    h.write_event = [this, cp](uint8_t pkt_type, uint16_t handle, const Bytes& value) {
        rsi_ble_event_write_t w{};
        copy_address(w.dev_addr, cp->reported);
        w.pkt_type = pkt_type;
        w.handle[0] = uint8_t(handle);
        w.handle[1] = uint8_t(handle >> 8);
        w.length = uint8_t(std::min<size_t>(value.size(), sizeof(w.att_value)));
        if(w.length) memcpy(w.att_value, value.data(), w.length);
        post_status(callbacks.write, RSI_BLE_EVENT_GATT_WRITE, w);
    };
    h.prepare_write_event = [this, cp](uint16_t handle, uint16_t offset, const Bytes& value) {
        rsi_ble_event_prepare_write_t w{};
        copy_address(w.dev_addr, cp->reported);
        w.handle[0] = uint8_t(handle);
        w.handle[1] = uint8_t(handle >> 8);
        w.offset[0] = uint8_t(offset);
        w.offset[1] = uint8_t(offset >> 8);
        size_t n = std::min<size_t>(value.size(), sizeof(w.att_value));
        w.length[0] = uint8_t(n);
        if(n) memcpy(w.att_value, value.data(), n);
        post_status(callbacks.prepare_write, RSI_BLE_EVENT_PREPARE_WRITE, w);
    };
    h.execute_write_event = [this, cp](uint8_t flags) {
        rsi_ble_execute_write_t e{};
        copy_address(e.dev_addr, cp->reported);
        e.exeflag = flags;
        post_status(callbacks.execute_write, RSI_BLE_EVENT_EXECUTE_WRITE, e);
    };
    h.mtu_event = [this, cp](uint16_t mtu) {
        rsi_ble_event_mtu_t m{};
        copy_address(m.dev_addr, cp->reported);
        m.mtu_size = mtu;
        post(callbacks.mtu, m);
    };
    h.indication_done = [this, cp](uint16_t status) {
        rsi_ble_set_att_resp_t r{};
        copy_address(r.dev_addr, cp->reported);
        post_status(callbacks.indication_confirmation, status, r);
    };
    h.indication_timer = [cp](bool run) {
        if(run)
            cp->indication_timer.start_ms(att::kTransactionTimeoutMs, [cp] { cp->att->indication_timeout(); });
        else
            cp->indication_timer.cancel();
    };
    c.att = std::make_unique<AttServer>(db, RSI_BLE_MTU_SIZE, std::move(h));
}

void Host::make_smp(Connection& c) {
    SmpResponder::Hooks h;
    Connection* cp = &c;
    h.send = [cp](Bytes&& pdu) { cp->link->send(SidePeripheral, kCidSmp, std::move(pdu)); };
    h.pairing_request = [this, cp](const smp::Features& f) {
        rsi_bt_event_smp_resp_t r{};
        copy_address(r.dev_addr, cp->reported);
        r.io_cap = f.io_capability;
        r.oob = f.oob;
        r.auth_req = f.auth_req;
        r.min_req_key_size = f.max_key_size;
        r.ini_key_distrb = f.initiator_keys;
        r.resp_key_distrb = f.responder_keys;
        post(callbacks.smp_response, r);
    };
    h.failed = [this, cp](uint8_t reason) {
        rsi_bt_event_smp_failed_t r{};
        copy_address(r.dev_addr, cp->reported);
        // Reason 0, which the responder's timeout passes, becomes UnspecifiedReason, so the status
        // still carries a reason.
        post_status(callbacks.smp_failed, uint16_t(RSI_BLE_SMP_FAILURE_BASE | (reason ? reason : uint8_t(smp::UnspecifiedReason))), r);
    };
    h.keys = [this, cp](const PeerKeys& k) {
        rsi_bt_event_le_security_keys_t r{};
        copy_address(r.dev_addr, cp->reported);
        memcpy(r.local_irk, local_irk.data(), 16);
        if(k.has_irk) memcpy(r.remote_irk, k.irk.data(), 16);
        if(k.has_ltk) {
            memcpy(r.remote_ltk, k.ltk.data(), 16);
            r.remote_ediv = k.ediv;
            memcpy(r.remote_rand, k.rand.data(), 8);
        }
        const Address& identity = k.has_identity ? k.identity : cp->reported;
        r.Identity_addr_type = identity.type;
        copy_address(r.Identity_addr, identity);
        r.dev_addr_type = cp->reported.type;
        post(callbacks.security_keys, r);
    };
    h.timer = [cp](bool run) {
        if(run)
            cp->smp_timer.start_ms(smp::kTimeoutMs, [cp] { cp->smp->timeout(); });
        else
            cp->smp_timer.cancel();
    };
    c.smp = std::make_unique<SmpResponder>(std::move(h));
    SmpResponder::Identity identity;
    identity.irk = local_irk;
    identity.address = public_address;
    c.smp->set_identity(identity);
    // Pairing computes over the addresses used on air. Passing the resolved identity instead would
    // give the two sides different keys, and the DHKey check would fail.
    c.smp->set_addresses(c.air_address, c.own_address);
}

void Host::connected(const std::shared_ptr<Link>& link, const Address& initiator, const Advertisement& shown) {
    // A connection ends the advertising set.
    adv.enabled = false;
    conn = std::make_unique<Connection>();
    Connection& c = *conn;
    c.link = link;
    c.air_address = initiator;
    Identity id = resolve(initiator);
    c.reported = id.identity;
    c.own_address = shown.address;
    make_att(c);
    make_smp(c);

    const LinkParams& p = link->params();
    // Just one connect event goes out, the enhanced one if its callback is registered. It adds the
    // link parameters and the resolvable addresses, each left zero when that side does not use
    // one.
    if(callbacks.enhance_connect) {
        rsi_ble_event_enhance_conn_status_t e{};
        e.dev_addr_type = c.reported.type;
        copy_address(e.dev_addr, c.reported);
        if(shown.address.is_rpa()) copy_address(e.local_resolvlable_addr, shown.address);
        if(id.resolved) copy_address(e.peer_resolvlable_addr, initiator);
        e.role = 1;
        e.conn_interval = p.interval;
        e.conn_latency = p.latency;
        e.supervision_timeout = p.timeout;
        post(callbacks.enhance_connect, e);
    } else {
        rsi_ble_event_conn_status_t e{};
        e.dev_addr_type = c.reported.type;
        copy_address(e.dev_addr, c.reported);
        post(callbacks.connect, e);
    }
}

// ---- the link

void Host::link_l2cap(uint16_t cid, Bytes&& payload) {
    if(!conn) return;
    if(cid == kCidAtt)
        conn->att->on_pdu(payload);
    else if(cid == kCidSmp)
        conn->smp->on_pdu(payload);
}

// conn is empty once this returns, so connect_request admits a central again and later link calls
// do nothing. Advertising, which connected turned off, is not resumed here.
void Host::link_disconnected(uint8_t reason) {
    if(!conn) return;
    rsi_ble_event_disconnect_t d{};
    copy_address(d.dev_addr, conn->reported);
    d.dev_type = conn->reported.type;
    // The reason fills the low byte of the status: 0x13 gives 0x4E13.
    post_then_status(callbacks.disconnect, d, uint16_t(0x4E00 | reason));
    // Its timers go with it; the hooks of its ATT server and SMP may be on the stack.
    std::shared_ptr<Connection> gone(conn.release());
    World::get().retire(gone);
}

// Frees one buffer per call, and posts more_data only if a notification was refused for want of
// one. With 2 buffers in use and a third notification refused, the next call leaves 1 in use and
// reports 1 available.
void Host::link_sent(uint64_t) {
    if(!conn || conn->buffers_used == 0) return;
    conn->buffers_used--;
    if(!conn->buffers_exhausted) return;
    conn->buffers_exhausted = false;
    rsi_ble_event_le_dev_buf_ind_t e{};
    copy_address(e.remote_dev_bd_addr, conn->reported);
    e.avail_buf_cnt = uint8_t(conn->buffers - conn->buffers_used);
    post(callbacks.more_data, e);
}

void Host::link_features(uint64_t features) {
    if(!conn) return;
    rsi_ble_event_remote_features_t e{};
    copy_address(e.remote_dev_addr, conn->reported);
    for(int i = 0; i < 8; i++) e.remote_features[i] = uint8_t(features >> (8 * i));
    post(callbacks.remote_features, e);
}

void Host::link_data_length(const DataLength& l) {
    if(!conn) return;
    rsi_ble_event_data_length_update_t e{};
    copy_address(e.dev_addr, conn->reported);
    e.MaxTxOctets = l.max_tx_octets;
    e.MaxTxTime = l.max_tx_time;
    e.MaxRxOctets = l.max_rx_octets;
    e.MaxRxTime = l.max_rx_time;
    post(callbacks.data_length, e);
}

void Host::link_phy(uint8_t tx, uint8_t rx, bool) {
    if(!conn) return;
    rsi_ble_event_phy_update_t e{};
    copy_address(e.dev_addr, conn->reported);
    e.TxPhy = tx;
    e.RxPhy = rx;
    post(callbacks.phy_update, e);
}

void Host::link_params(const LinkParams& p) {
    if(!conn) return;
    rsi_ble_event_conn_update_t e{};
    copy_address(e.dev_addr, conn->reported);
    e.conn_interval = p.interval;
    e.conn_latency = p.latency;
    e.timeout = p.timeout;
    post_then_status(callbacks.conn_update, e, 0);
}

// A key from a pairing on this link comes first, and the application is not asked. Otherwise the
// request is marked pending, rand and ediv are kept for the later encryption event, and the
// application gets the request.
void Host::link_ltk_request(const std::array<uint8_t, 8>& rand, uint16_t ediv) {
    if(!conn) return;
    crypto::Block ltk;
    if(conn->smp->pairing_ltk(&ltk)) {
        // The pairing on this link made the key: the NWP answers itself.
        for(size_t i = 0; i < 16; i++) conn->enc_ltk[i] = ltk[15 - i];
        conn->enc_sc = true;
        conn->enc_pairing_key = true;
        // An LE Secure Connections key has no rand or ediv, so the encryption event reports zeros.
        conn->ltk_rand = {};
        conn->ltk_ediv = 0;
        conn->link->ltk_reply(true, conn->enc_ltk);
        return;
    }
    conn->ltk_request_pending = true;
    conn->ltk_rand = rand;
    conn->ltk_ediv = ediv;
    rsi_bt_event_le_ltk_request_t e{};
    copy_address(e.dev_addr, conn->reported);
    e.localediv = ediv;
    memcpy(e.localrand, rand.data(), 8);
    e.dev_addr_type = conn->reported.type;
    post(callbacks.ltk_request, e);
}

void Host::link_encryption(bool on, uint8_t status) {
    if(!conn || !on) return;
    rsi_bt_event_encryption_enabled_t e{};
    copy_address(e.dev_addr, conn->reported);
    e.enabled = 1;
    e.sc_enable = conn->enc_sc ? 1 : 0;
    e.localediv = conn->ltk_ediv;
    memcpy(e.localrand, conn->ltk_rand.data(), 8);
    memcpy(e.localltk, conn->enc_ltk.data(), 16);
    e.dev_addr_type = conn->reported.type;
    post_status(callbacks.encrypt_started, status, e);
    // Comes after the event is queued, since this call can finish the pairing and post
    // security_keys; the application thus sees encrypt_started first.
    conn->smp->encryption_changed(true);
}

}  // namespace simble::nwp
