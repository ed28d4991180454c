// Internals of the network processor stand-in shared by its files. Not part of its interface.
//
// Locking: one host mutex (`nwp::state_mutex`) guards the stand-in's state. It is taken only
// for short sections that make no host-kernel call that could switch tasks or run interrupt
// handlers (alarms may be set and cancelled); interrupt lines are raised after it is released.
// The interrupt handler itself takes no lock (atomic flags only).
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kernel/host_kernel.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/nwp_air.h"
#include "sl_net.h"
#include "sl_wifi.h"

namespace nwp {

extern std::mutex state_mutex;

// Reasons for the interrupt, collected until the handler runs.
enum IrqReason : uint32_t {
    IrqReasonEvents = 1u << 0,   // the event thread has work
    IrqReasonStation = 1u << 1,  // the network manager should look at the station
};
// Sets the reasons and raises the line (no lock held; any host thread, a task or host context).
void raise(uint32_t reasons);

// What the event thread hands to the firmware.
struct Event {
    enum Kind { Callback, Frame, Call } kind = Callback;
    uint64_t event = 0;         // sl_wifi_event_t (Callback)
    std::vector<uint8_t> data;  // the callback's record, or the received frame
    std::function<void()> call;  // Call: a callback of the BLE side with its record bound
};

enum class Station { Idle, Joining, Associated, Rejoining };
const char* station_name(Station station);

struct Registration {
    sl_wifi_callback_function_t function = nullptr;
    sl_wifi_callback_function_v2_t function_v2 = nullptr;
    void* arg = nullptr;
};

struct Credential {
    sl_net_credential_type_t type = SL_NET_INVALID_CREDENTIAL_TYPE;
    std::string bytes;
};

// Everything reset at power-on; guarded by state_mutex unless noted.
struct State {
    bool started = false;  // sl_wifi_init succeeded in this boot
    sl_wifi_device_configuration_t config{};
    sl_wifi_advanced_client_configuration_t adv{};
    sl_net_profile_t profiles[SL_NET_PROFILE_ID_COUNT]{};
    Credential credentials[SL_NET_CREDENTIAL_ID_COUNT];
    Registration callbacks[SL_WIFI_EVENT_GROUP_COUNT];

    // Scan.
    bool scanning = false;
    uint32_t scan_alarm = 0;
    std::string scan_ssid;  // empty: every network
    uint16_t scan_channels = 0;
    std::vector<sl_wifi_extended_scan_result_t> stored;

    // Station.
    Station station = Station::Idle;
    uint32_t station_generation = 0;  // changes whenever a command changes the station
    std::string ssid;
    uint8_t bssid[6] = {};
    uint8_t channel = 0;
    sl_wifi_security_t security = SL_WIFI_OPEN;
    std::string passphrase;  // what the station joined with (rejoins use it)
    uint32_t lost_at = 0;    // tick at which the missing beacons count as a loss (0: beacons seen)
    uint32_t next_rejoin = 0;
    uint32_t rejoin_attempts = 0;
    bool kicked = false;

    // Events for the event thread.
    std::deque<Event> events;
    size_t frames_queued = 0;
};
extern State state;

// Queues an event for the firmware (state_mutex held); the caller raises IrqReasonEvents after.
void queue_event_locked(Event event);
// `now` is the tick, read before the lock was taken.
void queue_module_state_locked(uint32_t now, uint8_t state_code, uint8_t reason_code);

// The station's MAC address.
void mac_get(uint8_t mac[6]);

// Runs `command` on the command engine, one command at a time; returns its result. From a task.
// Before the network processor has started, returns SL_STATUS_NOT_INITIALIZED without running it.
// The BLE side's operations run here too: both radios share the one command engine.
sl_status_t run_command(const std::function<sl_status_t()>& command);
// Queues one callback of the BLE side for the event thread, behind the events queued before it
// (any host thread, state_mutex not held); the caller raises IrqReasonEvents after.
void post_call(std::function<void()> call);
// Forgets the BLE side's calls still queued (its reset at a power cycle).
void drop_calls();
// The calling task waits `ms` of simulated time.
void delay_ms(uint32_t ms);
uint32_t now_tick();

// Whether a station that configured `client` may join an access point secured with `ap`.
bool security_compatible(sl_wifi_security_t client, sl_wifi_security_t ap);
// Whether the passphrase opens the access point.
bool passphrase_matches(const NwpAccessPoint& ap, const std::string& passphrase);

// Timing of the radio, in milliseconds of simulated time.
constexpr uint32_t kScanChannelMs = 100;  // dwell per scanned channel
constexpr uint32_t kJoinProbeMs = 120;    // probing for the network before a join
constexpr uint32_t kAuthMs = 80;          // authentication and association
constexpr uint32_t kKeyExchangeMs = 60;   // the 4-way handshake
constexpr uint32_t kAuthFailMs = 900;     // until a wrong passphrase shows
constexpr uint32_t kBeaconIntervalMs = 102;

// The station (nwp_station.cpp).
// Runs one join from a task (the command engine or the network manager). Returns the status and,
// on success, leaves the station Associated with the association report queued.
// `*generation` receives the station generation of the attempt; on failure the station goes to
// `on_failure` unless a command changed it meanwhile.
sl_status_t station_join(const sl_wifi_client_configuration_t& config, const std::string& passphrase,
                         uint32_t timeout_ms, Station on_failure, uint32_t* generation);
// Leaves the network (from the command engine).
sl_status_t station_leave();
// The network manager's body.
void network_manager_task(void* argument);
// Called (no lock held) after the air changed: `before` is null for an added access point.
void station_air_changed(const NwpAccessPoint* before, const NwpAccessPoint* after);
// Tells the station observer (no lock held).
void station_notify();

// The LAN (nwp_lan.cpp).
// A frame from the station onto the air (any task); SL_STATUS_OK when queued.
sl_status_t lan_station_send(const uint8_t* frame, size_t size);
// Starts polling the LAN's sockets in this boot (from sl_wifi_init, a task).
void lan_start();
// Forgets the frames still on the air (power-on reset).
void lan_reset();

}  // namespace nwp
