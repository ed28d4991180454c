/*
 * Plays the application on a BLE peripheral: it builds a GATT database through the SDK,
 * advertises, and answers what a central does. SDK callbacks copy their records into a locked
 * queue, and pump() later takes them out in order, updates the driver's fields and sends the
 * replies, so the fields belong to the thread that pumps. setup() has to succeed before
 * advertise(), because it registers the callbacks and finds the handles that the replies depend
 * on. Keys saved from a pairing outlive the link and change how later advertising, pairing and
 * encryption requests are handled, until forget() drops them.
 */
#include "tests/nwp_ble/peripheral_driver.h"

#include <stdlib.h>
#include <string.h>

#include "rsi_bt_common_apis.h"
#include "rsi_utils.h"

namespace testble {

namespace {

// The SDK's callbacks are plain functions with no context argument, so they reach the object
// through this pointer. That allows one driver at a time: the constructor sets it, the destructor
// clears it, and events that arrive while it is null are dropped.
PeripheralDriver* driver = nullptr;

// The kind decides which struct pump() casts the record to. A new value needs a callback that
// queues it and a case that casts to the same type.
enum Kind {
    KindConnect,
    KindDisconnect,
    KindMtu,
    KindRead,
    KindWrite,
    KindIndicationDone,
    KindMoreData,
    KindSmpResponse,
    KindLtkRequest,
    KindEncrypted,
    KindKeys,
    KindSmpFailed,
    KindPhy,
    KindDataLength,
    KindFeatures,
    KindConnUpdate,
};

// Copies the whole record by its static type, so pump() never depends on the SDK's memory after
// the callback has returned. T has to be a plain struct for the byte copy to be valid.
template <typename T>
void queue(int kind, const T* record, uint16_t value = 0) {
    if(driver) driver->push(kind, record, sizeof(T), value);
}

void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* e) { queue(KindConnect, e); }
// The reason travels in value, beside the record, because the SDK passes it as a separate
// argument.
void on_disconnect(rsi_ble_event_disconnect_t* e, uint16_t reason) { queue(KindDisconnect, e, reason); }
void on_phy(rsi_ble_event_phy_update_t* e) { queue(KindPhy, e); }
void on_data_length(rsi_ble_event_data_length_update_t* e) { queue(KindDataLength, e); }
void on_conn_update(rsi_ble_event_conn_update_t* e, uint16_t) { queue(KindConnUpdate, e); }
void on_features(rsi_ble_event_remote_features_t* e) { queue(KindFeatures, e); }
void on_more_data(rsi_ble_event_le_dev_buf_ind_t* e) { queue(KindMoreData, e); }
void on_write(uint16_t, rsi_ble_event_write_t* e) { queue(KindWrite, e); }
void on_read(uint16_t, rsi_ble_read_req_t* e) { queue(KindRead, e); }
void on_mtu(rsi_ble_event_mtu_t* e) { queue(KindMtu, e); }
// The status is passed on because pump() needs it to tell a confirmed indication from a failed
// one.
void on_indication_done(uint16_t status, rsi_ble_set_att_resp_t* e) { queue(KindIndicationDone, e, status); }
void on_smp_response(rsi_bt_event_smp_resp_t* e) { queue(KindSmpResponse, e); }
void on_smp_failed(uint16_t status, rsi_bt_event_smp_failed_t* e) { queue(KindSmpFailed, e, status); }
void on_encrypted(uint16_t status, rsi_bt_event_encryption_enabled_t* e) { queue(KindEncrypted, e, status); }
void on_ltk_request(rsi_bt_event_le_ltk_request_t* e) { queue(KindLtkRequest, e); }
void on_keys(rsi_bt_event_le_security_keys_t* e) { queue(KindKeys, e); }

uuid_t uuid16(uint16_t v) {
    uuid_t u{};
    u.size = 2;
    u.val.val16 = v;
    return u;
}

// 6E4000xx-B5A3-F393-E0A9-E50E24DCCA9E in the SDK's layout.
uuid_t uart_uuid(uint8_t low) {
    uuid_t u{};
    u.size = 16;
    // The low byte picks the member of the family: 2 gives 0x6E400002.
    u.val.val128.data1 = 0x6E400000u | low;
    u.val.val128.data2 = 0xB5A3;
    u.val.val128.data3 = 0xF393;
    // The last eight bytes are stored with each group reversed: E0A9 becomes A9 E0, E50E becomes
    // 0E E5, and 24DCCA9E becomes 9E CA DC 24.
    const uint8_t data4[8] = {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
    memcpy(u.val.val128.data4, data4, 8);
    return u;
}

// Registers one characteristic as the firmware does: declaration, value, and a configuration
// descriptor for notify or indicate. Returns the value handle; `last` moves on.
uint16_t add_characteristic(void* service, uint16_t* last, uuid_t uuid, uint8_t properties, const std::vector<uint8_t>& value,
                            uint16_t config, uint16_t* cccd) {
    // Handles are taken in a row from *last. With *last at 4, the declaration gets 5, the value 6
    // and the descriptor, if there is one, 7.
    rsi_ble_req_add_att_t decl{};
    decl.serv_handler = service;
    decl.handle = uint16_t(*last + 1);
    decl.att_uuid = uuid16(0x2803);
    decl.property = RSI_BLE_ATT_PROPERTY_READ;
    decl.data[0] = properties;
    // The declaration tells the central where the value is, so this number must equal val.handle
    // below. The properties are in byte 0, the handle in bytes 2 and 3, and the UUID starts at
    // byte 4, which gives lengths of 4 + 2 = 6 or 4 + 16 = 20.
    rsi_uint16_to_2bytes(&decl.data[2], uint16_t(*last + 2));
    if(uuid.size == 2) {
        rsi_uint16_to_2bytes(&decl.data[4], uuid.val.val16);
        decl.data_len = 6;
    } else {
        memcpy(&decl.data[4], &uuid.val.val128, 16);
        decl.data_len = 20;
    }
    // Zero is not a valid attribute handle, so it can stand for failure; setup() relies on that in
    // its last line.
    if(rsi_ble_add_attribute(&decl) != 0) return 0;
    rsi_ble_req_add_att_t val{};
    val.serv_handler = service;
    val.handle = uint16_t(*last + 2);
    val.att_uuid = uuid;
    val.property = properties;
    val.config_bitmap = config;
    val.data_len = uint16_t(value.size());
    if(!value.empty()) memcpy(val.data, value.data(), value.size());
    if(rsi_ble_add_attribute(&val) != 0) return 0;
    *last = uint16_t(*last + 2);
    // A central switches notifications or indications on by writing this descriptor, so other
    // characteristics go without it.
    if(properties & (RSI_BLE_ATT_PROPERTY_NOTIFY | RSI_BLE_ATT_PROPERTY_INDICATE)) {
        rsi_ble_req_add_att_t d{};
        d.serv_handler = service;
        d.handle = uint16_t(*last + 1);
        d.att_uuid = uuid16(0x2902);
        d.property = RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_WRITE;
        d.config_bitmap = 0x11;
        d.data_len = 2;
        if(rsi_ble_add_attribute(&d) != 0) return 0;
        *last = uint16_t(*last + 1);
        // Callers that have no use for the descriptor's handle pass null.
        if(cccd) *cccd = *last;
    }
    // 0x30 covers the notify and indicate bits. When a descriptor was added, *last points at it
    // and the value is one lower: 7 gives 6. Otherwise *last is the value itself.
    return uint16_t(*last - ((properties & 0x30) ? 1 : 0));
}

}  // namespace

PeripheralDriver::PeripheralDriver() { driver = this; }
PeripheralDriver::~PeripheralDriver() { driver = nullptr; }

// Called on the SDK's event thread while pump() may be running on another, hence the lock around
// the queue.
void PeripheralDriver::push(int kind, const void* record, size_t size, uint16_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    Event e;
    e.kind = kind;
    e.record.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
    e.value = value;
    queue_.push_back(std::move(e));
}

// Stops at the first call the SDK refuses and returns false. Services added up to then are not
// taken back.
bool PeripheralDriver::setup() {
    rsi_ble_gap_register_callbacks(nullptr, nullptr, on_disconnect, nullptr, on_phy, on_data_length, on_enhance_connect,
                                   nullptr, on_conn_update, nullptr);
    rsi_ble_gap_extended_register_callbacks(on_features, on_more_data);
    rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_write, nullptr, nullptr,
                                    on_read, on_mtu, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, on_indication_done, nullptr);
    rsi_ble_smp_register_callbacks(nullptr, on_smp_response, nullptr, on_smp_failed, on_encrypted, nullptr, nullptr,
                                   on_ltk_request, on_keys, nullptr, nullptr);
    uint8_t own[6];
    // This is the first call that needs a running processor, so setup() fails here if it has not
    // been started.
    if(rsi_bt_get_local_device_address(own) != 0 || rsi_ble_set_random_address_with_value(own) != 0) return false;
    uint8_t irk[16];
    for(uint8_t& b : irk) b = uint8_t(rand());
    if(rsi_ble_set_local_irk_value(irk) != 0) return false;

