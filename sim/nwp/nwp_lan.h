// The LAN behind the access points: Ethernet frames the station sends go onto it; frames on it
// addressed to the station, broadcast or multicast reach the station while it is joined. The
// access point also hands the station's own broadcast and multicast frames back to it, as
// access points do.
//
// Attachments: a datagram socket (unix:PATH, one datagram one Ethernet frame; a peer binds a
// socket of its own and sends to PATH, an empty datagram only registers it; every registered
// peer receives every frame the station sends and what other peers send), a Linux TAP device
// (tap:NAME), and in-process ports for tests.
//
// Frames cross the air at the radio's pace (one medium for both directions), with a queue of
// 32 frames each way on the network processor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// Attaches the LAN named by `spec` ("unix:PATH", "tap:NAME"); false with a message, and then
// `*in_use` (may be null) tells whether another program uses the socket path. Replaces an earlier
// attachment. A unix socket is made as the endpoints' are (sim/socket/listener.h): beside its lock
// file, a stale one replaced, a live one left alone, and only its own removed at the close.
bool nwp_lan_open(const std::string& spec, std::string* error, bool* in_use = nullptr);
void nwp_lan_close(void);
// "unix:/absolute/path" or "tap:NAME"; empty when none.
std::string nwp_lan_describe(void);

// In-process peer: `observer` gets every frame that reaches the LAN from the station (host
// context of the simulation; copy and return). Null detaches.
void nwp_lan_set_observer(std::function<void(const uint8_t* frame, size_t size)> observer);
// A frame sent onto the LAN by an in-process peer (any host thread or a task).
void nwp_lan_inject(const uint8_t* frame, size_t size);

// Frame counts since the process started.
struct NwpLanStats {
    uint64_t to_lan = 0;        // frames the station sent onto the LAN
    uint64_t from_lan = 0;      // frames the station received from the LAN
    uint64_t reflected = 0;     // the station's own frames handed back by the access point
    uint64_t dropped_tx = 0;    // refused: radio queue full or station not joined
    uint64_t dropped_rx = 0;    // frames for the station that found its receive queue full
};
NwpLanStats nwp_lan_stats(void);
