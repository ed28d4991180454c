// The network processor's BLE interface: the structures, records and values that pass between
// the application and the NWP's BLE host (operations in rsi_ble_apis.h).
//
// Byte order: addresses are six octets, least significant first, as the radio sends them;
// multi-octet integers are little-endian like the processor. Event records are delivered as
// copies of the NWP's event frames; each record's size is fixed (checked below).
#pragma once

#include <stdint.h>

#include "rsi_bt_common.h"

#ifdef __cplusplus
#define RSI_BLE_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
#define RSI_BLE_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

#define RSI_DEV_ADDR_LEN 6
// Largest attribute value the NWP keeps or passes in one event.
#define RSI_BLE_MAX_ATT_VALUE_LEN 240
// The NWP's ATT receive MTU: a write carries at most RSI_BLE_MTU_SIZE - 3 value octets, which fit
// the 240-octet att_value of a write event.
#define RSI_BLE_MTU_SIZE 240
#define RSI_BLE_LEGACY_ADV_DATA_LEN 31

// ---------------------------------------------------------------------------------------------
// UUIDs

typedef struct uuid128_s {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

// A UUID as the NWP takes it. A 128-bit UUID written b0 ... b15 in its text form (most
// significant first) is data1 = b0..b3, data2 = b4 b5, data3 = b6 b7 (each as a number), and
// data4 = the numbers b8 b9 and b10 b11 (two octets each) and b12..b15 (four octets), each stored
// least significant octet first.
typedef struct uuid_s {
    uint8_t size;  // 2 or 16
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uint32_t val32;
        uuid128_t val128;
    } val;
} uuid_t;

// ---------------------------------------------------------------------------------------------
// The GATT database

// Response of rsi_ble_add_service.
typedef struct rsi_ble_resp_add_serv_s {
    void* serv_handler;     // the NWP's handle of the service, for rsi_ble_add_attribute
    uint16_t start_handle;  // handle of the service declaration
} rsi_ble_resp_add_serv_t;

// config_bitmap bits of an attribute record.
// Reads of the attribute reach the application (rsi_ble_gatt_read_request_event), which answers
// with rsi_ble_gatt_read_response; without it the NWP answers from the record's data.
#define RSI_BLE_ATT_CONFIG_BITMAP_READ_EVENT 0x01
// Writes of the attribute reach the application (rsi_ble_gatt_on_write_event), which answers a
// write request with rsi_ble_gatt_write_response; without it the NWP stores and answers itself.
#define RSI_BLE_ATT_CONFIG_BITMAP_WRITE_EVENT 0x10

// Characteristic property bits (the `property` of an attribute record).
#define RSI_BLE_ATT_PROPERTY_BROADCAST 0x01
#define RSI_BLE_ATT_PROPERTY_READ 0x02
#define RSI_BLE_ATT_PROPERTY_WRITE_NO_RESPONSE 0x04
#define RSI_BLE_ATT_PROPERTY_WRITE 0x08
#define RSI_BLE_ATT_PROPERTY_NOTIFY 0x10
#define RSI_BLE_ATT_PROPERTY_INDICATE 0x20

// One attribute for rsi_ble_add_attribute. The data of a characteristic declaration (type
// 0x2803) is: the properties, a reserved octet (0), the value handle (least significant octet
// first) and the characteristic's UUID: 2 octets (data_len 6), or 16 in the uuid128_t layout like
// att_uuid (data_len 20).
typedef struct rsi_ble_req_add_att_s {
    void* serv_handler;
    uint16_t handle;
    uint16_t config_bitmap;
    uuid_t att_uuid;
    uint8_t property;
    uint16_t data_len;
    uint8_t data[RSI_BLE_MAX_ATT_VALUE_LEN];
} rsi_ble_req_add_att_t;

// ---------------------------------------------------------------------------------------------
// Extended advertising (one set, handle 0, legacy PDUs)

// adv_event_prop bits.
#define RSI_BLE_AE_PROP_CONNECTABLE 0x01
#define RSI_BLE_AE_PROP_SCANNABLE 0x02
#define RSI_BLE_AE_PROP_DIRECTED 0x04
#define RSI_BLE_AE_PROP_HIGH_DUTY 0x08
#define RSI_BLE_AE_PROP_LEGACY 0x10

