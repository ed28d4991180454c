// BLE figures, in simulated time: connection set-up (a new central that pairs, and the bonded
// central after a power cycle), notification throughput from the host to a central and write
// throughput from a central to the host, each as a share of what the connection allows.
//
// The firmware's BLE service, the host's BleClient on the link and a virtual central on the
// simulated air run together, as in the BLE system tests. The connection ends up on LE 2M with
// 251-octet packets, encrypted, with the MTU of 240 the device offers: a value of 237 bytes is
// one packet. What the connection allows is counted from its parameters as the link layer
// spends a connection event: packet pairs (the central's, then the peripheral's, each followed
// by the 150 us interframe space) until the next event is due. A central's write request waits
// for its response, so writes are also set against one write every two connection events; the
// device's ten notification buffers hold notifications to ten an event.
//
//   zorbel-ble-bench [--values N] [--interval-ms MS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/nwp/ble/ble_central.h"
#include "tests/ble/ble_rig.h"
#include "tests/crypto/storage_fixture.h"

using namespace bletest;
namespace central = simble::central;
namespace ble = hostlink::ble;

namespace {

const char* kHm10Rx = "0000FFE2-0000-1000-8000-00805F9B34FB";
const char* kHm10Tx = "0000FFE1-0000-1000-8000-00805F9B34FB";
constexpr size_t kHm10Service = 5;
constexpr size_t kHm10TxIndex = 1;
constexpr double kIfsUs = 150;
// The notification buffers the device asks the network processor for once the connection's
// parameters are settled; they come back when their packets have left, at the event's end.
constexpr size_t kNotifyBuffers = 10;

// Air time of a data packet with `payload` octets (a MIC of 4 when encrypted and not empty).
double airtime_us(size_t payload, bool two_megabit, bool encrypted) {
    size_t octets = payload + (encrypted && payload ? 4 : 0);
    return two_megabit ? double(octets + 11) * 4 : double(octets + 10) * 8;
}

// Packet pairs that fit one connection event: the first always goes, the others while the
// event ends an interframe space before the next one.
size_t pairs_per_event(double interval_us, double pair_us) {
    size_t n = 1;
    while(double(n + 1) * pair_us <= interval_us - kIfsUs) n++;
    return n;
}

struct Figures {
    bool ok = false;
    std::string failure;
    double connected_ms = 0, paired_ms = 0, reported_ms = 0;
    double reconnected_ms = 0, reencrypted_ms = 0, rereported_ms = 0;
    double interval_ms = 0;
    bool two_megabit = false;
    size_t octets = 0, mtu = 0;
    size_t values = 0, value_size = 0;
    double notify_ms = 0, write_ms = 0;
    size_t notified = 0, written = 0;
};

bool fail(Figures* f, const std::string& why) {
    f->failure = why;
    return false;
}

bool first_run(Rig& rig, Figures* f, double interval_ms) {
    if(!rig.bring_up()) return fail(f, "the host could not define the services");
    central::ConnectOptions o;
    o.address = device_address();
    o.address_type = "public";
    o.own_address = "rpa";
    o.interval_ms = interval_ms;
    o.mtu = 247;
    uint64_t start = rig.now_ms();
    size_t statuses = rig.statuses().size();
    json connected = rig.wait_op("phone", central::connect("phone", o).op);
    if(connected.value("type", "") != "connected") return fail(f, "connect: " + connected.dump());
    f->connected_ms = double(rig.now_ms() - start);
    json paired = rig.wait_op("phone", central::pair("phone", true).op);
    if(paired.value("type", "") != "paired") return fail(f, "pair: " + paired.dump());
    f->paired_ms = double(rig.now_ms() - start);
    if(!rig.wait_status(uint8_t(ble::Status::Connected), statuses)) return fail(f, "the host heard of no connection");
    f->reported_ms = double(rig.now_ms() - start);

    auto handles = rig.discover("phone");
    if(!handles.count(kHm10Tx) || !handles.count(kHm10Rx)) return fail(f, "discovery found no HM10 UART");
    json subscribed = rig.wait_op("phone", central::subscribe("phone", handles[kHm10Tx].value, "notify").op);
    if(!subscribed.value("ok", false)) return fail(f, "subscribe: " + subscribed.dump());
    json link = central::describe("phone").data["connection"];
    f->interval_ms = link.value("interval_ms", 0.0);
    f->two_megabit = link.value("tx_phy", "") == "2m" && link.value("rx_phy", "") == "2m";
    f->octets = std::min(link.value("tx_octets", 0u), link.value("rx_octets", 0u));
    f->mtu = link.value("mtu", 0u);
    f->value_size = f->mtu - 3;

    // Notifications: the host keeps its window of Updates full; the time runs from the first
    // Update to the last notification the central receives.
    uint16_t tx = handles[kHm10Tx].value;
    size_t mark = rig.mark();
    std::string error;
    start = rig.now_ms();
    for(size_t i = 0; i < f->values; i++) {
        std::vector<uint8_t> value(f->value_size, uint8_t('a' + i % 26));
        if(!rig.client.send_update(kHm10Service, kHm10TxIndex, value, 10000, &error)) return fail(f, "update: " + error);
    }
    auto received = [&] {
        size_t n = 0;
        std::vector<json> all = rig.events();
        for(size_t i = mark; i < all.size(); i++)
            if(all[i].value("type", "") == "notification" && all[i].value("handle", 0u) == tx) n++;
        return n;
    };
    rig.wait_until([&] { return received() >= f->values; }, 120000);
    f->notify_ms = double(rig.now_ms() - start);
    f->notified = received();
    if(f->notified < f->values) return fail(f, "the central received " + std::to_string(f->notified) + " notifications");

    // Write requests, one after the other: each is answered once the host has taken the value.
    uint16_t rx = handles[kHm10Rx].value;
    size_t writes_before = rig.writes().size();
    start = rig.now_ms();
    for(size_t i = 0; i < f->values; i++) {
        std::vector<uint8_t> value(f->value_size, uint8_t('A' + i % 26));
        json written = rig.wait_op("phone", central::write("phone", rx, value, true).op);
        if(!written.value("ok", false)) return fail(f, "write: " + written.dump());
    }
    f->write_ms = double(rig.now_ms() - start);
    f->written = rig.writes().size() - writes_before;
    if(f->written != f->values) return fail(f, "the host received " + std::to_string(f->written) + " writes");
    rig.wait_op("phone", central::disconnect("phone").op, 2000);
    return true;
}

bool second_run(Rig& rig, Figures* f, double interval_ms) {
    if(!rig.bring_up()) return fail(f, "the host could not define the services after the power cycle");
    central::ConnectOptions o;
    o.address = device_address();
    o.address_type = "public";
    o.own_address = "rpa";
    o.interval_ms = interval_ms;
    size_t mark = rig.mark();
    size_t statuses = rig.statuses().size();
    uint64_t start = rig.now_ms();
    json connected = rig.wait_op("phone", central::connect("phone", o).op);
    if(connected.value("type", "") != "connected") return fail(f, "reconnect: " + connected.dump());
    f->reconnected_ms = double(rig.now_ms() - start);
    json encrypted = rig.wait_event("phone", "encrypted", mark);
    if(!encrypted.value("with_bond", false)) return fail(f, "the bonded central did not encrypt: " + encrypted.dump());
    f->reencrypted_ms = double(rig.now_ms() - start);
    if(!rig.wait_status(uint8_t(ble::Status::Connected), statuses)) return fail(f, "the host heard of no reconnection");
    f->rereported_ms = double(rig.now_ms() - start);
    return true;
}

double rate(size_t bytes, double ms) { return ms > 0 ? double(bytes) * 1000.0 / ms : 0; }

}  // namespace

