// The SDK's Wi-Fi and network-management operations: profiles and credentials (kept on the
// application core's side of the SDK), and the commands that the network processor serves.
#include <string.h>

#include <algorithm>

#include "sim/nwp/nwp_internal.h"

using namespace nwp;

namespace {

// A bit test rather than an equality, so an interface value that carries other bits as well still
// counts as a client.
bool is_client(sl_wifi_interface_t interface) { return (interface & SL_WIFI_CLIENT_INTERFACE) != 0; }

// One tick stands for one millisecond. The widening comes before the multiplication so that long
// times do not overflow 32 bits.
uint64_t cycles_after_ms(uint32_t ms) { return hk_cycles() + uint64_t(ms) * HK_CYCLES_PER_TICK; }

// The scan's end (host context of the simulation): the networks on the air now.
void scan_done(void*) {
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        // The scan may have been ended before the alarm ran; then there is no result to deliver.
        if(!state.scanning) return;
        state.scanning = false;
        state.scan_alarm = 0;
        state.stored.clear();
        std::vector<NwpAccessPoint> aps = nwp_air_list();
        // Strongest first, so that the cap on stored results drops the weakest networks. The
        // stable sort keeps the air's order among equals.
        std::stable_sort(aps.begin(), aps.end(),
                         [](const NwpAccessPoint& a, const NwpAccessPoint& b) { return a.rssi_dbm > b.rssi_dbm; });
        for(const NwpAccessPoint& ap : aps) {
            // Bit 0 of the mask is channel 1, so channel 6 is tested with 1 << 5, which is 0x20.
            if(!ap.on || !(state.scan_channels & (1u << (ap.channel - 1)))) continue;
            // An empty scan_ssid means no name was asked for, and every network passes.
            if(!state.scan_ssid.empty() && ap.ssid != state.scan_ssid) continue;
            if(state.stored.size() >= SL_WIFI_MAX_SCANNED_AP) break;
            sl_wifi_extended_scan_result_t r{};
            r.rf_channel = ap.channel;
            r.security_mode = uint8_t(ap.security);
            // Stored as a positive magnitude, so -60 dBm becomes 60 and a larger number is a
            // weaker signal. The filter in sl_wifi_get_stored_scan_results relies on this.
            r.rssi = uint8_t(-ap.rssi_dbm);
            r.network_type = 1;  // infrastructure
            // The record was zeroed above, so a name shorter than 32 bytes is padded with zeros;
            // one of 32 bytes has no terminator.
            memcpy(r.ssid, ap.ssid.data(), std::min<size_t>(ap.ssid.size(), 32));
            memcpy(r.bssid, ap.bssid, 6);
            state.stored.push_back(r);
        }
        Event event;
        event.kind = Event::Callback;
        event.event = SL_WIFI_SCAN_RESULT_EVENT;
        // The event carries one 4-byte word: the number of stored networks on success, or the
        // status code on failure.
        uint32_t word = uint32_t(state.stored.size());
        if(state.stored.empty()) {
            // A scan that finds nothing ends as a failure, with the reason as its record.
            event.event |= SL_WIFI_EVENT_FAIL_INDICATION;
            word = SL_STATUS_SI91X_NO_AP_FOUND;
        }
        event.data.resize(4);
        memcpy(event.data.data(), &word, 4);
        queue_event_locked(std::move(event));
    }
    // Raised after state_mutex is released, once the event is in the queue.
    raise(IrqReasonEvents);
}

// Locks state_mutex itself, so the caller must not hold it. The id is checked before it indexes
// the table, and `*passphrase` is left alone on failure.
sl_status_t passphrase_of(sl_wifi_credential_id_t id, std::string* passphrase) {
    std::lock_guard<std::mutex> guard(state_mutex);
    if(id >= SL_NET_CREDENTIAL_ID_COUNT || state.credentials[id].type == SL_NET_INVALID_CREDENTIAL_TYPE)
        return SL_STATUS_INVALID_CREDENTIALS;
    *passphrase = state.credentials[id].bytes;
    return SL_STATUS_OK;
}

}  // namespace

// ---- network management -------------------------------------------------------------------

sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* network_context,
                        sl_net_event_handler_t event_handler) {
    // Only the type part of the interface value chooses the handler; the full value is passed on.
    switch(SL_NET_INTERFACE_TYPE(interface)) {
    case SL_NET_WIFI_CLIENT_INTERFACE:
        return sl_net_wifi_client_init(interface, configuration, network_context, event_handler);
    case SL_NET_WIFI_AP_INTERFACE:
        return sl_net_wifi_ap_init(interface, configuration, network_context, event_handler);
    default:
        return SL_STATUS_NOT_SUPPORTED;
    }
}

sl_status_t sl_net_deinit(sl_net_interface_t interface) {
    // Unlike init, up and down, this accepts the client interface only.
    if(SL_NET_INTERFACE_TYPE(interface) == SL_NET_WIFI_CLIENT_INTERFACE) return sl_net_wifi_client_deinit(interface);
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id) {
    // Checked before the interface type, so a bad profile id gives SL_STATUS_INVALID_PARAMETER on
    // any interface.
    if(profile_id >= SL_NET_PROFILE_ID_COUNT) return SL_STATUS_INVALID_PARAMETER;
    switch(SL_NET_INTERFACE_TYPE(interface)) {
    case SL_NET_WIFI_CLIENT_INTERFACE:
        return sl_net_wifi_client_up(interface, profile_id);
    case SL_NET_WIFI_AP_INTERFACE:
        return sl_net_wifi_ap_up(interface, profile_id);
    default:
        return SL_STATUS_NOT_SUPPORTED;
    }
}

sl_status_t sl_net_down(sl_net_interface_t interface) {
    switch(SL_NET_INTERFACE_TYPE(interface)) {
    case SL_NET_WIFI_CLIENT_INTERFACE:
        return sl_net_wifi_client_down(interface);
    case SL_NET_WIFI_AP_INTERFACE:
        return sl_net_wifi_ap_down(interface);
    default:
        return SL_STATUS_NOT_SUPPORTED;
    }
}

// Stores a copy of the profile and does not touch the connection. Only client profiles are kept
// here.
sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                               const sl_net_profile_t* profile) {
    if(!profile) return SL_STATUS_NULL_POINTER;
    if(SL_NET_INTERFACE_TYPE(interface) != SL_NET_WIFI_CLIENT_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    if(profile_id >= SL_NET_PROFILE_ID_COUNT) return SL_STATUS_INVALID_PARAMETER;
    // Refused before storing, so a stored profile never claims a longer SSID than the limit.
    if(profile->config.ssid.length > SL_WIFI_SSID_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(state_mutex);
    state.profiles[profile_id] = *profile;
    return SL_STATUS_OK;
}

// Returns whatever the slot holds, without telling whether it was ever set.
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id, sl_net_profile_t* profile) {
    if(!profile) return SL_STATUS_NULL_POINTER;
    if(SL_NET_INTERFACE_TYPE(interface) != SL_NET_WIFI_CLIENT_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    if(profile_id >= SL_NET_PROFILE_ID_COUNT) return SL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(state_mutex);
    *profile = state.profiles[profile_id];
    return SL_STATUS_OK;
}

sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length) {
    // The upper bound relies on the enumeration's order: types numbered after SL_NET_WIFI_WEP are
    // refused.
    if(id >= SL_NET_CREDENTIAL_ID_COUNT || type == SL_NET_INVALID_CREDENTIAL_TYPE || type > SL_NET_WIFI_WEP)
        return SL_STATUS_INVALID_PARAMETER;
    if(credential_length > SL_NET_CREDENTIAL_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    // A null pointer is accepted only with length 0, which stores an empty credential.
    if(credential_length && !credential) return SL_STATUS_NULL_POINTER;
    std::lock_guard<std::mutex> guard(state_mutex);
    state.credentials[id].type = type;
    // Copied by length, so the bytes need no terminator and may contain zeros. A later join
    // compares them exactly with the access point's passphrase.
    state.credentials[id].bytes.assign(static_cast<const char*>(credential), credential_length);
    return SL_STATUS_OK;
}

// The type argument is ignored: the slot is reset whatever it holds, and deleting twice succeeds.
// A station already joined keeps its own copy of the passphrase for rejoining.
sl_status_t sl_net_delete_credential(sl_net_credential_id_t id, sl_net_credential_type_t) {
    if(id >= SL_NET_CREDENTIAL_ID_COUNT) return SL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(state_mutex);
    state.credentials[id] = Credential{};
    return SL_STATUS_OK;
}

// ---- Wi-Fi commands --------------------------------------------------------------------------

sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac) {
    if(!mac) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    return run_command([&] {
        mac_get(mac->octet);
        return SL_STATUS_OK;
    });
}

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version) {
    if(!version) return SL_STATUS_NULL_POINTER;
    return run_command([&] {
        // 1711.2.12.1.0.0.4: the release of the radio firmware this stand-in answers for.
        *version = sl_wifi_firmware_version_t{2, 12, 1, 0, 0, 4, 0x0B, 0x17};
        return SL_STATUS_OK;
    });
}

