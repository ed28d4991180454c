/*
 * Connects the SDK's BLE callbacks to the worker. Callbacks for the events in use hand their
 * record to one helper, which has the event processor copy and queue it for handling on the
 * worker's loop. Two others call the transmitter directly on the calling thread, and the rest only
 * log. ble_nwp_core_config_callbacks sets the two static pointers they share, then registers
 * everything. Nothing here clears those pointers, so both objects must stay valid for as long as
 * callbacks can arrive.
 */
#include "applications/services/ble/worker/ble_nwp_core.h"

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG "BleNWP"

static BleIncomingNwpEventProcessor* ble_nwp_event_processor;
static BleTransmitter* ble_nwp_transmitter;

// The callbacks carry no context argument, so the target comes from the static pointer. An event
// that arrives before configuration, or without a record, is dropped silently. The record is
// copied before this returns, so it need only live as long as the callback, but it must be at
// least `size` bytes long. With a full queue the SDK's thread can be held here for the 100 ms of
// the put.
static void ble_nwp_forward(BleIncomingNwpEventType type, const void* record, size_t size) {
    BleIncomingNwpEventProcessor* processor = __atomic_load_n(&ble_nwp_event_processor, __ATOMIC_ACQUIRE);
    if(!processor || !record) return;
    ble_incoming_nwp_event_processor_spawn_event(processor, type, size, record);
}

void ble_nwp_core_config_callbacks(BleIncomingNwpEventProcessor* event_processor, BleTransmitter* transmitter);

// ---- the events the worker handles (records copied at the sizes the SDK delivers)

void rsi_ble_gap_on_enhance_connect_event(rsi_ble_event_enhance_conn_status_t* event) {
    // The length is a constant, not a sizeof, so the handler gets exactly 30 bytes whatever the
    // compiler makes of the struct. If the SDK's record changes, this number and the handler that
    // reads the copy have to follow by hand; the same goes for the other callbacks below.
    ble_nwp_forward(BleIncomingNwpEventTypeConnected, event, 30);
}

void rsi_ble_gap_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t reason) {
    (void)reason;
    // The reason is an argument of its own and is not forwarded: the Disconnected handler learns
    // only what the 7 copied bytes hold.
    ble_nwp_forward(BleIncomingNwpEventTypeDisconnected, event, 7);
}

void rsi_ble_gap_on_phy_update_complete_event(rsi_ble_event_phy_update_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypePhyUpdateComplete, event, 8);
}

void rsi_ble_gap_on_conn_update_complete_event(rsi_ble_event_conn_update_t* event, uint16_t resp_status) {
    (void)resp_status;
    // The event goes out under the same type whatever resp_status says, and the status itself is
    // left behind. The encryption-started and pairing-failed callbacks drop theirs in the same
    // way.
    ble_nwp_forward(BleIncomingNwpEventTypeConnUpdate, event, 12);
}

void rsi_ble_gap_on_data_length_update_event(rsi_ble_event_data_length_update_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypeDataLengthChange, event, 14);
}

void rsi_ble_gap_ext_on_remote_features_event(rsi_ble_event_remote_features_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypeReceiveRemoteFeatures, event, 14);
}

void rsi_ble_gatt_read_request_event(uint16_t event_id, rsi_ble_read_req_t* event) {
    (void)event_id;
    // No reply is sent from this callback. The request waits its turn behind the events queued
    // before it, so a slow handler delays it.
    ble_nwp_forward(BleIncomingNwpEventTypeReadRequest, event, 12);
}

void rsi_ble_gatt_on_write_event(uint16_t event_id, rsi_ble_event_write_t* event) {
    (void)event_id;
    // The full 251 bytes are copied for each write, however short the written value. The handler
    // therefore always sees data_size 251 and cannot take the value's length from it.
    ble_nwp_forward(BleIncomingNwpEventTypeWrite, event, 251);
}

void rsi_ble_gatt_on_mtu_event(rsi_ble_event_mtu_t* event) { ble_nwp_forward(BleIncomingNwpEventTypeMtu, event, 8); }

void rsi_ble_smp_on_response(rsi_bt_event_smp_resp_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypeSmpResponse, event, 12);
}

void rsi_ble_smp_on_encrypt_started(uint16_t resp_status, rsi_bt_event_encryption_enabled_t* event) {
    (void)resp_status;
    ble_nwp_forward(BleIncomingNwpEventTypeSmpEncryptStarted, event, 36);
}

void rsi_ble_smp_on_le_ltk_req_event(rsi_bt_event_le_ltk_request_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypeSmpLtkRequest, event, 18);
}

