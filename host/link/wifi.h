// The host's end of the Wi-Fi channels.
//
// WifiControl: the host sends one 100-byte request per link frame (Init, Scan, Connect,
// Disconnect) and gets one 1,016-byte response per request, plus unsolicited link reports
// (type BackendInfo). WifiData: raw Ethernet II frames (destination address first, no check
// sequence) in both directions, without framing of their own: a frame from the device that is
// longer than one link frame arrives as consecutive link frames, and the host finds each
// frame's end from its IPv4, IPv6 or ARP header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/link/link_port.h"

namespace hostlink::wifi {

enum Status : uint8_t {
    StatusOk = 0,
    StatusError = 1,
    StatusTimeout = 2,
    StatusAlreadyConnected = 3,
    StatusAlreadyDisconnected = 4,
    StatusScanNotPossible = 5,
    StatusAccessPointNotFound = 6,
    StatusAuthenticationFailed = 7,
    StatusConfigurationFailed = 8,
};

enum SecurityMode : uint8_t {
    SecurityOpen = 0,
    SecurityWpa = 1,
    SecurityWpa2 = 2,
    SecurityWep = 3,
    SecurityWpaWpa2Mixed = 4,
    SecurityWpa3 = 5,
    SecurityWpa3Transition = 6,
    SecurityUnsupported = 7,
    SecurityModeCount = 8,
};

enum RequestType : uint8_t {
    RequestInit = 0,
    RequestScan = 1,
    RequestConnect = 2,
    RequestDisconnect = 3,
    RequestBackendInfo = 4,
};

enum BackendState : uint8_t { BackendDisconnected = 0, BackendConnected = 1, BackendReconnecting = 2 };

constexpr size_t kRequestSize = 100;
constexpr size_t kResponseSize = 1016;
constexpr size_t kScanResultsMax = 28;
constexpr size_t kSsidSize = 34;
constexpr size_t kPassphraseSize = 64;

// "ok", "error", "access point not found", ...
std::string status_name(uint8_t status);
// "open", "wpa", "wpa2", "wep", "wpa-wpa2", "wpa3", "wpa3-transition", "unsupported".
std::string security_name(uint8_t mode);
bool parse_security(const std::string& text, SecurityMode* mode);
std::string backend_state_name(uint8_t state);

struct ScanResult {
    std::string ssid;
    uint8_t security = 0;
    uint8_t rssi = 0;  // magnitude in dBm (45 is -45 dBm)
};

struct BackendInfo {
    uint8_t state = 0;
    uint8_t bssid[6] = {};
    int32_t rssi = 0;
    uint16_t channel = 0;
};

struct Response {
    uint8_t type = 0;
    uint8_t status = 0;
    uint8_t hw_address[6] = {};         // Init
    std::vector<ScanResult> networks;   // Scan
    uint8_t scan_count = 0;             // Scan: the record's count
    BackendInfo info;                   // BackendInfo
    std::vector<uint8_t> raw;           // the 1,016 bytes
};

// Request images (always 100 bytes). The SSID keeps at most 33 bytes, the passphrase 63.
std::vector<uint8_t> make_request(RequestType type);
std::vector<uint8_t> make_connect_request(const std::string& ssid, const std::string& passphrase, uint8_t security);
// False unless `size` is 1,016.
bool parse_response(const uint8_t* data, size_t size, Response* response);

// The length of the Ethernet frame that starts at `data`, from its IPv4, IPv6 or ARP header;
// 0 while too few bytes are there to tell, and for any other EtherType (then the frame is taken
// to end with the link frame that carries it).
size_t ethernet_frame_length(const uint8_t* data, size_t available);

// Puts the device's WifiData link frames back together into Ethernet frames.
class FrameAssembler {
public:
    // One link frame's payload; returns the frames completed by it.
    std::vector<std::vector<uint8_t>> push(const uint8_t* data, size_t size);
    size_t pending() const { return partial_.size(); }

private:
    std::vector<uint8_t> partial_;
};

// The WifiControl protocol on a link: requests with their answers, and the link reports.
class WifiClient {
public:
    explicit WifiClient(LinkPort& link);
    WifiClient(const WifiClient&) = delete;
    WifiClient& operator=(const WifiClient&) = delete;

    // Opens the channel and waits for the device's announcement of it.
    bool open(uint32_t timeout_ms);
    // Sends a request and waits for the answer of its type (link reports that come meanwhile are
    // kept for next_report). Claims the channel first (LinkPort::claim; the claim stays until the
    // link is closed or the channel released). False when nothing came in time or the link failed.
    bool request(const std::vector<uint8_t>& request, Response* response, uint32_t timeout_ms);
    // Sends bytes as they are (tests of the device's checks).
    bool send_raw(const std::vector<uint8_t>& bytes, uint32_t timeout_ms);
    // The next link report.
    bool next_report(BackendInfo* info, uint32_t timeout_ms);
    // The next response of any type.
    bool next_response(Response* response, uint32_t timeout_ms);

private:
    void receive(const uint8_t* data, size_t size);
    bool take(bool (*match)(const Response&, uint8_t), uint8_t type, Response* out, uint32_t timeout_ms);

    LinkPort& link_;
    std::unique_ptr<Lock> lock_;
    std::unique_ptr<Condition> changed_;
    std::deque<Response> responses_;
};

}  // namespace hostlink::wifi