sl_status_t sl_wifi_set_advanced_client_configuration(sl_wifi_interface_t interface,
                                                      const sl_wifi_advanced_client_configuration_t* configuration) {
    if(!configuration) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    // Zero missed beacons would mean a loss at once; network_manager_task also raises the count to
    // at least 1.
    if(configuration->beacon_missed_count == 0) return SL_STATUS_INVALID_PARAMETER;
    return run_command([&] {
        std::lock_guard<std::mutex> guard(state_mutex);
        // Replaces the whole configuration. A loss already being timed keeps its deadline; later
        // losses and retries use the new values.
        state.adv = *configuration;
        return SL_STATUS_OK;
    });
}

// Only starts the scan: the status on success is SL_STATUS_IN_PROGRESS, and scan_done later fills
// the results and queues the event.
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration) {
    if(!configuration) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    if(optional_ssid && optional_ssid->length > SL_WIFI_SSID_MAX_LENGTH) return SL_STATUS_INVALID_PARAMETER;
    return run_command([&] {
        // Keeps the 14 channel bits, 1 to 14; a bitmap with none of them set is refused.
        uint16_t channels = configuration->channel_bitmap_2g4 & 0x3FFF;
        if(channels == 0) return SL_STATUS_INVALID_PARAMETER;
        // Each chosen channel costs the same time: 0x0421 has bits 0, 5 and 10 set, channels 1, 6
        // and 11, so the scan lasts 3 * kScanChannelMs.
        uint32_t ms = uint32_t(__builtin_popcount(channels)) * kScanChannelMs;
        uint64_t at = cycles_after_ms(ms);
        std::lock_guard<std::mutex> guard(state_mutex);
        // One scan at a time, and none during a join, which includes the manager's rejoin
        // attempts. An associated station may scan.
        if(state.scanning || state.station == Station::Joining) return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
        state.scanning = true;
        state.scan_channels = channels;
        // A null or zero-length SSID both give the empty string, which scan_done takes as no name
        // filter.
        state.scan_ssid = optional_ssid ? std::string(reinterpret_cast<const char*>(optional_ssid->value),
                                                      optional_ssid->length)
                                        : std::string();
        // Old results go at the start, so a read during the scan finds an empty list.
        state.stored.clear();
        // Armed while state_mutex is held. scan_done needs the same mutex, so it cannot clear
        // scan_alarm before the handle is stored here.
        state.scan_alarm = hk_alarm_at(at, scan_done, nullptr);
        return SL_STATUS_IN_PROGRESS;
    });
}

// Copies the stored results that pass the filters, in stored order, strongest first. A null filter
// pointer lets everything pass, and the stored list is not consumed.
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters) {
    if(!parameters || !parameters->scan_results || !parameters->result_count) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    return run_command([&] {
        std::lock_guard<std::mutex> guard(state_mutex);
        uint16_t count = 0;
        for(const sl_wifi_extended_scan_result_t& r : state.stored) {
            // A full array ends the copy, so the count returned is the number copied, not the
            // number that matched.
            if(count >= parameters->array_length) break;
            if(parameters->channel_filter && r.rf_channel != *parameters->channel_filter) continue;
            if(parameters->security_mode_filter && r.security_mode != *parameters->security_mode_filter) continue;
            // Both values are magnitudes, so the filter is the weakest signal accepted: with 70, a
            // network at -60 dBm (60) stays and one at -80 dBm (80) is dropped.
            if(parameters->rssi_filter && r.rssi > *parameters->rssi_filter) continue;
            if(parameters->network_type_filter && r.network_type != *parameters->network_type_filter) continue;
            parameters->scan_results[count++] = r;
        }
        *parameters->result_count = count;
        return SL_STATUS_OK;
    });
}

