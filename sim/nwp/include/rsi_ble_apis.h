// The network processor's BLE operations and the application's event callbacks.
//
// The NWP is a peripheral with one connection. Each operation is one command to the NWP and
// returns when the NWP has taken it (0, or a status of rsi_bt_common.h); what follows on the air
// is reported through the callbacks. Callbacks run on the SDK's event thread, one at a time and in
// the order the NWP raised them; the records they get are valid for the call only. A callback
// may call the operations again. A callback that is not registered (null) drops its event.
//
// Addresses passed to the operations name the connected central by the address its connection
// event reported (its identity address when it was resolved) or by the address it uses on air.
#pragma once

#include <stdint.h>

#include "rsi_ble.h"
#include "rsi_bt_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Callback types: GAP

typedef void (*rsi_ble_on_adv_report_event_t)(rsi_ble_event_adv_report_t* rsi_ble_event_adv);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* rsi_ble_event_conn);
// reason: 0x4E00 + the Bluetooth reason (0x4E13 the central ended it, 0x4E16 this side did,
// 0x4E08 the link timed out, 0x4E3D a key mismatch broke it).
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* rsi_ble_event_disconnect, uint16_t reason);
typedef void (*rsi_ble_on_le_ping_payload_timeout_t)(rsi_ble_event_le_ping_time_expired_t* rsi_ble_event_timeout_expired);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* rsi_ble_event_phy_update_complete);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* remote_dev_address);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* rsi_ble_event_enhance_conn);
typedef void (*rsi_ble_on_directed_adv_report_event_t)(rsi_ble_event_directedadv_report_t* rsi_ble_event_directed);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* rsi_ble_event_conn_update_complete,
                                                  uint16_t resp_status);
typedef void (*rsi_ble_on_remote_conn_params_request_t)(rsi_ble_event_remote_conn_param_req_t* rsi_ble_event_remote_conn_param,
                                                        uint16_t resp_status);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* rsi_ble_event_remote_features);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* rsi_ble_more_data_evt);

// Callback types: GATT (client-role events are never raised by this NWP)

typedef void (*rsi_ble_on_profiles_list_resp_t)(uint16_t resp_status, rsi_ble_resp_profiles_list_t* rsi_ble_resp_profiles);
typedef void (*rsi_ble_on_profile_resp_t)(uint16_t resp_status, profile_descriptors_t* rsi_ble_resp_profile);
typedef void (*rsi_ble_on_char_services_resp_t)(uint16_t resp_status, rsi_ble_resp_char_services_t* rsi_ble_resp_char_serv);
typedef void (*rsi_ble_on_inc_services_resp_t)(uint16_t resp_status, rsi_ble_resp_inc_services_t* rsi_ble_resp_inc_serv);
typedef void (*rsi_ble_on_att_desc_resp_t)(uint16_t resp_status, rsi_ble_resp_att_descs_t* rsi_ble_resp_att_desc);
typedef void (*rsi_ble_on_read_resp_t)(uint16_t resp_status, uint16_t resp_id, rsi_ble_resp_att_value_t* rsi_ble_resp_att_val);
typedef void (*rsi_ble_on_write_resp_t)(uint16_t resp_status, uint16_t resp_id);
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* rsi_ble_write);
typedef void (*rsi_ble_on_gatt_prepare_write_event_t)(uint16_t event_id, rsi_ble_event_prepare_write_t* rsi_ble_write);
typedef void (*rsi_ble_on_execute_write_event_t)(uint16_t event_id, rsi_ble_execute_write_t* rsi_ble_execute_write);
typedef void (*rsi_ble_on_read_req_event_t)(uint16_t event_id, rsi_ble_read_req_t* rsi_ble_read_req);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* rsi_ble_event_mtu);
typedef void (*rsi_ble_on_gatt_error_resp_t)(uint16_t event_id, rsi_ble_event_error_resp_t* rsi_ble_gatt_error);
typedef void (*rsi_ble_on_gatt_desc_val_event_t)(uint16_t event_id, rsi_ble_event_gatt_desc_t* rsi_ble_gatt_desc_val);
typedef void (*rsi_ble_on_event_profiles_list_t)(uint16_t event_id, rsi_ble_event_profiles_list_t* rsi_ble_event_profiles);
typedef void (*rsi_ble_on_event_profile_by_uuid_t)(uint16_t event_id, rsi_ble_event_profile_by_uuid_t* rsi_ble_event_profile);
typedef void (*rsi_ble_on_event_read_by_char_services_t)(uint16_t event_id, rsi_ble_event_read_by_type1_t* rsi_ble_event_read_type1);
typedef void (*rsi_ble_on_event_read_by_inc_services_t)(uint16_t event_id, rsi_ble_event_read_by_type2_t* rsi_ble_event_read_type2);
typedef void (*rsi_ble_on_event_read_att_value_t)(uint16_t event_id, rsi_ble_event_read_by_type3_t* rsi_ble_event_read_type3);
typedef void (*rsi_ble_on_event_read_resp_t)(uint16_t event_id, rsi_ble_event_att_value_t* rsi_ble_event_att_val);
typedef void (*rsi_ble_on_event_write_resp_t)(uint16_t event_id, rsi_ble_set_att_resp_t* rsi_ble_event_set_att_rsp);
// The central confirmed the pending indication (resp_status 0), or it never did within the
// ATT time-out of 30 s (resp_status RSI_BLE_ERROR_ATT_TIMEOUT; the indication is given up).
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t resp_status, rsi_ble_set_att_resp_t* rsi_ble_event_set_att_rsp);
typedef void (*rsi_ble_on_event_prepare_write_resp_t)(uint16_t event_id, rsi_ble_prepare_write_resp_t* rsi_ble_event_prepare_write);