    rsi_ble_resp_add_serv_t s{};
    // Generic Access, with the device name kept by the NWP itself.
    if(rsi_ble_add_service(uuid16(0x1800), &s) != 0) return false;
    // The service declaration holds start_handle, and the characteristics go on from there.
    uint16_t last = s.start_handle;
    std::vector<uint8_t> n(name.begin(), name.end());
    name_handle = add_characteristic(s.serv_handler, &last, uuid16(0x2A00), RSI_BLE_ATT_PROPERTY_READ, n, 0, nullptr);
    // Battery.
    if(rsi_ble_add_service(uuid16(0x180F), &s) != 0) return false;
    last = s.start_handle;
    battery_level = add_characteristic(s.serv_handler, &last, uuid16(0x2A19), RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_NOTIFY,
                                       {0}, 0x11, &battery_cccd);
    // pump() answers reads from this map, so a central whose read reaches it gets 87 and not the 0
    // given at registration. The entry can be made only now that the handle is known.
    values[battery_level] = {87};
    // Nordic UART.
    if(rsi_ble_add_service(uart_uuid(1), &s) != 0) return false;
    // On an empty database the name value lands at 3, the battery service at 4 with its level at 6
    // and descriptor at 7, and this service at 8, with uart_rx at 10, uart_tx at 12 and its
    // descriptor at 13.
    last = s.start_handle;
    uart_rx = add_characteristic(s.serv_handler, &last, uart_uuid(2), RSI_BLE_ATT_PROPERTY_WRITE, {}, 0x11, nullptr);
    uart_tx = add_characteristic(s.serv_handler, &last, uart_uuid(3), RSI_BLE_ATT_PROPERTY_READ | RSI_BLE_ATT_PROPERTY_INDICATE,
                                 {}, 0x11, &uart_tx_cccd);
    // At 100 bytes the value does not fit one read at the default MTU of 23, so it has to be
    // fetched in parts by offset. Byte i holds i, which makes a lost or repeated part visible.
    std::vector<uint8_t> long_value(100);
    for(size_t i = 0; i < long_value.size(); i++) long_value[i] = uint8_t(i);
    values[uart_tx] = long_value;
    // A handle of 0 means that add_characteristic failed, so one bad registration fails the whole
    // setup.
    return name_handle && battery_level && uart_rx && uart_tx;
}