void rsi_ble_smp_on_le_security_keys(rsi_bt_event_le_security_keys_t* event) {
    ble_nwp_forward(BleIncomingNwpEventTypeSmpSecurityKeys, event, 80);
}

void rsi_ble_smp_on_failed(uint16_t resp_status, rsi_bt_event_smp_failed_t* event) {
    (void)resp_status;
    ble_nwp_forward(BleIncomingNwpEventTypeSmpPairingFailed, event, 6);
}

// ---- the transport's two, straight to the transmitter

void rsi_ble_gatt_on_event_indicate_confirmation_event(uint16_t resp_status, rsi_ble_set_att_resp_t* event) {
    (void)event;
    // A bad status is only logged. The transmitter is told that the indication is done in either
    // case and does not learn the status.
    if(resp_status != 0) VESK_LOG_W(TAG, "Indicate_CB: %d", (int)resp_status);
    BleTransmitter* transmitter = __atomic_load_n(&ble_nwp_transmitter, __ATOMIC_ACQUIRE);
    if(transmitter) ble_transmitter_indication_done(transmitter);
}

void rsi_ble_gap_ext_on_le_more_data_request_event(rsi_ble_event_le_dev_buf_ind_t* event) {
    (void)event;
    BleTransmitter* transmitter = __atomic_load_n(&ble_nwp_transmitter, __ATOMIC_ACQUIRE);
    // This call does not pass through the queue, so it can overtake events still waiting for the
    // worker, and neither a full queue nor the processor's run flag holds it back. The transmitter
    // must accept it on the SDK's thread; the same is true of the indication confirmation above.
    if(transmitter) ble_transmitter_need_more_data(transmitter);
}

// ---- the events this peripheral does not use

#define BLE_NWP_NOT_IMPLEMENTED() VESK_LOG_W(TAG, "%s - not implemented!", __func__)