// Callback types: SMP

typedef void (*rsi_ble_on_smp_request_t)(rsi_bt_event_smp_req_t* remote_dev_address);
typedef void (*rsi_ble_on_smp_response_t)(rsi_bt_event_smp_resp_t* remote_dev_address);
typedef void (*rsi_ble_on_smp_passkey_t)(rsi_bt_event_smp_passkey_t* remote_dev_address);
typedef void (*rsi_ble_on_smp_failed_t)(uint16_t resp_status, rsi_bt_event_smp_failed_t* remote_dev_address);
typedef void (*rsi_ble_on_encrypt_started_t)(uint16_t resp_status, rsi_bt_event_encryption_enabled_t* enc_enabled);
typedef void (*rsi_ble_on_smp_passkey_display_t)(rsi_bt_event_smp_passkey_display_t* smp_passkey_display);
typedef void (*rsi_ble_on_sc_passkey_t)(rsi_bt_event_sc_passkey_t* sc_passkey);
typedef void (*rsi_ble_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* le_ltk_req);
typedef void (*rsi_ble_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* rsi_ble_event_le_security_keys);
typedef void (*rsi_ble_on_cli_smp_response_t)(rsi_bt_event_cli_smp_resp_t* remote_dev_address);
typedef void (*rsi_ble_on_sc_method_t)(rsi_bt_event_sc_method_t* scmethod);

// ---------------------------------------------------------------------------------------------
// Callback registration (each call replaces that group's callbacks)

void rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t ble_on_adv_report_event,
                                    rsi_ble_on_connect_t ble_on_conn_status_event,
                                    rsi_ble_on_disconnect_t ble_on_disconnect_event,
                                    rsi_ble_on_le_ping_payload_timeout_t timeout_expired_event,
                                    rsi_ble_on_phy_update_complete_t ble_on_phy_update_complete_event,
                                    rsi_ble_on_data_length_update_t rsi_ble_on_data_length_update_event,
                                    rsi_ble_on_enhance_connect_t ble_on_enhance_conn_status_event,
                                    rsi_ble_on_directed_adv_report_event_t ble_on_directed_adv_report_event,
                                    rsi_ble_on_conn_update_complete_t ble_on_conn_update_complete_event,
                                    rsi_ble_on_remote_conn_params_request_t ble_on_remote_conn_params_request_event);

void rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t ble_on_remote_features_event,
                                             rsi_ble_on_le_more_data_req_t ble_on_le_more_data_req_event);

void rsi_ble_gatt_register_callbacks(rsi_ble_on_profiles_list_resp_t ble_on_profiles_list_resp,
                                     rsi_ble_on_profile_resp_t ble_on_profile_resp,
                                     rsi_ble_on_char_services_resp_t ble_on_char_services_resp,
                                     rsi_ble_on_inc_services_resp_t ble_on_inc_services_resp,
                                     rsi_ble_on_att_desc_resp_t ble_on_att_desc_resp,
                                     rsi_ble_on_read_resp_t ble_on_read_resp,
                                     rsi_ble_on_write_resp_t ble_on_write_resp,
                                     rsi_ble_on_gatt_write_event_t ble_on_gatt_event,
                                     rsi_ble_on_gatt_prepare_write_event_t ble_on_gatt_prepare_write_event,
                                     rsi_ble_on_execute_write_event_t ble_on_execute_write_event,
                                     rsi_ble_on_read_req_event_t ble_on_read_req_event,
                                     rsi_ble_on_mtu_event_t ble_on_mtu_event,
                                     rsi_ble_on_gatt_error_resp_t ble_on_gatt_error_resp_event,
                                     rsi_ble_on_gatt_desc_val_event_t ble_on_gatt_desc_val_resp_event,
                                     rsi_ble_on_event_profiles_list_t ble_on_profiles_list_event,
                                     rsi_ble_on_event_profile_by_uuid_t ble_on_profile_by_uuid_event,
                                     rsi_ble_on_event_read_by_char_services_t ble_on_read_by_char_services_event,
                                     rsi_ble_on_event_read_by_inc_services_t ble_on_read_by_inc_services_event,
                                     rsi_ble_on_event_read_att_value_t ble_on_read_att_value_event,
                                     rsi_ble_on_event_read_resp_t ble_on_read_resp_event,
                                     rsi_ble_on_event_write_resp_t ble_on_write_resp_event,
                                     rsi_ble_on_event_indication_confirmation_t ble_on_indicate_confirmation_event,
                                     rsi_ble_on_event_prepare_write_resp_t ble_on_prepare_write_resp_event);

void rsi_ble_smp_register_callbacks(rsi_ble_on_smp_request_t ble_on_smp_request_event,
                                    rsi_ble_on_smp_response_t ble_on_smp_response_event,
                                    rsi_ble_on_smp_passkey_t ble_on_smp_passkey_event,
                                    rsi_ble_on_smp_failed_t ble_on_smp_failed_event,
                                    rsi_ble_on_encrypt_started_t rsi_ble_on_encrypt_started_event,
                                    rsi_ble_on_smp_passkey_display_t ble_on_smp_passkey_display_event,
                                    rsi_ble_on_sc_passkey_t ble_sc_passkey_event,
                                    rsi_ble_on_le_ltk_req_event_t ble_on_le_ltk_req_event,
                                    rsi_ble_on_le_security_keys_t ble_on_le_security_keys_event,
                                    rsi_ble_on_cli_smp_response_t ble_on_cli_smp_response_event,
                                    rsi_ble_on_sc_method_t ble_on_sc_method_event);

// ---------------------------------------------------------------------------------------------
// Device address and advertising

// The address the random own-address types use. Refused while advertising.
int32_t rsi_ble_set_random_address_with_value(uint8_t* random_addr);

// The accept list (8 entries). Refused while advertising with a filter policy that uses it.
int32_t rsi_ble_clear_acceptlist(void);
int32_t rsi_ble_addto_acceptlist(int8_t* dev_address, uint8_t dev_addr_type);