bool PeripheralDriver::advertise() {
    // Advertising restarts after each disconnect, so the list is emptied first and then holds at
    // most the peer saved now.
    rsi_ble_clear_acceptlist();
    rsi_ble_ae_adv_params_t p{};
    p.adv_handle = 0;
    p.adv_event_prop = 0x13;
    // The interval counts in units of 0.625 ms: 0x100 is 160 ms and 0x200 is 320 ms.
    p.primary_adv_interval_min = 0x100;
    p.primary_adv_interval_max = 0x200;
    p.primary_adv_chnl_map = 7;
    p.adv_tx_power = 0x7F;
    p.primary_adv_phy = 1;
    p.sec_adv_phy = 1;
    // With a saved peer the device uses a resolvable private address and takes scan and connection
    // requests just from the accept list. The list and the resolving entry must both carry the
    // same identity address, or the peer could not get back in.
    if(keys_saved) {
        rsi_ble_addto_acceptlist(reinterpret_cast<int8_t*>(keys.Identity_addr), keys.Identity_addr_type);
        p.own_addr_type = 2;
        p.peer_addr_type = keys.Identity_addr_type;
        memcpy(p.peer_dev_addr, keys.Identity_addr, 6);
        p.adv_filter_policy = 3;
    }
    int8_t power = 0;
    if(rsi_ble_set_ae_params(&p, &power) != 0) return false;
    rsi_ble_ae_set_scan_params_t sp{};
    sp.ScanParams[0].ScanType = 1;
    sp.ScanParams[0].ScanInterval = 0x100;
    sp.ScanParams[0].ScanWindow = 0x50;
    if(rsi_ble_ae_set_scan_params(&sp) != 0) return false;
    const uint8_t tmpl[15] = {0x02, 0x01, 0x06, 0x03, 0x02, 0x8A, 0x30, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF, 0x34, 0x12};
    rsi_ble_ae_data_t d{};
    d.type = RSI_BLE_AE_ADVERTISING_DATA;
    d.operation = 3;
    d.frag_pref = 1;
    // The template is a row of entries that start with their own length, taking 3, 4, 4 and 4
    // bytes. The cut at 7 falls after the second entry; a cut inside one would leave malformed
    // data.
    d.data_len = keys_saved ? 7 : 15;
    memcpy(d.data, tmpl, d.data_len);
    if(rsi_ble_set_ae_data(&d) != 0) return false;
    rsi_ble_ae_data_t r{};
    r.type = RSI_BLE_AE_SCAN_RESPONSE_DATA;
    r.operation = 3;
    r.frag_pref = 1;
    // With keys saved, the response is set with length 0, which replaces an earlier one and keeps
    // the name off the air.
    if(!keys_saved) {
        // The entry's length byte counts the type and the name but not itself. A name of 3
        // characters gives 4 there and 5 bytes in total.
        r.data_len = uint8_t(name.size() + 2);
        r.data[0] = uint8_t(name.size() + 1);
        r.data[1] = 0x09;
        memcpy(&r.data[2], name.data(), name.size());
    }
    if(rsi_ble_set_ae_data(&r) != 0) return false;
    rsi_ble_ae_adv_enable_t e{};
    e.enable = 1;
    e.no_of_sets = 1;
    return rsi_ble_start_ae_advertising(&e) == 0;
}

