/*
 * Builds the byte images of Wi-Fi control requests, decodes the responses, and cuts the device's
 * link frames back into Ethernet frames. WifiClient ties the control half to a link: open()
 * registers receive() as the channel's handler, receive() queues each parsed response, and callers
 * wait in take() for one that fits them. The queue is shared under lock_, and changed_ signals a
 * new entry. open() comes before any request, since without the handler nothing fills the queue.
 */
#include "host/link/wifi.h"

#include <string.h>

#include <algorithm>

namespace hostlink::wifi {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kEthernetMax = 1514;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

// Indexed by SecurityMode's values and searched by parse_security, so the order must follow the
// enum.
const char* const kSecurityNames[SecurityModeCount] = {"open", "wpa",  "wpa2",         "wep", "wpa-wpa2",
                                                       "wpa3", "wpa3-transition", "unsupported"};

bool match_type(const Response& r, uint8_t type) { return r.type == type; }
bool match_report(const Response& r, uint8_t) { return r.type == RequestBackendInfo; }
bool match_any(const Response&, uint8_t) { return true; }

}  // namespace

std::string status_name(uint8_t status) {
    switch(status) {
    case StatusOk:
        return "ok";
    case StatusError:
        return "error";
    case StatusTimeout:
        return "timeout";
    case StatusAlreadyConnected:
        return "already connected";
    case StatusAlreadyDisconnected:
        return "already disconnected";
    case StatusScanNotPossible:
        return "scan not possible";
    case StatusAccessPointNotFound:
        return "access point not found";
    case StatusAuthenticationFailed:
        return "authentication failed";
    case StatusConfigurationFailed:
        return "configuration failed";
    default:
        return "status " + std::to_string(status);
    }
}

std::string security_name(uint8_t mode) {
    return mode < SecurityModeCount ? kSecurityNames[mode] : "mode " + std::to_string(mode);
}

bool parse_security(const std::string& text, SecurityMode* mode) {
    for(uint8_t i = 0; i < SecurityModeCount; i++) {
        if(text == kSecurityNames[i]) {
            *mode = SecurityMode(i);
            return true;
        }
    }
    return false;
}

std::string backend_state_name(uint8_t state) {
    switch(state) {
    case BackendDisconnected:
        return "disconnected";
    case BackendConnected:
        return "connected";
    case BackendReconnecting:
        return "reconnecting";
    default:
        return "state " + std::to_string(state);
    }
}

std::vector<uint8_t> make_request(RequestType type) {
    std::vector<uint8_t> request(kRequestSize, 0);
    request[0] = type;
    return request;
}

// Type at 0, SSID at 1 to 34, passphrase at 35 to 98, security at 99. Copying at most one byte
// less than each field holds leaves a zero at its end, since make_request fills the image with
// zeros; longer text is cut without an error.
std::vector<uint8_t> make_connect_request(const std::string& ssid, const std::string& passphrase, uint8_t security) {
    std::vector<uint8_t> request = make_request(RequestConnect);
    memcpy(&request[1], ssid.data(), std::min(ssid.size(), kSsidSize - 1));
    memcpy(&request[1 + kSsidSize], passphrase.data(), std::min(passphrase.size(), kPassphraseSize - 1));
    request[1 + kSsidSize + kPassphraseSize] = security;
    return request;
}

bool parse_response(const uint8_t* data, size_t size, Response* response) {
    if(size != kResponseSize) return false;
    Response r;
    r.raw.assign(data, data + size);
    r.type = data[0];
    r.status = data[1];
    const uint8_t* body = data + 4;
    if(r.type == RequestInit) memcpy(r.hw_address, body, 6);
    if(r.type == RequestScan) {
        // The count follows the 28 records of 36 bytes: 28 * 36 = 1008.
        r.scan_count = body[1008];
        // The count is the device's, so the table's size bounds the loop too: a count of 40 gives
        // 28 networks, while scan_count still says 40.
        for(size_t i = 0; i < kScanResultsMax && i < r.scan_count; i++) {
            const uint8_t* record = body + 36 * i;
            ScanResult s;
            // An SSID that fills its 34 bytes has no terminator, so the search for one stops at
            // the field's end.
            s.ssid.assign(reinterpret_cast<const char*>(record), strnlen(reinterpret_cast<const char*>(record), kSsidSize));
            s.security = record[34];
            s.rssi = record[35];
            r.networks.push_back(s);
        }
    }
    if(r.type == RequestBackendInfo) {
        r.info.state = body[0];
        memcpy(r.info.bssid, body + 1, 6);
        memcpy(&r.info.rssi, body + 8, 4);
        memcpy(&r.info.channel, body + 12, 2);
    }
    *response = r;
    return true;
}

