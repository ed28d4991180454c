// The network processor's identity: its firmware version and its two MAC addresses.
#include "formatters/sl_rps_format.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "targets/vesk_hal/vesk_hal_info.h"
#include "vesk/core/vesk_check.h"

// Reads the network processor's identity through the wireless stack and writes it as text into the
// caller's string. Each function checks the string first, then asks the stack for one value and
// returns false if that call fails. The string is only written after a successful read, so a false
// result leaves its old text in place.
bool vesk_hal_info_get_nwp_version(VeskString* string) {
    vesk_check(string != NULL);
    sl_wifi_firmware_version_t version;
    if(sl_wifi_get_firmware_version(&version) != SL_STATUS_OK) return false;
    SlRpsNwpVersion fields = {
        .major = version.major,
        .minor = version.minor,
        .patch = version.patch_num,
        .build = version.build_num,
        .security = version.security_version,
        .rom_id = version.rom_id,
        .chip_id = version.chip_id,
        .customer_id = version.customer_id,
    };
    sl_rps_format_nwp_version(string, &fields);
    return true;
}

// The network processor reports the address least significant byte first.
bool vesk_hal_info_get_nwp_ble_mac(VeskString* string) {
    vesk_check(string != NULL);
    uint8_t address[6];
    if(rsi_bt_get_local_device_address(address) != 0) return false;
    vesk_string_printf(string, "%02x:%02x:%02x:%02x:%02x:%02x", address[5], address[4], address[3], address[2],
                       address[1], address[0]);
    return true;
}

// The octets arrive in printing order here, so index 0 leads, where the Bluetooth address has to
// be walked from index 5 down.
bool vesk_hal_info_get_nwp_wifi_mac(VeskString* string) {
    vesk_check(string != NULL);
    sl_mac_address_t mac;
    if(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac) != SL_STATUS_OK) return false;
    vesk_string_printf(string, "%02x:%02x:%02x:%02x:%02x:%02x", mac.octet[0], mac.octet[1], mac.octet[2], mac.octet[3],
                       mac.octet[4], mac.octet[5]);
    return true;
}
