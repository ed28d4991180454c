#include "targets/config/wifi_config.h"

#include <stddef.h>

// The bit maps are the platform's; they are passed as they stand.
const sl_wifi_device_configuration_t wifi_config_client = {
    0x31,  // boot_option
    NULL,  // mac_address: the network processor's own
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {
        SL_WIFI_CLIENT_MODE,           // oper_mode
        SL_WIFI_SYSTEM_WLAN_BLE_MODE,  // coex_mode
        0x00600037,                    // feature_bit_map
        0x80000001,                    // tcp_ip_feature_bit_map: bypass, extension valid
        0x81001400,                    // custom_feature_bit_map
        0xA0402080,                    // ext_custom_feature_bit_map
        0xC0000000,                    // bt_feature_bit_map
        0x80000000,                    // ext_tcp_ip_feature_bit_map
        0xE81E1A50,                    // ble_feature_bit_map
        0x00186C14,                    // ble_ext_feature_bit_map
        0x00000001,                    // config_feature_bit_map
    },
    {1, 1, 1},  // ta_pool: tx, rx, global ratios
    SL_SI91X_EFUSE_DATA_TYPE_DEFAULT,
    SL_SI91X_NWP_FW_IMAGE_NUMBER_0,
};