size_t ethernet_frame_length(const uint8_t* data, size_t available) {
    if(available < kEthernetHeader) return 0;
    uint16_t ethertype = be16(data + 12);
    const uint8_t* ip = data + kEthernetHeader;
    size_t after = available - kEthernetHeader;
    switch(ethertype) {
    case 0x0800:  // IPv4: total length
        if(after < 4) return 0;
        // IPv4's total length counts its own header: 60 gives 74.
        return kEthernetHeader + be16(ip + 2);
    case 0x86DD:  // IPv6: the fixed header and the payload length
        if(after < 6) return 0;
        // IPv6's length leaves out the fixed 40-byte header: 100 gives 154.
        return kEthernetHeader + 40 + be16(ip + 4);
    case 0x0806:  // ARP for IPv4 over Ethernet
        return kEthernetHeader + 28;
    default:
        return 0;
    }
}

std::vector<std::vector<uint8_t>> FrameAssembler::push(const uint8_t* data, size_t size) {
    // Every frame from the device starts a link frame of its own: what a link frame holds after
    // the end of its frame is padding (short frames are raised to the Ethernet minimum).
    std::vector<std::vector<uint8_t>> frames;
    partial_.insert(partial_.end(), data, data + size);
    // The header stays at the front of partial_, so later pushes find the same length. A
    // 1,514-byte IPv4 frame that comes as 1,000 and 514 bytes returns nothing on the first push
    // and the whole frame on the second.
    size_t length = ethernet_frame_length(partial_.data(), partial_.size());
    if(length == 0 || length > kEthernetMax) {
        // No usable length: the frame is what this link frame carried.
        if(partial_.size() >= kEthernetHeader) frames.push_back(std::move(partial_));
        partial_.clear();
        return frames;
    }
    if(partial_.size() < length) return frames;
    // Drops the padding: an ARP frame raised to 60 bytes is cut back to 42.
    partial_.resize(length);
    frames.push_back(std::move(partial_));
    partial_.clear();
    return frames;
}

WifiClient::WifiClient(LinkPort& link)
    : link_(link), lock_(link.platform().make_lock()), changed_(link.platform().make_condition()) {}

bool WifiClient::open(uint32_t timeout_ms) {
    // The handler holds `this`, so the client must outlive its use by the channel. It is
    // registered before the wait, so a response that comes early is queued.
    if(!link_.open_channel(ChannelWifiControl, [this](const uint8_t* data, size_t size) { receive(data, size); }))
        return false;
    return link_.wait_device_ready(ChannelWifiControl, timeout_ms);
}

void WifiClient::receive(const uint8_t* data, size_t size) {
    Response response;
    if(!parse_response(data, size, &response)) return;
    Guard guard(*lock_);
    responses_.push_back(std::move(response));
    changed_->notify_all();
}

// Removes the oldest response that `match` accepts and leaves the others for their own callers.
// The queue is searched before the link's state and the time are checked, so a response already
// there is returned even after a failure.
bool WifiClient::take(bool (*match)(const Response&, uint8_t), uint8_t type, Response* out, uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    Guard guard(*lock_);
    for(;;) {
        for(auto it = responses_.begin(); it != responses_.end(); ++it) {
            if(match(*it, type)) {
                if(out) *out = std::move(*it);
                responses_.erase(it);
                return true;
            }
        }
        if(link_.state() == LinkState::Failed) return false;
        uint32_t left = time_left(link_.platform(), deadline);
        if(left == 0) return false;
        // Only receive() signals changed_, so the wait is cut into steps of at most 100 ms to
        // notice a failed link before the deadline.
        changed_->wait(*lock_, left < 100 ? left : 100);
    }
}

bool WifiClient::send_raw(const std::vector<uint8_t>& bytes, uint32_t timeout_ms) {
    return link_.send(ChannelWifiControl, bytes.data(), bytes.size(), timeout_ms) == bytes.size();
}

// One deadline covers claim, send and answer: of 1,000 ms, 300 spent on the claim leave 700 for
// the rest. `request` must not be empty, as its first byte is the type to wait for. The queue is
// cleared before sending, since afterwards the answer itself could be erased.
bool WifiClient::request(const std::vector<uint8_t>& request, Response* response, uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    if(!link_.claim(ChannelWifiControl, timeout_ms)) return false;
    {
        // An answer kept from before is not this request's: another command's (on a shared
        // link), or a late one to a request that timed out here. Link reports stay.
        Guard guard(*lock_);
        std::erase_if(responses_, [](const Response& r) { return r.type != RequestBackendInfo; });
    }
    if(!send_raw(request, time_left(link_.platform(), deadline))) return false;
    return take(match_type, request[0], response, time_left(link_.platform(), deadline));
}

bool WifiClient::next_report(BackendInfo* info, uint32_t timeout_ms) {
    Response r;
    if(!take(match_report, 0, &r, timeout_ms)) return false;
    if(info) *info = r.info;
    return true;
}

bool WifiClient::next_response(Response* response, uint32_t timeout_ms) {
    // Takes link reports as well, which next_report then no longer sees.
    return take(match_any, 0, response, timeout_ms);
}

}  // namespace hostlink::wifi