// Own address types: 0 public, 1 random, 2 a resolvable private address from the resolving-list
// entry of the peer (else public), 3 the same but random when there is no entry.
// Filter policies: 0 anyone, 1 scan requests only from the accept list, 2 connection requests
// only from the accept list, 3 both only from the accept list.
typedef struct ae_adv_params_s {
    uint8_t adv_handle;
    uint16_t adv_event_prop;
    uint32_t primary_adv_interval_min;  // units of 0.625 ms, at least 0x20
    uint32_t primary_adv_interval_max;
    uint8_t primary_adv_chnl_map;  // bits 0-2: channels 37, 38, 39
    uint8_t own_addr_type;
    uint8_t peer_addr_type;
    uint8_t peer_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t adv_filter_policy;
    int8_t adv_tx_power;  // dBm; 0x7F: no preference
    uint8_t primary_adv_phy;  // 1 LE 1M, 3 LE Coded
    uint8_t sec_adv_max_skip;
    uint8_t sec_adv_phy;  // 1 LE 1M, 2 LE 2M, 3 LE Coded
    uint8_t adv_sid;
    uint8_t scan_req_notify_enable;
} rsi_ble_ae_adv_params_t;

typedef struct ae_scan_params_s {
    uint8_t ScanType;  // 0 passive, 1 active
    uint16_t ScanInterval;  // units of 0.625 ms
    uint16_t ScanWindow;
} ae_scan_params_t;

typedef struct rsi_ble_ae_set_scan_params_s {
    uint8_t own_addr_type;
    uint8_t scanning_filter_policy;
    uint8_t scanning_phys;  // bit 0 LE 1M, bit 2 LE Coded; one entry of ScanParams per bit
    ae_scan_params_t ScanParams[2];
} rsi_ble_ae_set_scan_params_t;

// type of rsi_ble_ae_data_t.
#define RSI_BLE_AE_ADVERTISING_DATA 0x01
#define RSI_BLE_AE_SCAN_RESPONSE_DATA 0x02
// operation of rsi_ble_ae_data_t.
#define RSI_BLE_AE_DATA_OPERATION_INTERMEDIATE 0
#define RSI_BLE_AE_DATA_OPERATION_FIRST 1
#define RSI_BLE_AE_DATA_OPERATION_LAST 2
#define RSI_BLE_AE_DATA_OPERATION_COMPLETE 3
#define RSI_BLE_AE_DATA_OPERATION_UNCHANGED 4

typedef struct rsi_ble_ae_data_s {
    uint8_t type;
    uint8_t adv_handle;
    uint8_t operation;
    uint8_t frag_pref;
    uint8_t data_len;
    uint8_t data[251];
} rsi_ble_ae_data_t;

typedef struct rsi_ble_ae_adv_enabel_s {
    uint8_t enable;
    uint8_t no_of_sets;
    uint8_t adv_handle;
    uint16_t duration;  // units of 10 ms; 0: until disabled
    uint8_t max_ae_events;  // 0: no limit
} rsi_ble_ae_adv_enable_t;

// ---------------------------------------------------------------------------------------------
// Events: GAP

typedef struct rsi_ble_event_adv_report_s {
    int8_t report_type;
    uint8_t remote_addr_type;
    uint8_t remote_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t adv_data_len;
    uint8_t adv_data[RSI_BLE_LEGACY_ADV_DATA_LEN];
    int8_t rssi;
} rsi_ble_event_adv_report_t;

typedef struct rsi_ble_event_directedadv_report_s {
    uint16_t event_type;
    uint8_t remote_addr_type;
    uint8_t remote_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_addr_type;
    uint8_t local_dev_addr[RSI_DEV_ADDR_LEN];
    int8_t rssi;
} rsi_ble_event_directedadv_report_t;

// A plain connection report (only when no enhanced-connection callback is registered).
typedef struct rsi_ble_event_conn_status_s {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
} rsi_ble_event_conn_status_t;

