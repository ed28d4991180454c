// The station: joining and leaving a network, noticing its loss (missed beacons or a
// deauthentication) and rejoining it as the advanced client configuration asks, with the
// module-state reports that go with each step.
#include <string.h>

#include <algorithm>

#include "sim/nwp/nwp_internal.h"

namespace nwp {

namespace {

// Module-state classes and reasons as the station reports them.
constexpr uint8_t kClassScan = 0x00;
// The first value given to queue_module_state_locked is one of these classes and the second is a
// reason. A reason has meaning only together with its class.
constexpr uint8_t kClassAssociated = 0x80;
constexpr uint8_t kClassUnassociated = 0x90;
constexpr uint8_t kReasonNoResponse = 1;
constexpr uint8_t kReasonAuthentication = 2;
// Same value as kReasonAuthentication; the class tells them apart. A forced drop is reported with
// kClassScan, a refused passphrase with kClassUnassociated.
constexpr uint8_t kReasonForcedOff = 2;
// Goes with kClassScan after one rejoin attempt that found no access point, and with
// kClassUnassociated when the retries are used up.
constexpr uint8_t kReasonNotFound = 3;
constexpr uint8_t kReasonUserRequest = 6;
// A station deauthenticated by its access point tries again after this pause.
constexpr uint32_t kRejoinAfterKickMs = 1000;

// Guards only `observer`. It is separate from state_mutex, and station_notify takes the two one
// after the other, never nested.
std::mutex observer_mutex;
std::function<void(const NwpStationInfo&)> observer;

// An all-zero BSSID in a join request means that any access point of the network will do.
bool zero_bssid(const sl_mac_address_t& bssid) {
    static const uint8_t zero[6] = {};
    return memcmp(bssid.octet, zero, 6) == 0;
}

// The strongest access point of the network that answers now.
bool find_network(const std::string& ssid, const sl_mac_address_t& bssid, NwpAccessPoint* found) {
    // `*found` is written only when the result is true. At equal strength the earlier entry stays,
    // because only a strictly greater value replaces it: -50 dBm beats -70 dBm.
    bool any = false;
    for(const NwpAccessPoint& ap : nwp_air_find_ssid(ssid)) {
        if(!ap.on) continue;
        if(!zero_bssid(bssid) && memcmp(ap.bssid, bssid.octet, 6) != 0) continue;
        if(!any || ap.rssi_dbm > found->rssi_dbm) *found = ap;
        any = true;
    }
    return any;
}

bool still_on(const uint8_t bssid[6]) {
    NwpAccessPoint ap;
    return nwp_air_find_bssid(bssid, &ap) && ap.on;
}

// The caller holds state_mutex; the copy is then consistent and can be used after the lock is
// released.
NwpStationInfo info_locked() {
    NwpStationInfo info;
    info.state = station_name(state.station);
    info.ssid = state.ssid;
    memcpy(info.bssid, state.bssid, 6);
    info.channel = state.channel;
    info.rejoin_attempts = state.rejoin_attempts;
    info.started = state.started;
    return info;
}

// Where a station was before a join: a station that was joined and asked to join another
// network stays with the first one when the second join fails.
struct Previous {
    bool associated = false;
    uint8_t bssid[6] = {};
};

// Ends an attempt that failed: the station goes to `on_failure` (or back to its previous network)
// unless a command took it over.
sl_status_t join_failed(uint32_t generation, Station on_failure, const Previous& previous, sl_status_t status) {
    // A rejoin never has a previous network, since station_join sets `associated` only when
    // on_failure is Idle. The SSID, BSSID and channel need no restoring: station_join overwrites
    // them only on success, so they still describe the first network.
    bool back = previous.associated && still_on(previous.bssid);
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        // A changed generation means that a leave or a newer join now owns the state, so this
        // attempt must not touch it. The caller still gets its status.
        if(state.station_generation == generation) state.station = back ? Station::Associated : on_failure;
    }
    station_notify();
    return status;
}

}  // namespace