// __func__ expands inside each function that uses the macro, so the log line names the event that
// arrived. A single shared callback could not do that, and the parameter types differ as well.
void rsi_ble_gap_on_adv_report_event(rsi_ble_event_adv_report_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gap_event_le_ping_time_expired_event_dummy(rsi_ble_event_le_ping_time_expired_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gap_on_directed_adv_report_event_dummy(rsi_ble_event_directedadv_report_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gap_on_remote_conn_params_request_event_dummy(rsi_ble_event_remote_conn_param_req_t*, uint16_t) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_profiles_list_resp_event_dummy(uint16_t, rsi_ble_resp_profiles_list_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_profile_resp_event_dummy(uint16_t, profile_descriptors_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_char_services_resp_event_dummy(uint16_t, rsi_ble_resp_char_services_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_inc_services_resp_event_dummy(uint16_t, rsi_ble_resp_inc_services_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_att_desc_resp_dummy(uint16_t, rsi_ble_resp_att_descs_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_read_resp_event_dummy(uint16_t, uint16_t, rsi_ble_resp_att_value_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_write_resp_event_dummy(uint16_t, uint16_t) { BLE_NWP_NOT_IMPLEMENTED(); }
// Prepare and execute write, the two steps of a queued ATT write, both end in a log line. Only
// rsi_ble_gatt_on_write_event brings written data to the worker.
static void rsi_ble_gatt_on_prepare_write_event_dummy(uint16_t, rsi_ble_event_prepare_write_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_execute_write_event_dummy(uint16_t, rsi_ble_execute_write_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_error_resp_dummy(uint16_t, rsi_ble_event_error_resp_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_desc_val_event_dummy(uint16_t, rsi_ble_event_gatt_desc_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_event_profiles_list_dummy(uint16_t, rsi_ble_event_profiles_list_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_event_profile_by_uuid_dummy(uint16_t, rsi_ble_event_profile_by_uuid_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_event_read_by_char_services_dummy(uint16_t, rsi_ble_event_read_by_type1_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_event_read_by_inc_services_dummy(uint16_t, rsi_ble_event_read_by_type2_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_event_read_att_value_dummy(uint16_t, rsi_ble_event_read_by_type3_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_gatt_on_event_read_resp_dummy(uint16_t, rsi_ble_event_att_value_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_event_write_resp_dummy(uint16_t, rsi_ble_set_att_resp_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_gatt_on_event_prepare_write_resp_dummy(uint16_t, rsi_ble_prepare_write_resp_t*) {
    BLE_NWP_NOT_IMPLEMENTED();
}
static void rsi_ble_smp_on_request_dummy(rsi_bt_event_smp_req_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
// The passkey events only log: no passkey is shown, compared or sent in reply from here.
static void rsi_ble_smp_on_passkey_dummy(rsi_bt_event_smp_passkey_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_smp_on_passkey_display_dummy(rsi_bt_event_smp_passkey_display_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_smp_on_sc_passkey_dummy(rsi_bt_event_sc_passkey_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_smp_on_cli_smp_response_event_dummy(rsi_bt_event_cli_smp_resp_t*) { BLE_NWP_NOT_IMPLEMENTED(); }
static void rsi_ble_smp_on_sc_method_dummy(rsi_bt_event_sc_method_t*) { BLE_NWP_NOT_IMPLEMENTED(); }

void ble_nwp_core_config_callbacks(BleIncomingNwpEventProcessor* event_processor, BleTransmitter* transmitter) {
    vesk_check(event_processor && transmitter);
    // Both pointers are stored before the first registration, because a callback may fire as soon
    // as it is registered and would drop its event on a null pointer. The release stores pair with
    // the acquire loads in the callbacks, which so see the objects fully set up.
    __atomic_store_n(&ble_nwp_event_processor, event_processor, __ATOMIC_RELEASE);
    __atomic_store_n(&ble_nwp_transmitter, transmitter, __ATOMIC_RELEASE);
    // The slots are positional. The second one gets no callback; connections are reported to the
    // worker through rsi_ble_gap_on_enhance_connect_event.
    rsi_ble_gap_register_callbacks(rsi_ble_gap_on_adv_report_event, nullptr, rsi_ble_gap_on_disconnect_event,
                                   rsi_ble_gap_event_le_ping_time_expired_event_dummy,
                                   rsi_ble_gap_on_phy_update_complete_event, rsi_ble_gap_on_data_length_update_event,
                                   rsi_ble_gap_on_enhance_connect_event, rsi_ble_gap_on_directed_adv_report_event_dummy,
                                   rsi_ble_gap_on_conn_update_complete_event,
                                   rsi_ble_gap_on_remote_conn_params_request_event_dummy);
    rsi_ble_gap_extended_register_callbacks(rsi_ble_gap_ext_on_remote_features_event,
                                            rsi_ble_gap_ext_on_le_more_data_request_event);
    // Take care with the order: the write-response dummy and the indication confirmation have the
    // same signature, so swapping them would still compile. Confirmations would then only be
    // logged and the transmitter would never hear that its indication is done.
    rsi_ble_gatt_register_callbacks(
        rsi_ble_gatt_profiles_list_resp_event_dummy, rsi_ble_gatt_profile_resp_event_dummy,
        rsi_ble_gatt_on_char_services_resp_event_dummy, rsi_ble_gatt_inc_services_resp_event_dummy,
        rsi_ble_gatt_on_att_desc_resp_dummy, rsi_ble_gatt_read_resp_event_dummy, rsi_ble_gatt_write_resp_event_dummy,
        rsi_ble_gatt_on_write_event, rsi_ble_gatt_on_prepare_write_event_dummy, rsi_ble_gatt_on_execute_write_event_dummy,
        rsi_ble_gatt_read_request_event, rsi_ble_gatt_on_mtu_event, rsi_ble_gatt_on_error_resp_dummy,
        rsi_ble_gatt_on_desc_val_event_dummy, rsi_ble_gatt_on_event_profiles_list_dummy,
        rsi_ble_gatt_on_event_profile_by_uuid_dummy, rsi_ble_gatt_on_event_read_by_char_services_dummy,
        rsi_ble_gatt_on_event_read_by_inc_services_dummy, rsi_ble_gatt_on_event_read_att_value_dummy,
        rsi_ble_gatt_on_event_read_resp_dummy, rsi_ble_gatt_on_event_write_resp_dummy,
        rsi_ble_gatt_on_event_indicate_confirmation_event, rsi_ble_gatt_on_event_prepare_write_resp_dummy);
    // Five of these eleven slots forward to the worker, the other six only log. Handling one more
    // event takes a callback in place of its dummy, a type below BleIncomingNwpEventTypeCount and
    // an entry in event_handlers.
    rsi_ble_smp_register_callbacks(rsi_ble_smp_on_request_dummy, rsi_ble_smp_on_response, rsi_ble_smp_on_passkey_dummy,
                                   rsi_ble_smp_on_failed, rsi_ble_smp_on_encrypt_started,
                                   rsi_ble_smp_on_passkey_display_dummy, rsi_ble_smp_on_sc_passkey_dummy,
                                   rsi_ble_smp_on_le_ltk_req_event, rsi_ble_smp_on_le_security_keys,
                                   rsi_ble_smp_on_cli_smp_response_event_dummy, rsi_ble_smp_on_sc_method_dummy);
}