// The same SDK call starts and stops; enable decides. The zeroed struct addresses set 0, the one
// advertise() configures.
bool PeripheralDriver::stop_advertising() {
    rsi_ble_ae_adv_enable_t e{};
    e.enable = 0;
    e.no_of_sets = 1;
    return rsi_ble_start_ae_advertising(&e) == 0;
}

// Works from the identity in keys, so that has to be filled in first. The order matters: the
// privacy mode is refused for a peer that is not in the resolving list yet, and resolution cannot
// be switched on while advertising. A failure returns false without undoing the earlier steps.
bool PeripheralDriver::enable_privacy() {
    uint8_t size = 0;
    if(rsi_ble_get_resolving_list_size(&size) != 0 || size == 0) return false;
    if(rsi_ble_resolvlist(1, keys.Identity_addr_type, keys.Identity_addr, keys.remote_irk, keys.local_irk) != 0) return false;
    if(rsi_ble_set_addr_resolution_enable(1, 900) != 0) return false;
    return rsi_ble_set_privacy_mode(keys.Identity_addr_type, keys.Identity_addr, 0) == 0;
}

// Drops the pairing on the device's side. The new IRK means that the next peer does not get the
// key the old one knows. The accept list is left to the next advertise(), which clears it and,
// with keys_saved false, lets any central connect.
void PeripheralDriver::forget() {
    rsi_ble_set_addr_resolution_enable(0, 900);
    rsi_ble_resolvlist(3, 0, nullptr, nullptr, nullptr);
    uint8_t irk[16];
    for(uint8_t& b : irk) b = uint8_t(rand());
    rsi_ble_set_local_irk_value(irk);
    paired = keys_saved = false;
    ltk = {};
    keys = {};
}