// A central connected. dev_addr is its identity address when the resolving list resolved its
// private address (which is then in peer_resolvlable_addr), else the address it used.
typedef struct rsi_ble_event_enhance_conn_status_s {
    uint8_t dev_addr_type;  // 0 public, 1 random
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t peer_resolvlable_addr[RSI_DEV_ADDR_LEN];
    uint8_t role;  // 1: this device is the peripheral
    uint16_t conn_interval;  // units of 1.25 ms
    uint16_t conn_latency;
    uint16_t supervision_timeout;  // units of 10 ms
    uint8_t master_clock_accuracy;
    uint16_t status;
} rsi_ble_event_enhance_conn_status_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_enhance_conn_status_t) == 30, "enhanced connection event: 30 octets");

typedef struct rsi_ble_event_disconnect_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_disconnect_t) == 7, "disconnection event: 7 octets");

typedef struct rsi_ble_event_le_ping_time_expired_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_event_le_ping_time_expired_t;

// PHY values: 1 LE 1M, 2 LE 2M, 3 LE Coded.
typedef struct rsi_ble_event_phy_update_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t TxPhy;
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_phy_update_t) == 8, "PHY update event: 8 octets");

typedef struct rsi_ble_event_conn_update_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_conn_update_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_conn_update_t) == 12, "connection update event: 12 octets");

typedef struct rsi_ble_event_remote_conn_param_req_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval_min;
    uint16_t conn_interval_max;
    uint16_t conn_latency;
    uint16_t timeout;
} rsi_ble_event_remote_conn_param_req_t;

typedef struct rsi_ble_event_data_length_update_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;  // microseconds
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_data_length_update_t) == 14, "data length event: 14 octets");

// The central's LE feature bits (bit 5 data packet length extension, bit 8 LE 2M PHY, ...).
typedef struct rsi_ble_event_remote_features_s {
    uint8_t remote_dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];
} rsi_ble_event_remote_features_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_remote_features_t) == 14, "remote features event: 14 octets");

// Notification buffers became free after rsi_ble_notify_value reported none.
typedef struct rsi_ble_event_le_dev_buf_ind_s {
    uint8_t remote_dev_bd_addr[RSI_DEV_ADDR_LEN];
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

// ---------------------------------------------------------------------------------------------
// Events: GATT server

// pkt_type of a write event.
#define RSI_BLE_WRITE_CMD_EVENT 0x01
#define RSI_BLE_WRITE_REQUEST_EVENT 0x02
#define RSI_BLE_NOTIFICATION_EVENT 0x03
#define RSI_BLE_INDICATION_EVENT 0x04

typedef struct rsi_ble_event_write_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t reserved;
    uint8_t pkt_type;
    uint8_t handle[2];  // little-endian
    uint8_t length;
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE_LEN];
} rsi_ble_event_write_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_write_t) == 251, "write event: 251 octets");

// type of a read request: 0 a read, 1 a read from an offset (read blob).
typedef struct rsi_ble_read_req_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
    uint8_t type;
    uint8_t reserved;
    uint16_t offset;
} rsi_ble_read_req_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_read_req_t) == 12, "read request event: 12 octets");

typedef struct rsi_ble_event_mtu_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_ble_event_mtu_t) == 8, "MTU event: 8 octets");

typedef struct rsi_ble_event_prepare_write_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t handle[2];
    uint8_t offset[2];
    uint8_t length[2];
    uint8_t att_value[RSI_BLE_MAX_ATT_VALUE_LEN];
} rsi_ble_event_prepare_write_t;

typedef struct rsi_ble_execute_write_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t exeflag;
} rsi_ble_execute_write_t;

// The central's answer to an indication (rsi_ble_gatt_on_event_indicate_confirmation_event).
typedef struct rsi_ble_set_att_resp_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_ble_set_att_resp_t;

