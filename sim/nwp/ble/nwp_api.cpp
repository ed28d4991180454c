// The SDK's BLE operations as the firmware calls them, on the network processor's BLE host.
#include <string.h>

#include <algorithm>

#include "rsi_ble_apis.h"
#include "rsi_bt_common_apis.h"
#include "rsi_utils.h"
#include "sim/nwp/ble/ble_world.h"
#include "sim/nwp/ble/nwp_events.h"
#include "sim/nwp/ble/nwp_host.h"
#include "sim/nwp/nwp_internal.h"

using namespace simble;
using simble::nwp::Host;

namespace {

// One operation: a command of the SDK, served by the command engine that the Wi-Fi side's
// commands take too, one at a time, under the world's lock. Refused until the firmware has
// started the network processor.
template <typename Body>
int32_t command(Body body) {
    // This value remains when the world is unpowered and the body is skipped. The lambda reports
    // SL_STATUS_OK either way and the operation's own result travels through this captured
    // variable, so the lambda must have finished when run_command returns. Arguments are checked
    // inside the bodies, so without power a bad argument gives this error too.
    int32_t result = RSI_ERROR_NOT_INITIALIZED;
    sl_status_t status = ::nwp::run_command([&]() -> sl_status_t {
        WorldLock lock;
        if(World::get().powered) result = body(Host::get());
        return SL_STATUS_OK;
    });
    return status == SL_STATUS_OK ? result : RSI_ERROR_NOT_INITIALIZED;
}

Uuid to_uuid(const uuid_t& u) {
    // Any size other than 16 is read as a 16-bit UUID, so callers that take a size from the
    // firmware check it for 2 or 16 first.
    if(u.size != 16) return Uuid::u16(u.val.val16);
    // The SDK's layout: three numbers, then two 16-bit and one 32-bit number in data4.
    const uuid128_t& v = u.val.val128;
    // Built most significant octet first, as a UUID is written, then reversed into out.le. For
    // 12345678-9ABC-DEF0-0123-456789ABCDEF the SDK holds data4 as 23 01 67 45 EF CD AB 89, so b[8]
    // and b[9] become 01 23 and b[12] to b[15] become 89 AB CD EF.
    uint8_t b[16];
    b[0] = uint8_t(v.data1 >> 24);
    b[1] = uint8_t(v.data1 >> 16);
    b[2] = uint8_t(v.data1 >> 8);
    b[3] = uint8_t(v.data1);
    b[4] = uint8_t(v.data2 >> 8);
    b[5] = uint8_t(v.data2);
    b[6] = uint8_t(v.data3 >> 8);
    b[7] = uint8_t(v.data3);
    b[8] = v.data4[1];
    b[9] = v.data4[0];
    b[10] = v.data4[3];
    b[11] = v.data4[2];
    b[12] = v.data4[7];
    b[13] = v.data4[6];
    b[14] = v.data4[5];
    b[15] = v.data4[4];
    Uuid out;
    out.size = 16;
    for(int i = 0; i < 16; i++) out.le[size_t(i)] = b[15 - i];
    return out;
}

// make_address keeps only the lowest bit of the type, so a 2 would pass as 0 if callers did not
// check here first.
bool valid_address_type(uint8_t type) { return type <= 1; }

// Takes 6 octets in the order the SDK gives them, without reversing.
Address make_address(uint8_t type, const uint8_t* bytes) {
    Address a;
    a.type = type & 1;
    memcpy(a.a.data(), bytes, 6);
    return a;
}

// While this holds, the accept list must not change under the running advertising, so clearing and
// adding are refused. With filter policy 0 the list is free to change at any time.
bool advertising_uses_accept_list(const Host& h) { return h.adv.enabled && h.adv.params.adv_filter_policy != 0; }

}  // namespace