// Answers one write that hold_writes kept back, and does nothing if none is waiting. The count
// goes down by one per call, so several held writes need several calls.
void PeripheralDriver::release_write() {
    if(pending_write == 0) return;
    pending_write--;
    rsi_ble_gatt_write_response(peer.data(), 0);
}

// Returns the SDK's status unchanged, since a full buffer is a normal result that tests look for.
// The cast is needed because the SDK takes a pointer to non-const data.
int32_t PeripheralDriver::notify(uint16_t handle, const std::vector<uint8_t>& value) {
    return rsi_ble_notify_value(peer.data(), handle, uint16_t(value.size()), const_cast<uint8_t*>(value.data()));
}

// A second indication sent before the first is confirmed comes back with an error status, and
// nothing here queues it for later.
int32_t PeripheralDriver::indicate(uint16_t handle, const std::vector<uint8_t>& value) {
    return rsi_ble_indicate_value(peer.data(), handle, uint16_t(value.size()), const_cast<uint8_t*>(value.data()));
}

// Runs until the queue is empty, including events that arrive meanwhile. The lock covers just the
// removal of one event: the handlers call the SDK, and a callback that pushes during such a call
// must not find the mutex held.
void PeripheralDriver::pump() {
    for(;;) {
        Event e;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if(queue_.empty()) return;
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        // r points into e, which ends with this round of the loop, so whatever has to last is
        // copied out below.
        const uint8_t* r = e.record.data();
        switch(e.kind) {
        case KindConnect: {
            auto* c = reinterpret_cast<const rsi_ble_event_enhance_conn_status_t*>(r);
            // The replies, notifications and disconnects that follow are addressed to this peer.
            memcpy(peer.data(), c->dev_addr, 6);
            connected = true;
            // Each link starts at the default ATT MTU of 23; a larger one from the previous link
            // must not carry over.
            mtu = 23;
            log.push_back("connected");
            break;
        }
        case KindDisconnect:
            // Encryption ends with the link, while paired and the stored keys stay, so a returning
            // peer can encrypt without pairing again.
            connected = encrypted = false;
            disconnects++;
            last_disconnect_reason = e.value;
            log.push_back("disconnected");
            advertise();
            break;
        case KindMtu:
            mtu = reinterpret_cast<const rsi_ble_event_mtu_t*>(r)->mtu_size;
            break;
        case KindRead: {
            auto* q = reinterpret_cast<const rsi_ble_read_req_t*>(r);
            // A handle without an entry gets an empty one here, so an unknown handle is answered
            // with zero bytes.
            std::vector<uint8_t>& v = values[q->handle];
            // A descriptor's value is made on the spot: two bytes, low byte first, the high one
            // zero.
            if(q->handle == battery_cccd || q->handle == uart_tx_cccd) v = {uint8_t(cccd_written), 0};
            // Keeps the offset within the value so that the length cannot go below zero. For 100
            // bytes, offset 22 leaves 78 to send, and offset 120 is taken as 100 and leaves 0.
            uint16_t offset = q->offset < v.size() ? q->offset : uint16_t(v.size());
            rsi_ble_gatt_read_response(peer.data(), q->type, q->handle, q->offset, uint16_t(v.size() - offset), v.data() + offset);
            break;
        }
        case KindWrite: {
            auto* w = reinterpret_cast<const rsi_ble_event_write_t*>(r);
            uint16_t handle = rsi_bytes2R_to_uint16(w->handle);
            // A write command expects no response in ATT, so it is logged and its value is not
            // stored.
            if(w->pkt_type != RSI_BLE_WRITE_REQUEST_EVENT) {
                log.push_back("write command");
                break;
            }
            // Descriptor writes are answered at once, even with hold_writes set, and do not show
            // up in writes.
            if(handle == battery_cccd || handle == uart_tx_cccd) {
                cccd_written = w->att_value[0];
                rsi_ble_gatt_write_response(peer.data(), 0);
                break;
            }
            writes.emplace_back(w->att_value, w->att_value + w->length);
            // A held request stays unanswered until release_write(), so a test can see what the
            // central does in the meantime.
            if(hold_writes)
                pending_write++;
            else
                rsi_ble_gatt_write_response(peer.data(), 0);
            break;
        }
        case KindIndicationDone:
            // A nonzero status means the indication was not confirmed, for instance because the
            // link went down.
            if(e.value == 0) indications_confirmed++;
            break;
        case KindMoreData:
            more_data++;
            break;
        case KindSmpResponse:
            // An existing pairing is not overwritten by a new one: the peer is disconnected, and
            // forget() has to come first.
            if(paired || refuse_pairing) {
                log.push_back("Device is paired, remove previous pairing!");
                rsi_ble_disconnect(reinterpret_cast<int8_t*>(peer.data()));
            } else {
                rsi_ble_smp_pair_response(peer.data(), 3, 1);
            }
            break;
        case KindLtkRequest:
            if(paired) {
                // Bit 0 is always set and bit 7 marks a Secure Connections key: enabled 1 and
                // sc_enable 1 give 0x81.
                uint8_t type = uint8_t(1 | ltk.enabled | (ltk.sc_enable << 7));
                rsi_ble_ltk_req_reply(peer.data(), type, ltk.localltk);
            } else {
                log.push_back("Not paired device");
                // The refusal has to go out first, with type 0 and no key; pairing is requested if
                // the SDK accepted that reply.
                if(rsi_ble_ltk_req_reply(peer.data(), 0, nullptr) == 0) rsi_ble_smp_pair_request(peer.data(), 3, 1);
            }
            break;
        case KindEncrypted:
            encrypted = true;
            // The first encryption after pairing brings the key, and the record is kept whole in
            // ltk for later LTK requests. Once paired, a further event leaves the stored key
            // alone.
            if(!paired) {
                memcpy(&ltk, r, sizeof(ltk));
                paired = true;
                log.push_back("Security data saved");
            } else {
                log.push_back("Encryption start with previously paired device");
            }
            break;
        case KindKeys:
            memcpy(&keys, r, sizeof(keys));
            // The copy above has to come first because enable_privacy() reads keys. If it fails,
            // keys_saved stays false and advertising remains open to everyone.
            keys_saved = enable_privacy();
            log.push_back(keys_saved ? "RPA keys saved" : "privacy refused");
            break;
        case KindSmpFailed:
            log.push_back("pairing failed");
            // The disconnect event that follows starts advertising again, so the peer can make
            // another attempt.
            rsi_ble_disconnect(reinterpret_cast<int8_t*>(peer.data()));
            break;
        case KindPhy: {
            auto* p = reinterpret_cast<const rsi_ble_event_phy_update_t*>(r);
            tx_phy = p->TxPhy;
            rx_phy = p->RxPhy;
            break;
        }
        case KindDataLength:
            tx_octets = reinterpret_cast<const rsi_ble_event_data_length_update_t*>(r)->MaxTxOctets;
            break;
        case KindFeatures: {
            auto* f = reinterpret_cast<const rsi_ble_event_remote_features_t*>(r);
            // The eight bytes are joined low byte first, so bit 0 of byte 1 becomes bit 8. The
            // cast to 64 bits comes before the shift because the last byte moves up by 56, more
            // than an int can hold.
            features = 0;
            for(int i = 0; i < 8; i++) features |= uint64_t(f->remote_features[i]) << (8 * i);
            break;
        }
        // Logged for tests to find; the new connection parameters are not kept.
        case KindConnUpdate:
            log.push_back("connection updated");
            break;
        }
    }
}

}  // namespace testble
