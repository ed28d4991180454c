/*
 * Builds the fixed-size frames the host sends, decodes those the device sends, and runs the
 * channel that carries both. The link calls back MatterClient::receive() with incoming data, and
 * it queues the decoded event under lock_; next() and next_of() take events from the front of that
 * queue. Call open() before the rest, as it installs that callback. The timed calls turn their
 * time-out into one deadline and hand on what is left of it.
 */
#include "host/link/matter.h"

#include <string.h>

#include <algorithm>

namespace hostlink::matter {

namespace {

// The declaration's 512 bytes run from 24 to 535, so its two length bytes are the last of the 538.
constexpr size_t kCdOffset = 24;
constexpr size_t kCdLengthOffset = 536;
constexpr size_t kQrOffset = 3;
constexpr size_t kManualOffset = 259;

// Indexed by the StartupMode value: parse_startup_mode() casts the index it finds, so the order
// must follow the enum.
const char* const kStartupNames[] = {"off", "on", "toggle", "last"};

// A field filled to its end has no NUL; strnlen then stops at `size` and the whole field is the
// text.
std::string text_at(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, size));
}

}  // namespace

bool parse_startup_mode(const std::string& text, StartupMode* mode) {
    for(uint8_t i = 0; i < 4; i++) {
        if(text == kStartupNames[i]) {
            *mode = StartupMode(i);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> make_frame(FrameType type) {
    std::vector<uint8_t> frame(kFrameSize, 0);
    frame[0] = type;
    return frame;
}

std::vector<uint8_t> make_initialization(uint8_t hardware_version, const std::string& hardware_version_text,
                                         const std::vector<uint8_t>& cd) {
    if(cd.size() > kCdMax) return {};
    std::vector<uint8_t> frame = make_frame(FrameInitialization);
    frame[2] = hardware_version;
    // At most 19 characters are copied into bytes 3 to 22, so the zero fill leaves a NUL at the
    // end.
    memcpy(&frame[3], hardware_version_text.data(), std::min(hardware_version_text.size(), kHardwareVersionTextSize - 1));
    if(!cd.empty()) memcpy(&frame[kCdOffset], cd.data(), cd.size());
    // Low byte first: a declaration of 300 bytes (0x012C) stores 0x2C, then 0x01.
    frame[kCdLengthOffset] = uint8_t(cd.size());
    frame[kCdLengthOffset + 1] = uint8_t(cd.size() >> 8);
    return frame;
}

std::vector<uint8_t> make_switch_state(bool on) {
    std::vector<uint8_t> frame = make_frame(FrameSwitchState);
    frame[2] = on ? SwitchOn : SwitchOff;
    return frame;
}

std::vector<uint8_t> make_startup_mode(StartupMode mode) {
    std::vector<uint8_t> frame = make_frame(FrameSwitchStartupMode);
    frame[2] = mode;
    return frame;
}

bool parse_event(const uint8_t* data, size_t size, Event* event) {
    if(size != kFrameSize) return false;
    Event e;
    e.type = data[0];
    e.value = data[2];
    if(e.type == FramePairingCodes) {
        e.success = data[2] == 1;
        e.qr_code = text_at(data + kQrOffset, kQrCodeSize);
        e.manual_code = text_at(data + kManualOffset, kManualCodeSize);
    }
    *event = e;
    return true;
}

std::string describe(const Event& event) {
    switch(event.type) {
    case FrameBackendReady:
        return "ready";
    case FrameSwitchState:
        return event.value == SwitchOn ? "state on" : event.value == SwitchOff ? "state off" : "state unknown";
    case FramePairingCodes:
        return std::string("codes ") + (event.success ? "" : "(incomplete) ") + event.qr_code + " " + event.manual_code;
    case FrameCommissionStatus:
        switch(event.value) {
        case CommissioningStarted:
            return "commissioning started";
        case CommissioningComplete:
            return "commissioning complete";
        case CommissioningFailed:
            return "commissioning failed";
        default:
            return "commissioning status " + std::to_string(event.value);
        }
    case FrameFabricCountUpdate:
        return "fabrics " + std::to_string(event.value);
    default:
        return "frame type " + std::to_string(event.type);
    }
}

MatterClient::MatterClient(LinkPort& link)
    : link_(link), lock_(link.platform().make_lock()), changed_(link.platform().make_condition()) {}

bool MatterClient::open(uint32_t timeout_ms) {
    // The handler keeps `this`, so the link must not call it after this client is gone.
    if(!link_.open_channel(ChannelMatter, [this](const uint8_t* data, size_t size) { receive(data, size); })) return false;
    // In short slices, as the other waits here: a long wait on the simulation's platform can
    // sleep past the device's announcement.
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    for(;;) {
        uint32_t left = time_left(link_.platform(), deadline);
        // A time-out of 250 ms waits 100, 100 and 50 ms; the slice that uses up the rest is the
        // last try.
        if(link_.wait_device_ready(ChannelMatter, left < 100 ? left : 100)) return true;
        if(left <= 100 || link_.state() == LinkState::Failed) return false;
    }
}

void MatterClient::receive(const uint8_t* data, size_t size) {
    Event event;
    if(!parse_event(data, size, &event)) return;
    Guard guard(*lock_);
    events_.push_back(std::move(event));
    changed_->notify_all();
}

bool MatterClient::send(const std::vector<uint8_t>& frame, uint32_t timeout_ms) {
    if(frame.empty()) return false;
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    if(!link_.claim(ChannelMatter, timeout_ms)) return false;
    {
        // Pairing codes kept from before answered another Commission. The other frames report
        // the device's state, whoever's request changed it: they stay.
        Guard guard(*lock_);
        // Done after the claim and before the send: once the frame is out, its own codes could
        // arrive and be erased with the old ones.
        std::erase_if(events_, [](const Event& e) { return e.type == FramePairingCodes; });
    }
    return link_.send(ChannelMatter, frame.data(), frame.size(), time_left(link_.platform(), deadline)) == frame.size();
}

bool MatterClient::next(Event* event, uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    Guard guard(*lock_);
    for(;;) {
        // Queued events come before the link check, so frames that arrived before a failure can
        // still be read.
        if(!events_.empty()) {
            if(event) *event = std::move(events_.front());
            events_.pop_front();
            return true;
        }
        if(link_.state() == LinkState::Failed) return false;
        uint32_t left = time_left(link_.platform(), deadline);
        if(left == 0) return false;
        // receive() is the one place that signals changed_, so a link failure wakes nobody; the
        // 100 ms limit bounds how long it goes unnoticed.
        changed_->wait(*lock_, left < 100 ? left : 100);
    }
}

bool MatterClient::next_of(uint8_t type, Event* event, uint32_t timeout_ms) {
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    for(;;) {
        Event e;
        // The deadline is shared by all the skipped frames, so dropping one does not restart the
        // wait.
        if(!next(&e, time_left(link_.platform(), deadline))) return false;
        if(e.type == type) {
            if(event) *event = std::move(e);
            return true;
        }
    }
}

}  // namespace hostlink::matter