// The first argument is what the client asks for, the second what the access point offers, and the
// order matters in the WPA3 cases. A WPA2 client may join a WPA3 transition network but not a pure
// WPA3 one, and a WPA3 client is refused by a pure WPA2 network.
bool security_compatible(sl_wifi_security_t client, sl_wifi_security_t ap) {
    switch(client) {
    case SL_WIFI_OPEN:
        return ap == SL_WIFI_OPEN;
    case SL_WIFI_WEP:
        return ap == SL_WIFI_WEP;
    case SL_WIFI_WPA:
        return ap == SL_WIFI_WPA || ap == SL_WIFI_WPA_WPA2_MIXED;
    case SL_WIFI_WPA2:
        return ap == SL_WIFI_WPA2 || ap == SL_WIFI_WPA_WPA2_MIXED || ap == SL_WIFI_WPA3_TRANSITION;
    case SL_WIFI_WPA_WPA2_MIXED:
        return ap == SL_WIFI_WPA || ap == SL_WIFI_WPA2 || ap == SL_WIFI_WPA_WPA2_MIXED;
    case SL_WIFI_WPA3:
        return ap == SL_WIFI_WPA3 || ap == SL_WIFI_WPA3_TRANSITION;
    case SL_WIFI_WPA3_TRANSITION:
        return ap == SL_WIFI_WPA2 || ap == SL_WIFI_WPA3 || ap == SL_WIFI_WPA3_TRANSITION;
    default:
        // Enterprise networks need a certificate exchange this station does not do.
        return false;
    }
}

// An open network accepts any passphrase, also an empty one; otherwise the bytes must be equal.
bool passphrase_matches(const NwpAccessPoint& ap, const std::string& passphrase) {
    if(ap.security == SL_WIFI_OPEN) return true;
    return passphrase == ap.passphrase;
}

// Must be called without state_mutex, which it locks itself and which is not recursive. The
// observer runs on copies with no lock held, so it may call nwp_station_info or replace itself
// without a deadlock.
void station_notify() {
    NwpStationInfo info;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        info = info_locked();
    }
    std::function<void(const NwpStationInfo&)> copy;
    {
        std::lock_guard<std::mutex> guard(observer_mutex);
        copy = observer;
    }
    if(copy) copy(info);
}

// Runs a whole join in the calling context, sleeping between the steps with no lock held. Other
// commands can therefore change the state meanwhile, and the generation number is how this attempt
// finds out. `on_failure` is Idle for a command and Rejoining for the manager task.
sl_status_t station_join(const sl_wifi_client_configuration_t& config, const std::string& passphrase,
                         uint32_t timeout_ms, Station on_failure, uint32_t* generation_out) {
    uint32_t start = now_tick();
    std::string ssid(reinterpret_cast<const char*>(config.ssid.value), config.ssid.length);
    uint32_t generation;
    Previous previous;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        previous.associated = state.station == Station::Associated && on_failure == Station::Idle;
        memcpy(previous.bssid, state.bssid, 6);
        // Taking a new generation makes any older join still in its delays give up its claim on
        // the state.
        generation = ++state.station_generation;
        state.station = Station::Joining;
        // A pending loss or kick belongs to the network being left and must not strike the new
        // one.
        state.lost_at = 0;
        state.kicked = false;
    }
    // Written before the first delay, so the caller has the number on every failure path too.
    if(generation_out) *generation_out = generation;
    station_notify();
    delay_ms(kJoinProbeMs);
    NwpAccessPoint ap;
    if(!find_network(ssid, config.bssid, &ap) || !security_compatible(config.security, ap.security))
        return join_failed(generation, on_failure, previous, SL_STATUS_SI91X_NO_AP_FOUND);
    delay_ms(kAuthMs);
    if(!passphrase_matches(ap, passphrase)) {
        delay_ms(kAuthFailMs);
        return join_failed(generation, on_failure, previous, SL_STATUS_SI91X_AUTHENTICATION_FAILED);
    }
    if(ap.security != SL_WIFI_OPEN) delay_ms(kKeyExchangeMs);
    // The access point may have been switched off during the delays above.
    if(!still_on(ap.bssid)) return join_failed(generation, on_failure, previous, SL_STATUS_SI91X_NO_AP_FOUND);
    uint32_t now = now_tick();
    // The unsigned difference stays right when the tick counter wraps: start 0xFFFFFFF0 and now
    // 0x10 give 32. A join that takes exactly timeout_ms still succeeds.
    if(now - start > timeout_ms) return join_failed(generation, on_failure, previous, SL_STATUS_TIMEOUT);
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        // Overtaken by another command: nothing is stored, queued or notified here, as the newer
        // owner reports its own steps.
        if(state.station_generation != generation) return SL_STATUS_FAIL;
        state.station = Station::Associated;
        state.ssid = ssid;
        memcpy(state.bssid, ap.bssid, 6);
        state.channel = ap.channel;
        // Security and passphrase are kept with the SSID because network_manager_task rebuilds its
        // rejoin request from them.
        state.security = config.security;
        state.passphrase = passphrase;
        state.rejoin_attempts = 0;
        queue_module_state_locked(now, kClassAssociated, 0);
    }
    raise(IrqReasonEvents | IrqReasonStation);
    station_notify();
    return SL_STATUS_OK;
}