extern "C" {

// Least significant octet first: 0x1234 is stored as 34 12.
void rsi_uint16_to_2bytes(uint8_t* dBuf, uint16_t val) {
    dBuf[0] = uint8_t(val);
    dBuf[1] = uint8_t(val >> 8);
}

// The inverse of rsi_uint16_to_2bytes: 34 12 gives 0x1234.
uint16_t rsi_bytes2R_to_uint16(const uint8_t* dBuf) { return uint16_t(dBuf[0] | (dBuf[1] << 8)); }

// ---- callback registration

void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t ble_on_adv_report_event,
                                    rsi_ble_on_connect_t ble_on_conn_status_event,
                                    rsi_ble_on_disconnect_t ble_on_disconnect_event,
                                    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
                                    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
                                    rsi_ble_on_data_length_update_t rsi_ble_on_data_length_update_event,
                                    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
                                    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
                                    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
                                    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event) {
    // Registration takes the world's lock directly and not through command(), so it also works
    // before the network processor is started. A call replaces the whole group of callbacks, and a
    // null argument overwrites the earlier pointer.
    WorldLock lock;
    Host& host = Host::get();
    simble::nwp::Callbacks& cb = host.callbacks;
    cb.adv_report = ble_on_adv_report_event;
    cb.connect = ble_on_conn_status_event;
    cb.disconnect = ble_on_disconnect_event;
    cb.ping_timeout = timeout_expired_event;
    cb.phy_update = ble_on_phy_update_complete_event;
    cb.data_length = rsi_ble_on_data_length_update_event;
    cb.enhance_connect = ble_on_enhance_conn_status_event;
    cb.directed_adv_report = ble_on_directed_adv_report_event;
    cb.conn_update = ble_on_conn_update_complete_event;
    cb.remote_conn_params = ble_on_remote_conn_params_request_event;
}

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                             rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event) {
    // Adds two callbacks to the same table and leaves those of the main GAP registration
    // untouched.
    WorldLock lock;
    Host& host = Host::get();
    host.callbacks.remote_features = ble_on_remote_features_event;
    host.callbacks.more_data = ble_on_le_more_data_req_event;
}

void rsi_ble_gatt_register_callbacks(rsi_ble_on_profiles_list_resp_t, rsi_ble_on_profile_resp_t,
                                     rsi_ble_on_char_services_resp_t, rsi_ble_on_inc_services_resp_t,
                                     rsi_ble_on_att_desc_resp_t, rsi_ble_on_read_resp_t, rsi_ble_on_write_resp_t,
                                     rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
                                     rsi_ble_on_gatt_prepare_write_event_t ble_on_gatt_prepare_write_event,
                                     rsi_ble_on_execute_write_event_t ble_on_execute_write_event,
                                     rsi_ble_on_read_req_event_t ble_on_read_req_event,
                                     rsi_ble_on_mtu_event_t ble_on_mtu_event, rsi_ble_on_gatt_error_resp_t,
                                     rsi_ble_on_gatt_desc_val_event_t, rsi_ble_on_event_profiles_list_t,
                                     rsi_ble_on_event_profile_by_uuid_t, rsi_ble_on_event_read_by_char_services_t,
                                     rsi_ble_on_event_read_by_inc_services_t, rsi_ble_on_event_read_att_value_t,
                                     rsi_ble_on_event_read_resp_t, rsi_ble_on_event_write_resp_t,
                                     rsi_ble_on_event_indication_confirmation_t ble_on_indicate_confirmation_event,
                                     rsi_ble_on_event_prepare_write_resp_t) {
    // The client-role callbacks are kept nowhere: this NWP is never a GATT client.
    WorldLock lock;
    // The unnamed parameters are there to match the SDK's signature and are dropped. What is kept
    // serves the GATT server: writes, reads, the MTU and confirmations of indications.
    Host& host = Host::get();
    simble::nwp::Callbacks& cb = host.callbacks;
    cb.write = ble_on_gatt_event;
    cb.prepare_write = ble_on_gatt_prepare_write_event;
    cb.execute_write = ble_on_execute_write_event;
    cb.read_request = ble_on_read_req_event;
    cb.mtu = ble_on_mtu_event;
    cb.indication_confirmation = ble_on_indicate_confirmation_event;
}

void rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t, rsi_ble_on_smp_response_t ble_on_smp_response_event,
                                    rsi_ble_on_smp_passkey_t, rsi_ble_on_smp_failed_t ble_on_smp_failed_event,
                                    rsi_ble_on_encrypt_started_t rsi_ble_on_encrypt_started_event,
                                    rsi_ble_on_smp_passkey_display_t, rsi_ble_on_sc_passkey_t,
                                    rsi_ble_on_le_ltk_req_event_t ble_on_le_ltk_req_event,
                                    rsi_ble_on_le_security_keys_t ble_on_le_security_keys_event,
                                    rsi_ble_on_cli_smp_response_t, rsi_ble_on_sc_method_t) {
    // Passkeys and the client-role events never occur: the NWP pairs with Just Works as a
    // peripheral only.
    WorldLock lock;
    // As with GATT, only the named parameters are stored. ltk_request is the event that
    // rsi_ble_ltk_req_reply answers.
    Host& host = Host::get();
    simble::nwp::Callbacks& cb = host.callbacks;
    cb.smp_response = ble_on_smp_response_event;
    cb.smp_failed = ble_on_smp_failed_event;
    cb.encrypt_started = rsi_ble_on_encrypt_started_event;
    cb.ltk_request = ble_on_le_ltk_req_event;
    cb.security_keys = ble_on_le_security_keys_event;
}