// Client-role records: this NWP plays no GATT client, so they are never delivered.
typedef struct rsi_ble_resp_profiles_list_s rsi_ble_resp_profiles_list_t;
typedef struct profile_descriptor_s profile_descriptors_t;
typedef struct rsi_ble_resp_char_serv_list_s rsi_ble_resp_char_services_t;
typedef struct rsi_ble_resp_inc_serv_list_s rsi_ble_resp_inc_services_t;
typedef struct rsi_ble_resp_att_descs_s rsi_ble_resp_att_descs_t;
typedef struct rsi_ble_resp_att_value_s rsi_ble_resp_att_value_t;
typedef struct rsi_ble_event_error_resp_s rsi_ble_event_error_resp_t;
typedef struct rsi_ble_event_gatt_desc_s rsi_ble_event_gatt_desc_t;
typedef struct rsi_ble_event_profiles_list_s rsi_ble_event_profiles_list_t;
typedef struct rsi_ble_event_profile_by_uuid_s rsi_ble_event_profile_by_uuid_t;
typedef struct rsi_ble_event_read_by_type1_s rsi_ble_event_read_by_type1_t;
typedef struct rsi_ble_event_read_by_type2_s rsi_ble_event_read_by_type2_t;
typedef struct rsi_ble_event_read_by_type3_s rsi_ble_event_read_by_type3_t;
typedef struct rsi_ble_event_att_value_s rsi_ble_event_att_value_t;
typedef struct rsi_ble_prepare_write_resp_s rsi_ble_prepare_write_resp_t;

// ---------------------------------------------------------------------------------------------
// Events: SMP

// A central's pairing request, as received (the application answers rsi_ble_smp_pair_response).
typedef struct rsi_bt_event_smp_resp_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_cap;
    uint8_t oob;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distrb;
    uint8_t resp_key_distrb;
} rsi_bt_event_smp_resp_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_bt_event_smp_resp_t) == 12, "SMP response event: 12 octets");

typedef struct rsi_bt_event_smp_req_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t auth_req;
} rsi_bt_event_smp_req_t;

typedef struct rsi_bt_event_smp_passkey_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_passkey_t;

typedef struct rsi_bt_event_smp_passkey_display_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t passkey[6];
} rsi_bt_event_smp_passkey_display_t;

typedef struct rsi_bt_event_sc_passkey_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint32_t passkey;
} rsi_bt_event_sc_passkey_t;

typedef struct rsi_bt_event_cli_smp_resp_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_cap;
    uint8_t oob;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distrb;
    uint8_t resp_key_distrb;
} rsi_bt_event_cli_smp_resp_t;

typedef struct rsi_bt_event_sc_method_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t sc_method;
} rsi_bt_event_sc_method_t;

// Pairing ended without success (the status of the callback says why).
typedef struct rsi_bt_event_smp_failed_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
} rsi_bt_event_smp_failed_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_bt_event_smp_failed_t) == 6, "SMP failure event: 6 octets");

// The central started encryption with a key of an earlier pairing: the application answers with
// rsi_ble_ltk_req_reply.
typedef struct rsi_bt_event_le_ltk_request_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_bt_event_le_ltk_request_t) == 18, "LTK request event: 18 octets");

// The link is encrypted. localltk is the key in use: the pairing's LTK, or the one the
// application gave in its reply; sc_enable tells a Secure Connections key.
typedef struct rsi_bt_event_encryption_enabled_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
} rsi_bt_event_encryption_enabled_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption event: 36 octets");

// The keys of a completed pairing: this device's identity resolving key, and what the central
// distributed (its identity key and identity address; an LTK of its own if it gave one).
// Keys are stored least significant octet first, as the air carries them.
typedef struct rsi_bt_event_le_security_keys_s {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;
RSI_BLE_STATIC_ASSERT(sizeof(rsi_bt_event_le_security_keys_t) == 80, "security keys event: 80 octets");

// Event numbers passed as event_id to the GATT callbacks.
#define RSI_BLE_EVENT_GATT_WRITE 0x1509
#define RSI_BLE_EVENT_READ_REQ 0x150A
#define RSI_BLE_EVENT_PREPARE_WRITE 0x150E
#define RSI_BLE_EVENT_EXECUTE_WRITE 0x150F
#define RSI_BLE_EVENT_INDICATION_CONFIRMATION 0x1513

#ifdef __cplusplus
}
#endif