// Configures advertising set 0 (rsi_ble_ae_adv_params_t); `sel_tx_pwr` gets the power used (dBm).
int32_t rsi_ble_set_ae_params(void* ble_ae_params, int8_t* sel_tx_pwr);
// Stores scanning parameters (rsi_ble_ae_set_scan_params_t); this NWP does not scan.
int32_t rsi_ble_ae_set_scan_params(void* ae_scan_params);
// Replaces the advertising or scan-response data of set 0 (rsi_ble_ae_data_t).
int32_t rsi_ble_set_ae_data(void* ble_ae_data);
// Starts or stops set 0 (rsi_ble_ae_adv_enable_t). A central's connection ends the advertising.
int32_t rsi_ble_start_ae_advertising(void* adv_enable);

// ---------------------------------------------------------------------------------------------
// The connection

// Ends the connection; the disconnection callback follows.
int32_t rsi_ble_disconnect(int8_t* dev_address);
// Asks for PHYs (bits: 1 LE 1M, 2 LE 2M, 4 LE Coded); the PHY update callback follows.
int32_t rsi_ble_setphy(int8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
// Asks for longer data packets (27 to 251 octets, 328 to 17,040 us); the data length callback
// follows when the values change.
int32_t rsi_ble_set_data_len(uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time);
// Notification buffers: mode 0 two buffers (the default), mode 1 `buf_cnt` buffers (1 to 10).
int32_t rsi_ble_set_wo_resp_notify_buf_info(uint8_t* dev_addr, uint8_t buf_mode, uint8_t buf_cnt);

// ---------------------------------------------------------------------------------------------
// The GATT database and its transfers

// Adds a service; `p_resp_serv` gets its NWP handle and its first attribute handle. Services
// follow each other in the handle space; 10 services and 96 attributes at most.
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* p_resp_serv);
// Adds one attribute to the most recent service, at a handle above every handle used so far.
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* p_attribute);

// Answers the central's pending write request (response_type 0).
int32_t rsi_ble_gatt_write_response(uint8_t* dev_addr, uint8_t type);
// Confirms an indication received from the central; with none pending it answers the central's
// pending write request instead, as rsi_ble_gatt_write_response does.
int32_t rsi_ble_indicate_confirm(uint8_t* dev_addr);
// Answers the central's pending read request (read_type as in the read request event). At most
// MTU - 1 octets go out; the central reads the rest from an offset.
int32_t rsi_ble_gatt_read_response(uint8_t* dev_addr, uint8_t read_type, uint16_t handle, uint16_t offset,
                                   uint16_t length, uint8_t* response);
// Sends one notification of at most MTU - 3 octets (RSI_ERROR_BLE_DEV_BUF_FULL: no buffer free).
int32_t rsi_ble_notify_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data);
// Sends one indication of at most MTU - 3 octets (RSI_ERROR_BLE_ATT_CMD_IN_PROGRESS: the previous
// one is not confirmed yet). The confirmation callback follows.
int32_t rsi_ble_indicate_value(uint8_t* dev_addr, uint16_t handle, uint16_t data_len, uint8_t* p_data);

// ---------------------------------------------------------------------------------------------
// Pairing and privacy (LE Secure Connections, Just Works; the NWP has no input and no output)

// The identity resolving key the NWP distributes when it pairs (16 octets).
int32_t rsi_ble_set_local_irk_value(uint8_t* l_irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* resp);
// process_type 1 adds (identity address, peer IRK, local IRK), 2 removes, 3 clears the list.
// Refused while address resolution is enabled and advertising runs.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type, uint8_t* remote_dev_address,
                           uint8_t* peer_irk, uint8_t* local_irk);
// Switches address resolution; `tout` is the lifetime of this device's private address in
// seconds (1 to 41,400).
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t tout);
// privacy_mode 0 network privacy (the peer must use private addresses), 1 device privacy.
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, uint8_t* remote_dev_address, uint8_t privacy_mode);
// Answers the LTK request: bit 0 of `reply_type` set gives `p_ltk` (16 octets, least significant
// first; bit 7 marks a Secure Connections key), clear refuses (the central's encryption fails).
int32_t rsi_ble_ltk_req_reply(uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* p_ltk);
// Asks the central to pair (a security request).
int32_t rsi_ble_smp_pair_request(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
// Accepts the central's pairing request.
int32_t rsi_ble_smp_pair_response(uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);

#ifdef __cplusplus
}
#endif
