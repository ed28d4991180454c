// Translations between the host protocol's values and the SDK's.
#include "applications/services/wifi/wifi_i.h"
#include "vesk/core/vesk_check.h"

// Folds the driver's codes into the few that the host knows. Two codes share AuthenticationFailed,
// and a code without a case becomes Error. SL_STATUS_IN_PROGRESS would end up there too, so
// wifi_request_queue_callback filters it out first.
WifiStatus wifi_decode_sl_status(sl_status_t status) {
    switch(status) {
    case 0:
        return WifiStatusOk;
    case 0x10002:
        return WifiStatusScanNotPossible;
    case 0x10003:
        return WifiStatusAccessPointNotFound;
    case 0x10008:
    case 0x10028:
        return WifiStatusAuthenticationFailed;
    default:
        return WifiStatusError;
    }
}

sl_wifi_security_t wifi_security_mode_to_sl(WifiSecurityMode mode) {
    static const sl_wifi_security_t lut[WifiSecurityModeMax] = {
        SL_WIFI_OPEN,            // Open
        SL_WIFI_WPA,             // Wpa
        SL_WIFI_WPA2,            // Wpa2
        SL_WIFI_WEP,             // Wep
        SL_WIFI_WPA_WPA2_MIXED,  // WpaWpa2Mixed
        SL_WIFI_WPA3,            // Wpa3
        SL_WIFI_WPA3_TRANSITION, // Wpa3Transition
        SL_WIFI_OPEN,            // Unsupported
    };
    // A value out of range is a programming error here, since Connect requests from the host were
    // checked on arrival.
    vesk_check(mode < WifiSecurityModeMax);
    return lut[mode];
}

// The SDK value is the index, so the rows must keep the SDK's order. The 11 rows cover 0 to 10; 11
// or more stops the system. The enterprise modes all become Unsupported, so the original value
// cannot be recovered from the result.
WifiSecurityMode wifi_security_mode_from_sl(uint32_t security) {
    static const WifiSecurityMode reverse[] = {
        WifiSecurityModeOpen,            // SL_WIFI_OPEN
        WifiSecurityModeWpa,             // SL_WIFI_WPA
        WifiSecurityModeWpa2,            // SL_WIFI_WPA2
        WifiSecurityModeWep,             // SL_WIFI_WEP
        WifiSecurityModeUnsupported,     // SL_WIFI_WPA_ENTERPRISE
        WifiSecurityModeUnsupported,     // SL_WIFI_WPA2_ENTERPRISE
        WifiSecurityModeWpaWpa2Mixed,    // SL_WIFI_WPA_WPA2_MIXED
        WifiSecurityModeWpa3,            // SL_WIFI_WPA3
        WifiSecurityModeWpa3Transition,  // SL_WIFI_WPA3_TRANSITION
        WifiSecurityModeUnsupported,     // SL_WIFI_WPA3_ENTERPRISE
        WifiSecurityModeUnsupported,     // SL_WIFI_WPA3_TRANSITION_ENTERPRISE
    };
    if(security >= sizeof(reverse) / sizeof(reverse[0])) vesk_crash("Invalid sl_wifi_security_t value");
    return reverse[security];
}

// Only an open network goes without a stored credential; other modes use the default client slot.
sl_net_credential_id_t wifi_get_credential_id(WifiSecurityMode mode) {
    return mode == WifiSecurityModeOpen ? SL_NET_NO_CREDENTIAL_ID : SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
}
