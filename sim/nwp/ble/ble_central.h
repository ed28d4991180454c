// The virtual centrals on the simulated air: each scans, connects to the device with a public,
// static or resolvable private address, exchanges the MTU, changes the PHY and the connection
// parameters, discovers, reads, writes, subscribes, confirms indications, pairs and bonds, and
// disconnects. It has its own ATT client and SMP initiator (central_att_client.h,
// central_smp.h). What it receives is reported as events (JSON objects, listed in the README's
// board-control section); operations that take time answer at once with an operation number and
// report their end as an event carrying it.
//
// For sim/ and tests only. Calls take the world's lock themselves; they may come from any host
// thread or kernel task. A central lives as long as the process; its bonds survive the
// co-processor's power cycles.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simble::central {

// Where the centrals' events go (one sink for all of them; null: nowhere). The sink is called
// without the world's lock, on the thread that produced the event.
void set_event_sink(std::function<void(const nlohmann::json& event)> sink);

// The answer to a request: `ok`, else `error` says why; `op` numbers an operation whose end
// comes as an event.
struct Reply {
    bool ok = false;
    std::string error;
    uint32_t op = 0;
    nlohmann::json data;  // what a query returns
};

struct ConnectOptions {
    std::string address;            // "D4:17:9E:00:00:01"
    std::string address_type;       // "public" or "random"
    std::string own_address = "public";  // "public", "static" or "rpa"
    double interval_ms = 30;        // 7.5 to 4,000
    uint16_t latency = 0;
    uint32_t supervision_ms = 4000; // 100 to 32,000
    uint32_t timeout_ms = 10000;    // how long to look for the device
    uint16_t mtu = 0;               // exchange this MTU once connected (0: no exchange)
};

// Names a central (created with defaults when it does not exist yet; names are 1 to 32
// letters, digits, '-' or '_').
Reply configure(const std::string& name, const nlohmann::json& settings);
Reply describe(const std::string& name);
Reply list();

Reply scan(const std::string& name, bool active, uint32_t duration_ms, bool duplicates);
Reply scan_stop(const std::string& name);
Reply connect(const std::string& name, const ConnectOptions& options);
Reply disconnect(const std::string& name);
Reply exchange_mtu(const std::string& name, uint16_t mtu);
Reply set_phy(const std::string& name, const std::string& tx, const std::string& rx);
Reply update_connection(const std::string& name, double interval_ms, uint16_t latency, uint32_t supervision_ms);
Reply discover(const std::string& name);
Reply read(const std::string& name, uint16_t handle);
Reply write(const std::string& name, uint16_t handle, const std::vector<uint8_t>& value, bool with_response);
// `mode`: "notify", "indicate" or "none"; the descriptor is the discovered one, else handle + 1.
Reply subscribe(const std::string& name, uint16_t value_handle, const std::string& mode);
Reply confirm(const std::string& name);
Reply pair(const std::string& name, bool bond);
Reply encrypt(const std::string& name);
// Forgets the bond with `identity` ("" forgets them all).
Reply forget(const std::string& name, const std::string& identity);
// Removes every central (tests).
void remove_all();

}  // namespace simble::central