// ---- addresses and advertising

int32_t rsi_bt_get_local_device_address(uint8_t* resp) {
    return command([&](Host& host) -> int32_t {
        // The caller's buffer must hold 6 octets; its size cannot be checked here.
        if(!resp) return RSI_ERROR_INVALID_PARAM;
        memcpy(resp, host.public_address.a.data(), 6);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr) {
    return command([&](Host& host) -> int32_t {
        if(!random_addr) return RSI_ERROR_INVALID_PARAM;
        // The own address must not change while it may be on the air, so advertising has to be
        // stopped first.
        if(host.adv.enabled) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        host.random_address = make_address(AddressTypeRandom, random_addr);
        // Remembered because rsi_ble_start_ae_advertising refuses the own address types that need
        // a random address until one has been set.
        host.random_set = true;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_clear_acceptlist(void) {
    return command([&](Host& host) -> int32_t {
        if(advertising_uses_accept_list(host)) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        host.accept_list.clear();
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_addto_acceptlist(int8_t* dev_address, uint8_t dev_addr_type) {
    return command([&](Host& host) -> int32_t {
        if(!dev_address || !valid_address_type(dev_addr_type)) return RSI_BT_ERROR_INVALID_PARAMETERS;
        if(advertising_uses_accept_list(host)) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        Address a = make_address(dev_addr_type, reinterpret_cast<const uint8_t*>(dev_address));
        // Looked up before the size check, so adding an address that is already listed succeeds
        // even when the list is full, and no entry appears twice.
        if(std::find(host.accept_list.begin(), host.accept_list.end(), a) != host.accept_list.end()) return RSI_SUCCESS;
        if(host.accept_list.size() >= simble::nwp::kAcceptListSize) return RSI_BT_ERROR_MEMORY_CAPACITY_EXCEEDED;
        host.accept_list.push_back(a);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_ae_params(void* ble_ae_params, int8_t* sel_tx_pwr) {
    return command([&](Host& host) -> int32_t {
        if(!ble_ae_params) return RSI_ERROR_INVALID_PARAM;
        // A local copy needs no alignment from the caller's pointer, and the host's parameters
        // change only after every check has passed. A refused call leaves the earlier ones in
        // force.
        rsi_ble_ae_adv_params_t p;
        memcpy(&p, ble_ae_params, sizeof(p));
        if(host.adv.enabled) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        // One set, legacy PDUs, undirected (the NWP offers nothing else).
        bool legacy = p.adv_event_prop & RSI_BLE_AE_PROP_LEGACY;
        // The shortest interval, 0x20 units of 0.625 ms, is 20 ms, and the maximum may not be
        // below the minimum. The channel map has one bit for each of the three advertising
        // channels, so 1 to 7 are valid. Values outside a field's range are refused here, as
        // nothing later in this call looks at them.
        if(p.adv_handle != 0 || !legacy || (p.adv_event_prop & (RSI_BLE_AE_PROP_DIRECTED | RSI_BLE_AE_PROP_HIGH_DUTY)) ||
           (p.adv_event_prop & ~0x7Fu) || p.primary_adv_interval_min < 0x20 ||
           p.primary_adv_interval_max < p.primary_adv_interval_min || p.primary_adv_interval_max > 0xFFFFFF ||
           p.primary_adv_chnl_map == 0 || p.primary_adv_chnl_map > 7 || p.own_addr_type > 3 || p.peer_addr_type > 1 ||
           p.adv_filter_policy > 3 || (p.primary_adv_phy != 1 && p.primary_adv_phy != 3))
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        host.adv.params = p;
        host.adv.configured = true;
        // 0x7F means that the host has no preference and is reported as 0. Other requests are
        // capped at 10: 20 gives 10, and -5 stays -5. The selected power goes only to the caller;
        // host.adv.params keeps the requested one.
        int8_t power = p.adv_tx_power == 0x7F ? 0 : std::min<int8_t>(p.adv_tx_power, 10);
        if(sel_tx_pwr) *sel_tx_pwr = power;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_ae_set_scan_params(void* ae_scan_params) {
    return command([&](Host& host) -> int32_t {
        if(!ae_scan_params) return RSI_ERROR_INVALID_PARAM;
        rsi_ble_ae_set_scan_params_t p;
        memcpy(&p, ae_scan_params, sizeof(p));
        // Only bits 0 and 2 may be set in scanning_phys, which is why the loop below steps by 2.
        if(p.own_addr_type > 3 || p.scanning_filter_policy > 3 || (p.scanning_phys & ~0x05u))
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        // ScanParams is packed: entry moves on only for a PHY that is selected. With scanning_phys
        // 0x05, bit 0 uses ScanParams[0] and bit 2 uses ScanParams[1]; with 0x04 alone, bit 2 uses
        // ScanParams[0].
        int entry = 0;
        for(int bit = 0; bit < 3; bit += 2) {
            if(!(p.scanning_phys & (1u << bit))) continue;
            const ae_scan_params_t& s = p.ScanParams[entry++];
            // The window is the part of each interval spent listening, so it cannot be longer than
            // the interval.
            if(s.ScanType > 1 || s.ScanInterval < 4 || s.ScanWindow < 4 || s.ScanWindow > s.ScanInterval)
                return RSI_BT_ERROR_INVALID_PARAMETERS;
        }
        host.scan_params = p;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_ae_data(void* ble_ae_data) {
    return command([&](Host& host) -> int32_t {
        if(!ble_ae_data) return RSI_ERROR_INVALID_PARAM;
        const rsi_ble_ae_data_t* d = static_cast<const rsi_ble_ae_data_t*>(ble_ae_data);
        if(d->adv_handle != 0 || (d->type != RSI_BLE_AE_ADVERTISING_DATA && d->type != RSI_BLE_AE_SCAN_RESPONSE_DATA))
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        // Legacy advertising takes its data whole, 31 octets at most.
        if(d->operation != RSI_BLE_AE_DATA_OPERATION_COMPLETE || d->data_len > RSI_BLE_LEGACY_ADV_DATA_LEN)
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        // Replaces the earlier data as a whole, so a length of 0 empties it. The host keeps its
        // own copy and the caller's buffer is free after the call. This is accepted while
        // advertising is enabled.
        Bytes data(d->data, d->data + d->data_len);
        if(d->type == RSI_BLE_AE_ADVERTISING_DATA)
            host.adv.data = data;
        else
            host.adv.scan_response = data;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_start_ae_advertising(void* adv_enable) {
    return command([&](Host& host) -> int32_t {
        if(!adv_enable) return RSI_ERROR_INVALID_PARAM;
        rsi_ble_ae_adv_enable_t e;
        memcpy(&e, adv_enable, sizeof(e));
        // Starting needs exactly one set with handle 0. Stopping also accepts a count of 0 and
        // does not look at the handle.
        if(e.enable > 1 || (e.enable && (e.no_of_sets != 1 || e.adv_handle != 0)) || (!e.enable && e.no_of_sets > 1))
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        if(!e.enable) {
            // The flag is written before the host is told, because start_advertising_changed takes
            // no argument. Stopping succeeds even when nothing was being advertised.
            host.adv.enabled = false;
            host.start_advertising_changed();
            return RSI_SUCCESS;
        }
        uint8_t own = host.adv.params.own_addr_type;
        bool connectable = host.adv.params.adv_event_prop & RSI_BLE_AE_PROP_CONNECTABLE;
        // Parameters must have been set first. Own address types 1 and 3 also need a random
        // address. Connectable advertising is refused while a connection exists, since the host
        // holds a single one; advertising that is not connectable may still start.
        if(!host.adv.configured || ((own == 1 || own == 3) && !host.random_set) || (connectable && host.conn))
            return RSI_BT_ERROR_COMMAND_DISALLOWED;
        host.adv.enabled = true;
        host.start_advertising_changed();
        return RSI_SUCCESS;
    });
}

// ---- the connection

int32_t rsi_ble_disconnect(int8_t* dev_address) {
    return command([&](Host& host) -> int32_t {
        // The lookup by address is the guard shared by the calls that act on a connection: no
        // match returns an error before the link is touched.
        Host::Connection* conn = host.connection_of(reinterpret_cast<const uint8_t*>(dev_address));
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // The link is ended in the peripheral's name. conn is not used after this call, which may
        // end the connection it points to.
        conn->link->terminate(SidePeripheral, kReasonRemoteUser);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_setphy(int8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(reinterpret_cast<const uint8_t*>(remote_dev_address));
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // Each PHY argument is a set of three bits and may not be empty. Only the two lowest go on
        // to the link, so 7 becomes 3; coded_phy is checked for its range and then has no effect.
        if(tx_phy == 0 || rx_phy == 0 || tx_phy > 7 || rx_phy > 7 || coded_phy > 2) return RSI_BT_ERROR_INVALID_PARAMETERS;
        conn->link->request_phy(SidePeripheral, tx_phy & 3, rx_phy & 3);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_data_len(uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(remote_dev_address);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // The ranges are those of LE data length: 27 to 251 octets and 328 to 17040 microseconds.
        // Only the octets are passed on; the time is just checked.
        if(tx_octets < 27 || tx_octets > 251 || tx_time < 328 || tx_time > 17040) return RSI_BT_ERROR_INVALID_PARAMETERS;
        conn->link->request_data_length(SidePeripheral, tx_octets);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_wo_resp_notify_buf_info(uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // The count matters in mode 1 alone, where 0 is refused because no notification could then
        // be sent. Mode 0 goes back to the default number and ignores buf_cnt.
        if(buf_mode > 1 || (buf_mode == 1 && (buf_cnt == 0 || buf_cnt > simble::nwp::kMaxNotifyBuffers))) return RSI_ERROR_INVALID_PARAM;
        // Buffers already in use are not touched. If the new number is at or below buffers_used,
        // rsi_ble_notify_value refuses until enough of them are free.
        conn->buffers = buf_mode == 0 ? simble::nwp::kDefaultNotifyBuffers : buf_cnt;
        return RSI_SUCCESS;
    });
}

// ---- the GATT database and its transfers

int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* p_resp_serv) {
    return command([&](Host& host) -> int32_t {
        if(!p_resp_serv || (service_uuid.size != 2 && service_uuid.size != 16)) return RSI_ERROR_INVALID_PARAM;
        size_t index = 0;
        uint16_t start = 0;
        // The response is filled in only after this succeeds, so a failed call leaves the caller's
        // structure as it was.
        int32_t status = host.db.add_service(to_uuid(service_uuid), &index, &start);
        if(status != RSI_SUCCESS) return status;
        // The service's handle is its position in the database (never 0).
        p_resp_serv->serv_handler = reinterpret_cast<void*>(uintptr_t(index + 1));
        p_resp_serv->start_handle = start;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p_attribute) {
    return command([&](Host& host) -> int32_t {
        if(!p_attribute || (p_attribute->att_uuid.size != 2 && p_attribute->att_uuid.size != 16) ||
           p_attribute->data_len > RSI_BLE_MAX_ATT_VALUE_LEN)
            return RSI_ERROR_INVALID_PARAM;
        // Holds the position plus one, as given out by rsi_ble_add_service; 0 therefore means no
        // service, and 1 is taken off again when the database is called.
        uintptr_t service = reinterpret_cast<uintptr_t>(p_attribute->serv_handler);
        if(service == 0) return RSI_BLE_ERROR_INVALID_HANDLE;
        Uuid type = to_uuid(p_attribute->att_uuid);
        Bytes data(p_attribute->data, p_attribute->data + p_attribute->data_len);
        // The SDK writes a characteristic declaration as properties, a reserved octet, the value
        // handle and the UUID (a 128-bit one in the SDK's layout); the air carries properties, value
        // handle and the UUID least significant octet first.
        if(type == Uuid::u16(gatt::kCharacteristic) && (data.size() == 6 || data.size() == 20)) {
            // Six octets become five: 12 00 05 00 37 2A is stored as 12 05 00 37 2A, dropping the
            // reserved octet. With a 128-bit UUID, 20 octets become 19. A declaration of any other
            // length goes to the database unchanged.
            Bytes declaration{data[0], data[2], data[3]};
            if(data.size() == 6) {
                declaration.push_back(data[4]);
                declaration.push_back(data[5]);
            } else {
                // The octets from position 4 on are in the SDK's layout, so they go through uuid_t
                // and to_uuid, whose le array is already in air order.
                uuid_t u{};
                u.size = 16;
                memcpy(&u.val.val128, &data[4], 16);
                Uuid wire = to_uuid(u);
                declaration.insert(declaration.end(), wire.le.begin(), wire.le.end());
            }
            data = declaration;
        }
        // The handle is chosen by the firmware, and the database's status is returned as it is.
        return host.db.add_attribute(service - 1, p_attribute->handle, type, p_attribute->property,
                                         p_attribute->config_bitmap, data.data(), data.size());
    });
}

int32_t rsi_ble_gatt_write_response(uint8_t* dev_addr, uint8_t type) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // Only a plain acceptance, type 0, is supported. Whether a write is waiting at all is for
        // write_response to tell, and its status goes back to the firmware.
        if(type != 0) return RSI_ERROR_INVALID_PARAM;
        return conn->att->write_response();
    });
}

int32_t rsi_ble_indicate_confirm(uint8_t* dev_addr) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // The NWP receives no indications (it is no GATT client): what waits is the central's write.
        return conn->att->write_response();
    });
}

int32_t rsi_ble_gatt_read_response(uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint16_t offset,
                                   uint16_t length, uint8_t* response) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // The answer belongs to a read that the ATT server holds open, so matching it to the
        // request is left to read_response. Note that the pointer comes before the length there.
        return conn->att->read_response(read_type, handle, offset, response, length);
    });
}

int32_t rsi_ble_notify_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // An empty value needs no pointer; a length without data is refused.
        if(data_len && !p_data) return RSI_ERROR_INVALID_PARAM;
        // With 2 buffers, two notifications are taken and a third gets the buffer-full error until
        // one is free again. The refusal is also noted in buffers_exhausted, so the connection
        // knows that the firmware was turned away.
        if(conn->buffers_used >= conn->buffers) {
            conn->buffers_exhausted = true;
            return RSI_ERROR_BLE_DEV_BUF_FULL;
        }
        // Marks what notify sends as a notification that holds a buffer. The tag is put back to 0
        // straight after, so that PDUs sent later for other reasons do not carry it; the world's
        // lock keeps others from sending in between.
        conn->next_tag = 1;
        int32_t status = conn->att->notify(handle, p_data, data_len);
        conn->next_tag = 0;
        // A notification that was refused occupies no buffer. Counting it would slowly use up the
        // connection's allowance.
        if(status == RSI_SUCCESS) conn->buffers_used++;
        return status;
    });
}

int32_t rsi_ble_indicate_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(dev_addr);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        if(data_len && !p_data) return RSI_ERROR_INVALID_PARAM;
        // Indications do not count against the notification buffers; whether one may be sent now
        // is decided by indicate.
        return conn->att->indicate(handle, p_data, data_len);
    });
}

// ---- pairing and privacy

int32_t rsi_ble_set_local_irk_value(uint8_t* l_irk) {
    return command([&](Host& host) -> int32_t {
        if(!l_irk) return RSI_ERROR_INVALID_PARAM;
        // Sets the host's own identity key. Entries of the resolving list carry a local key of
        // their own, which this does not change.
        memcpy(host.local_irk.data(), l_irk, 16);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_get_resolving_list_size(uint8_t* resp) {
    return command([&](Host&) -> int32_t {
        // The answer is the list's capacity and not the number of entries in it.
        if(!resp) return RSI_ERROR_INVALID_PARAM;
        *resp = uint8_t(simble::nwp::kResolvingListSize);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, uint8_t* remote_dev_address,
                           uint8_t* peer_irk, uint8_t* local_irk) {
    return command([&](Host& host) -> int32_t {
        // The list may not change while it is in use, that is while resolution and advertising are
        // both on. This covers adding, removing and clearing alike.
        if(host.resolution_enabled && host.adv.enabled) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        // Type 3 clears the list and needs no address, so it is handled before the arguments are
        // checked. Types 1 and 2 add and remove one identity.
        if(process_type == 3) {
            host.resolving.clear();
            return RSI_SUCCESS;
        }
        if((process_type != 1 && process_type != 2) || !remote_dev_address || !valid_address_type(remote_dev_addr_type))
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        Address identity = make_address(remote_dev_addr_type, remote_dev_address);
        auto it = std::find_if(host.resolving.begin(), host.resolving.end(),
                               [&](const simble::nwp::ResolvingEntry& e) { return e.identity == identity; });
        // Removing an identity that is not listed is an error, and the keys are not looked at for
        // it.
        if(process_type == 2) {
            if(it == host.resolving.end()) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
            host.resolving.erase(it);
            return RSI_SUCCESS;
        }
        if(!peer_irk || !local_irk) return RSI_BT_ERROR_INVALID_PARAMETERS;
        // An identity may be listed once. Unlike the accept list, a repeat is refused, so new keys
        // for a known peer need a removal first.
        if(it != host.resolving.end()) return RSI_BT_ERROR_INVALID_PARAMETERS;
        if(host.resolving.size() >= simble::nwp::kResolvingListSize) return RSI_BT_ERROR_MEMORY_CAPACITY_EXCEEDED;
        // The privacy mode stays at the entry's default until rsi_ble_set_privacy_mode changes it.
        simble::nwp::ResolvingEntry e;
        e.identity = identity;
        memcpy(e.peer_irk.data(), peer_irk, 16);
        memcpy(e.local_irk.data(), local_irk, 16);
        host.resolving.push_back(e);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout) {
    return command([&](Host& host) -> int32_t {
        // The time-out is in seconds, 1 to 41400 (0xA1B8), which is eleven and a half hours. It is
        // checked when resolution is switched off too, so a 0 is refused even then.
        if(enable > 1 || tout == 0 || tout > 0xA1B8) return RSI_BT_ERROR_INVALID_PARAMETERS;
        if(host.adv.enabled) return RSI_BT_ERROR_COMMAND_DISALLOWED;
        host.resolution_enabled = enable == 1;
        host.rpa_timeout_s = tout;
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, uint8_t* remote_dev_address, uint8_t privacy_mode) {
    return command([&](Host& host) -> int32_t {
        if(!remote_dev_address || !valid_address_type(remote_dev_addr_type) || privacy_mode > 1)
            return RSI_BT_ERROR_INVALID_PARAMETERS;
        Address identity = make_address(remote_dev_addr_type, remote_dev_address);
        // By reference, so that the mode is changed in the list itself. The peer must have been
        // added with rsi_ble_resolvlist before.
        for(simble::nwp::ResolvingEntry& e : host.resolving) {
            if(e.identity == identity) {
                e.privacy_mode = privacy_mode;
                return RSI_SUCCESS;
            }
        }
        return RSI_BT_ERROR_UNKNOWN_CONNECTION;
    });
}

int32_t rsi_ble_ltk_req_reply(uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* p_ltk) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(remote_dev_address);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // A reply is taken once for each request; a second one, or one that nobody asked for, must
        // not reach the link.
        if(!conn->ltk_request_pending) return RSI_BLE_ERROR_NO_REQUEST_PENDING;
        // The lowest bit says that a key is given, and 0x80 that it came from LE Secure
        // Connections: 0x81 sets both, 0x01 is a legacy key, 0x00 is a refusal.
        bool positive = reply_type & 1;
        // Checked before the pending flag is cleared, so the firmware can reply again with a key
        // after this error.
        if(positive && !p_ltk) return RSI_ERROR_INVALID_PARAM;
        conn->ltk_request_pending = false;
        if(positive) {
            memcpy(conn->enc_ltk.data(), p_ltk, 16);
            conn->enc_sc = (reply_type & 0x80) != 0;
            // The key now comes from the firmware's reply and not from a pairing on this
            // connection.
            conn->enc_pairing_key = false;
        }
        // After a refusal enc_ltk still holds its earlier content, and the first argument tells
        // the link that no key was given.
        conn->link->ltk_reply(positive, conn->enc_ltk);
        return RSI_SUCCESS;
    });
}

int32_t rsi_ble_smp_pair_request(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(remote_dev_address);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // A peripheral cannot start pairing itself. It sends a Security Request, and the central
        // decides whether to begin.
        return conn->smp->security_request(io_capability, mitm_req != 0);
    });
}

int32_t rsi_ble_smp_pair_response(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req) {
    return command([&](Host& host) -> int32_t {
        Host::Connection* conn = host.connection_of(remote_dev_address);
        if(!conn) return RSI_BT_ERROR_UNKNOWN_CONNECTION;
        // Answers a pairing that the central has begun. Whether one is waiting is known to the
        // security manager, whose status is returned.
        return conn->smp->pair_response(io_capability, mitm_req != 0);
    });
}

}  // extern "C"
