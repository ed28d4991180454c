// The network processor's start configuration and the SDK's default scan configuration.
#pragma once

#include <stdint.h>

#include "sl_wifi_types.h"

typedef struct {
    uint32_t oper_mode;  // sl_si91x_operation_mode_t
    uint32_t coex_mode;  // sl_si91x_coex_mode_t
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_si91x_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_si91x_dynamic_pool;

typedef enum { SL_SI91X_EFUSE_DATA_TYPE_DEFAULT = 0 } sl_si91x_efuse_data_type_t;
typedef enum { SL_SI91X_NWP_FW_IMAGE_NUMBER_0 = 0 } sl_si91x_nwp_fw_image_number_t;

typedef struct {
    uint8_t boot_option;
    sl_mac_address_t* mac_address;  // null: the network processor's own address
    sl_si91x_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_si91x_boot_configuration_t boot_config;
    sl_si91x_dynamic_pool ta_pool;
    sl_si91x_efuse_data_type_t efuse_data_type;
    sl_si91x_nwp_fw_image_number_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

// Every 2.4 GHz channel, every 5 GHz channel word, no flags, no periodic scan.
static const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0xFFFF,
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    0,
};
