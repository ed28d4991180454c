// The host's end of the Matter channel: 538-byte frames in both directions (the type in byte 0,
// a zero byte, the payload; unused bytes zero). The host sends Initialization (hardware version
// and certification declaration), SwitchState, SwitchStartupMode, Reset and Commission; the
// device sends BackendReady, SwitchState, PairingCodes, CommissionStatus and FabricCountUpdate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/link/link_port.h"

namespace hostlink::matter {

constexpr size_t kFrameSize = 538;
constexpr size_t kCdMax = 512;
constexpr size_t kHardwareVersionTextSize = 20;
constexpr size_t kQrCodeSize = 256;
constexpr size_t kManualCodeSize = 27;

enum FrameType : uint8_t {
    FrameInitialization = 0,
    FrameBackendReady = 1,
    FrameSwitchState = 2,
    FrameSwitchStartupMode = 3,
    FrameReset = 4,
    FrameCommission = 5,
    FramePairingCodes = 6,
    FrameCommissionStatus = 7,
    FrameFabricCountUpdate = 8,
    FrameTypeCount = 9,
};

enum SwitchState : uint8_t { SwitchUnknown = 0, SwitchOff = 1, SwitchOn = 2 };
enum StartupMode : uint8_t { StartupOff = 0, StartupOn = 1, StartupToggle = 2, StartupLast = 3 };
enum CommissioningStatus : uint8_t {
    CommissioningNeverStarted = 0,
    CommissioningStarted = 1,
    CommissioningComplete = 2,
    CommissioningFailed = 3,
};

// "off", "on", "toggle", "last".
bool parse_startup_mode(const std::string& text, StartupMode* mode);

// Frame images (always 538 bytes). The hardware version text keeps at most 19 characters; a
// declaration longer than 512 bytes is refused (empty result).
std::vector<uint8_t> make_frame(FrameType type);
std::vector<uint8_t> make_initialization(uint8_t hardware_version, const std::string& hardware_version_text,
                                         const std::vector<uint8_t>& cd);
std::vector<uint8_t> make_switch_state(bool on);
std::vector<uint8_t> make_startup_mode(StartupMode mode);

// A frame from the device.
struct Event {
    uint8_t type = 0;
    uint8_t value = 0;  // SwitchState: state; CommissionStatus: status; FabricCountUpdate: count
    bool success = false;  // PairingCodes
    std::string qr_code;
    std::string manual_code;
};
// False unless `size` is 538.
bool parse_event(const uint8_t* data, size_t size, Event* event);
// One line for `matter watch`: "ready", "state on", "commissioning started", "fabrics 1", ...
std::string describe(const Event& event);

// The certification declaration built in for the test vendor id (0xFFF1).
const std::vector<uint8_t>& test_certification_declaration();

// The Matter channel on a link: frames out, the device's frames queued in arrival order.
class MatterClient {
public:
    explicit MatterClient(LinkPort& link);
    MatterClient(const MatterClient&) = delete;
    MatterClient& operator=(const MatterClient&) = delete;

    // Opens the channel and waits for the device's announcement of it.
    bool open(uint32_t timeout_ms);
    // Claims the channel first (LinkPort::claim; until the link is closed).
    bool send(const std::vector<uint8_t>& frame, uint32_t timeout_ms);
    // The next frame from the device; false when none came in time or the link failed.
    bool next(Event* event, uint32_t timeout_ms);
    // The next frame of `type`, skipping (and dropping) others.
    bool next_of(uint8_t type, Event* event, uint32_t timeout_ms);

private:
    void receive(const uint8_t* data, size_t size);

    LinkPort& link_;
    std::unique_ptr<Lock> lock_;
    std::unique_ptr<Condition> changed_;
    std::deque<Event> events_;
};

}  // namespace hostlink::matter