int main(int argc, char** argv) {
    Figures f;
    f.values = 200;
    double interval_ms = 30;
    for(int i = 1; i < argc; i++) {
        if(!strcmp(argv[i], "--values") && i + 1 < argc) {
            f.values = size_t(atol(argv[++i]));
        } else if(!strcmp(argv[i], "--interval-ms") && i + 1 < argc) {
            interval_ms = atof(argv[++i]);
        } else {
            fprintf(stderr, "usage: zorbel-ble-bench [--values N] [--interval-ms MS]\n");
            return 2;
        }
    }
    if(f.values == 0 || interval_ms < 7.5 || interval_ms > 4000) {
        fprintf(stderr, "zorbel-ble-bench: --values is at least 1, --interval-ms 7.5 to 4000\n");
        return 2;
    }

    auto wall = std::chrono::steady_clock::now();
    StorageFlashes flashes;
    central::remove_all();
    bool ok = false;
    FwTestResult result = run([&](Rig& rig) { ok = first_run(rig, &f, interval_ms); });
    if(ok && !result.crashed) {
        // A power cycle: the bond stays in the object store, the central keeps its own.
        result = run([&](Rig& rig) { ok = second_run(rig, &f, interval_ms); });
    }
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    central::remove_all();
    if(!ok || result.crashed) {
        fprintf(stderr, "zorbel-ble-bench: %s\n%s\n", f.failure.empty() ? "the firmware stopped" : f.failure.c_str(),
                result.log.c_str());
        return 1;
    }

    double interval_us = f.interval_ms * 1000;
    // Notifications: the central's empty packet, then the peripheral's with one value.
    size_t value_packet = f.value_size + 3 + 4;  // ATT header, L2CAP header
    double notify_pair = airtime_us(0, f.two_megabit, true) + airtime_us(value_packet, f.two_megabit, true) + 2 * kIfsUs;
    size_t notify_pairs = pairs_per_event(interval_us, notify_pair);
    double notify_allowed = rate(notify_pairs * f.value_size, f.interval_ms);
    double notify_buffers = rate(std::min(notify_pairs, kNotifyBuffers) * f.value_size, f.interval_ms);
    // Writes: the central's packet with one value, the peripheral's empty one (its response
    // goes in a later event).
    double write_pair = airtime_us(value_packet, f.two_megabit, true) + airtime_us(0, f.two_megabit, true) + 2 * kIfsUs;
    double write_link = rate(pairs_per_event(interval_us, write_pair) * f.value_size, f.interval_ms);
    double write_protocol = rate(f.value_size, 2 * f.interval_ms);
    double notified = rate(f.notified * f.value_size, f.notify_ms);
    double written = rate(f.written * f.value_size, f.write_ms);

    printf("BLE, simulated time: connection interval %.2f ms, %s, %zu-octet packets, MTU %zu, encrypted\n",
           f.interval_ms, f.two_megabit ? "LE 2M" : "LE 1M", f.octets, f.mtu);
    printf("\nconnection set-up (from the central's connect request; the link waits for the device's next\n"
           "advertising event, 160 to 320 ms apart, and the report for the parameter steps after encryption)\n");
    printf("  new central:    connected %.0f ms, paired and bonded %.0f ms, reported to the host %.0f ms\n",
           f.connected_ms, f.paired_ms, f.reported_ms);
    printf("  bonded central: connected %.0f ms, encrypted %.0f ms, reported to the host %.0f ms (after a power cycle)\n",
           f.reconnected_ms, f.reencrypted_ms, f.rereported_ms);
    printf("\n%-34s %10s %12s %12s %8s\n", "throughput (value bytes)", "values", "measured", "allowed", "share");
    printf("%-34s %10zu %9.0f B/s %9.0f B/s %7.1f%%\n", "notifications, host to central", f.notified, notified,
           notify_allowed, 100 * notified / notify_allowed);
    printf("%-34s %10s %12s %9.0f B/s %7.1f%%\n", "  against 10 NWP buffers an event", "", "", notify_buffers,
           100 * notified / notify_buffers);
    printf("%-34s %10zu %9.0f B/s %9.0f B/s %7.1f%%\n", "write requests, central to host", f.written, written,
           write_link, 100 * written / write_link);
    printf("%-34s %10s %12s %9.0f B/s %7.1f%%\n", "  against one write per 2 events", "", "", write_protocol,
           100 * written / write_protocol);
    printf("\n%zu-byte values; %.1f s of wall-clock time\n", f.value_size, wall_s);
    return 0;
}
