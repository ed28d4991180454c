// The network processor's BLE callbacks: each copies its event for the worker's event processor
// and returns; the indication confirmation and the free-buffer report go straight to the
// transmitter. The events this peripheral does not use have callbacks that only log.
#pragma once

#include <stdint.h>

#include "applications/services/ble/worker/ble_event_processor.h"
#include "applications/services/ble/worker/ble_transmitter.h"
#include "rsi_ble_apis.h"

// Stores both and registers every callback with the network processor.
void ble_nwp_core_config_callbacks(BleIncomingNwpEventProcessor* event_processor, BleTransmitter* transmitter);

// The callbacks (the SDK's event thread).
void rsi_ble_gap_on_enhance_connect_event(rsi_ble_event_enhance_conn_status_t* event);
void rsi_ble_gap_on_disconnect_event(rsi_ble_event_disconnect_t* event, uint16_t reason);
void rsi_ble_gap_on_phy_update_complete_event(rsi_ble_event_phy_update_t* event);
void rsi_ble_gap_on_conn_update_complete_event(rsi_ble_event_conn_update_t* event, uint16_t resp_status);
void rsi_ble_gap_on_data_length_update_event(rsi_ble_event_data_length_update_t* event);
void rsi_ble_gap_ext_on_remote_features_event(rsi_ble_event_remote_features_t* event);
void rsi_ble_gap_ext_on_le_more_data_request_event(rsi_ble_event_le_dev_buf_ind_t* event);
void rsi_ble_gatt_read_request_event(uint16_t event_id, rsi_ble_read_req_t* event);
void rsi_ble_gatt_on_write_event(uint16_t event_id, rsi_ble_event_write_t* event);
void rsi_ble_gatt_on_mtu_event(rsi_ble_event_mtu_t* event);
void rsi_ble_gatt_on_event_indicate_confirmation_event(uint16_t resp_status, rsi_ble_set_att_resp_t* event);
void rsi_ble_smp_on_response(rsi_bt_event_smp_resp_t* event);
void rsi_ble_smp_on_encrypt_started(uint16_t resp_status, rsi_bt_event_encryption_enabled_t* event);
void rsi_ble_smp_on_le_ltk_req_event(rsi_bt_event_le_ltk_request_t* event);
void rsi_ble_smp_on_le_security_keys(rsi_bt_event_le_security_keys_t* event);
void rsi_ble_smp_on_failed(uint16_t resp_status, rsi_bt_event_smp_failed_t* event);
// One of the events this peripheral does not handle.
void rsi_ble_gap_on_adv_report_event(rsi_ble_event_adv_report_t* event);