// Works from any state. The new generation also cancels a join in progress, and the unassociated
// report is queued only if the station was not already Idle.
sl_status_t station_leave() {
    uint32_t now = now_tick();
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        Station was = state.station;
        state.station_generation++;
        state.station = Station::Idle;
        state.lost_at = 0;
        state.kicked = false;
        if(was != Station::Idle) queue_module_state_locked(now, kClassUnassociated, kReasonUserRequest);
        memset(state.bssid, 0, 6);
        state.channel = 0;
        state.ssid.clear();
    }
    raise(IrqReasonEvents | IrqReasonStation);
    station_notify();
    return SL_STATUS_OK;
}

// Only marks the station as kicked; network_manager_task makes the transition. With either pointer
// null there is nothing to compare, so a vanished access point is left to the missed-beacon path.
void station_air_changed(const NwpAccessPoint* before, const NwpAccessPoint* after) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        // An access point that takes another passphrase or security mode drops its stations.
        if(before && after && state.station == Station::Associated && memcmp(state.bssid, after->bssid, 6) == 0 &&
           (before->passphrase != after->passphrase || before->security != after->security)) {
            state.kicked = true;
            notify = true;
        }
    }
    (void)notify;
    raise(IrqReasonStation);
}

// Supervises the connection in passes. Each pass examines the state under the lock, reports a
// change after releasing it, then either makes one rejoin attempt or sleeps until the next
// deadline or a notification.
void network_manager_task(void*) {
    for(;;) {
        uint32_t wait = HK_WAIT_FOREVER;
        uint32_t now = now_tick();
        bool attempt = false;
        bool changed = false;
        // The BSSID stays zero, so a rejoin may choose the strongest access point of the SSID,
        // even one other than before.
        sl_wifi_client_configuration_t config{};
        std::string passphrase;
        {
            std::lock_guard<std::mutex> guard(state_mutex);
            if(state.station == Station::Associated) {
                NwpAccessPoint ap;
                bool present = nwp_air_find_bssid(state.bssid, &ap) && ap.on;
                // Tested before presence, so a kicked station takes the forced-off path with its
                // pause even if the access point has gone too.
                if(state.kicked) {
                    state.kicked = false;
                    state.station = Station::Rejoining;
                    state.rejoin_attempts = 0;
                    state.next_rejoin = now + kRejoinAfterKickMs;
                    queue_module_state_locked(now, kClassScan, kReasonForcedOff);
                    changed = true;
                } else if(!present) {
                    // Zero means that no loss is being timed. The deadline is set on the first
                    // pass that misses the access point and kept on later ones; if it returns in
                    // time, the else branch below clears it.
                    if(state.lost_at == 0)
                        state.lost_at = now + std::max<uint32_t>(state.adv.beacon_missed_count, 1) * kBeaconIntervalMs;
                    // The signed difference survives a wrap of the tick counter: now 5 and lost_at
                    // 0xFFFFFFF0 give 21, so the deadline has passed.
                    if(int32_t(now - state.lost_at) >= 0) {
                        state.station = Station::Rejoining;
                        state.rejoin_attempts = 0;
                        // Already due, so the Rejoining test below, a separate `if`, starts the
                        // first attempt in this same pass.
                        state.next_rejoin = now;
                        state.lost_at = 0;
                        queue_module_state_locked(now, kClassUnassociated, kReasonNoResponse);
                        changed = true;
                    } else {
                        wait = state.lost_at - now;
                    }
                } else {
                    state.lost_at = 0;
                }
            }
            if(state.station == Station::Rejoining) {
                if(int32_t(now - state.next_rejoin) >= 0) {
                    attempt = true;
                    config.ssid.length = uint8_t(std::min<size_t>(state.ssid.size(), SL_WIFI_SSID_MAX_LENGTH));
                    memcpy(config.ssid.value, state.ssid.data(), config.ssid.length);
                    config.security = state.security;
                    passphrase = state.passphrase;
                } else {
                    wait = std::min(wait, state.next_rejoin - now);
                }
            }
        }
        if(changed) {
            raise(IrqReasonEvents);
            station_notify();
        }
        if(attempt) {
            uint32_t generation = 0;
            // Rejoining as the failure state keeps the station in this task's care between
            // attempts.
            sl_status_t status = station_join(config, passphrase, 120000, Station::Rejoining, &generation);
            if(status == SL_STATUS_OK) continue;
            uint32_t after = now_tick();
            bool queued = false;
            {
                std::lock_guard<std::mutex> guard(state_mutex);
                // If a command took over during the attempt, its state stands and this failure is
                // neither counted nor reported.
                if(state.station_generation == generation && state.station == Station::Rejoining) {
                    state.rejoin_attempts++;
                    // The default pair covers the other failures, such as a timeout.
                    uint8_t code = kClassScan, reason = kReasonNoResponse;
                    if(status == SL_STATUS_SI91X_NO_AP_FOUND) reason = kReasonNotFound;
                    if(status == SL_STATUS_SI91X_AUTHENTICATION_FAILED) {
                        code = kClassUnassociated;
                        reason = kReasonAuthentication;
                    }
                    queue_module_state_locked(after, code, reason);
                    // 0xFFFFFFFF means retry without end. With a limit of 3 the third failure sets
                    // the station to Idle; with 0 the first one does.
                    if(state.adv.max_retry_attempts != 0xFFFFFFFFu &&
                       state.rejoin_attempts >= state.adv.max_retry_attempts) {
                        state.station = Station::Idle;
                        queue_module_state_locked(after, kClassUnassociated, kReasonNotFound);
                    } else {
                        // The interval is in seconds, with 0 taken as 1: a value of 10 puts the
                        // next attempt 10000 ticks after this failure.
                        state.next_rejoin = after + std::max<uint32_t>(state.adv.scan_interval, 1) * 1000u;
                    }
                    queued = true;
                }
            }
            if(queued) {
                raise(IrqReasonEvents);
                station_notify();
            }
            // Starts a new pass so that the wait is computed from the new next_rejoin; `wait` from
            // this pass may still be HK_WAIT_FOREVER.
            continue;
        }
        uint32_t value = 0;
        hk_task_notify_wait(0, 0, 0xFFFFFFFFu, &value, wait);
    }
}

}  // namespace nwp

using namespace nwp;

NwpStationInfo nwp_station_info(void) {
    std::lock_guard<std::mutex> guard(state_mutex);
    return info_locked();
}

// Sets a flag only; network_manager_task reports the drop and schedules the rejoin. False when the
// station is not associated, including while it is joining or rejoining.
bool nwp_station_kick(void) {
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        if(state.station != Station::Associated) return false;
        state.kicked = true;
    }
    raise(IrqReasonStation);
    return true;
}

// Queues the two codes as given, without changing the station's own state; false until the module
// is started.
bool nwp_station_report(uint8_t state_code, uint8_t reason_code) {
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        if(!state.started) return false;
        // An injected report carries no time stamp.
        queue_module_state_locked(0, state_code, reason_code);
    }
    raise(IrqReasonEvents);
    return true;
}

// A notification already under way holds its own copy, so the old observer may still be called
// once after this returns.
void nwp_set_station_observer(std::function<void(const NwpStationInfo& info)> fn) {
    std::lock_guard<std::mutex> guard(observer_mutex);
    observer = std::move(fn);
}