// Empties the list only; a scan in progress goes on and fills it again.
void sli_wifi_flush_scan_results_database(void) {
    std::lock_guard<std::mutex> guard(state_mutex);
    state.stored.clear();
}

sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* configuration,
                            uint32_t timeout_ms) {
    if(!configuration) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    if(configuration->ssid.length == 0 || configuration->ssid.length > SL_WIFI_SSID_MAX_LENGTH)
        return SL_STATUS_INVALID_PARAMETER;
    // The command works on its own copy of the caller's configuration.
    sl_wifi_client_configuration_t config = *configuration;
    return run_command([&] {
        std::string passphrase;
        // An open network needs no credential, so credential_id is not looked at. For the others a
        // missing credential ends the command before the station's state changes.
        if(config.security != SL_WIFI_OPEN) {
            sl_status_t status = passphrase_of(config.credential_id, &passphrase);
            if(status != SL_STATUS_OK) return status;
        }
        // Idle as the failure state lets a station that was already joined fall back to its first
        // network if this join fails.
        return station_join(config, passphrase, timeout_ms, Station::Idle, nullptr);
    });
}

// Also cancels a join or a series of rejoin attempts; it succeeds when the station is already
// Idle.
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    return run_command([] { return station_leave(); });
}

sl_status_t sl_wifi_get_interface_info(sl_wifi_interface_t interface, sl_wifi_interface_info_t* info) {
    if(!info) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    return run_command([&] {
        uint8_t mac[6];
        mac_get(mac);
        std::lock_guard<std::mutex> guard(state_mutex);
        // Joining and rejoining count as not joined, and `*info` is then left unwritten.
        if(state.station != Station::Associated) return SL_STATUS_NOT_JOINED;
        *info = sl_wifi_interface_info_t{};
        info->wlan_state = 1;
        info->channel_number = state.channel;
        memcpy(info->bssid, state.bssid, 6);
        memcpy(info->mac_address, mac, 6);
        info->sta_count = 1;
        // A fixed value, not a measurement.
        info->tx_power = 18;
        return SL_STATUS_OK;
    });
}

// Reads the strength on the air at the time of the call, not one remembered from the join.
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi) {
    if(!rssi) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    return run_command([&] {
        uint8_t bssid[6];
        {
            std::lock_guard<std::mutex> guard(state_mutex);
            if(state.station != Station::Associated) return SL_STATUS_NOT_JOINED;
            memcpy(bssid, state.bssid, 6);
        }
        NwpAccessPoint ap;
        // The access point may have gone while the station still counts as associated, because
        // network_manager_task waits out the missed beacons first. The caller then gets
        // SL_STATUS_NOT_JOINED early.
        if(!nwp_air_find_bssid(bssid, &ap) || !ap.on) return SL_STATUS_NOT_JOINED;
        *rssi = ap.rssi_dbm;
        return SL_STATUS_OK;
    });
}

// Checks the state directly instead of going through run_command. The limits are a 14-byte header
// (two 6-byte addresses and a 2-byte type) and that header plus 1500 bytes of payload, 1514; both
// ends are accepted.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
    if(!data) return SL_STATUS_NULL_POINTER;
    if(!is_client(interface)) return SL_STATUS_WIFI_UNKNOWN_INTERFACE;
    // An Ethernet II header at least, and no more than a full frame without its check sequence.
    if(data_length < 14 || data_length > 1514) return SL_STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        if(!state.started) return SL_STATUS_NOT_INITIALIZED;
        // Raw frames are accepted only if the module was started with the TCP/IP bypass feature.
        if(!(state.config.boot_config.tcp_ip_feature_bit_map & SL_SI91X_TCP_IP_FEAT_BYPASS))
            return SL_STATUS_NOT_SUPPORTED;
    }
    // Called after the lock is released; its status goes to the caller unchanged.
    return lan_station_send(static_cast<const uint8_t*>(data), data_length);
}
