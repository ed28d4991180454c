// Events of the device layer: public ones (connectivity, commissioning, fabrics) that the
// application sees through its event handlers, internal ones (work, lambdas, wake-ups) that only
// the platform manager acts on. An event is a fixed-size value that travels through the
// platform's event queue.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>

#include "lib/core/DataModelTypes.h"

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {

// The bounds split the 16-bit type space: public events lie in 0x8000 to 0x8FFF, internal ones
// from 0x9000 up. In each range the part from 0x8800 or 0x9800 belongs to the platform, so a new
// general type has to stay below it.
enum {
    kRange_Public = 0x8000,
    kRange_PublicPlatformSpecific = 0x8800,
    kRange_Internal = 0x9000,
    kRange_InternalPlatformSpecific = 0x9800,
};

// Values run on from 0x8000 (kInternetConnectivityChange is 0x8001), so a type inserted in the
// middle renumbers those after it.
enum PublicEventTypes : uint16_t {
    kWiFiConnectivityChange = kRange_Public,
    kInternetConnectivityChange,
    kInterfaceIpAddressChanged,
    kDnssdInitialized,
    kDnssdRestartNeeded,
    kServerReady,
    kCommissioningComplete,
    kFailSafeTimerExpired,
    kSecureSessionEstablished,
    kCommissioningWindowOpened,
    kCommissioningWindowClosed,
    kFabricWillBeRemoved,
    kFabricRemoved,
    kFabricCommitted,
    kFabricUpdated,
    kOperationalNetworkEnabled,
    kTimeSyncChange,
};

enum InternalEventTypes : uint16_t {
    kEventTypeNotSet = kRange_Internal,
    kNoOp,
    kCallWorkFunct,
    kChipLambdaEvent,
};

// Platform-specific public types count too: 0x8800 passes, 0x9000 does not.
inline bool IsPublic(uint16_t type) {
    return type >= kRange_Public && type < kRange_Internal;
}
// Has no upper bound, so 0x9800 and above are internal as well; a type below 0x8000 is neither
// public nor internal.
inline bool IsInternal(uint16_t type) {
    return type >= kRange_Internal;
}

}  // namespace DeviceEventType

enum ConnectivityChange : int8_t {
    kConnectivity_Lost = -1,
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned,
    kIpV4_Lost,
    kIpV6_Assigned,
    kIpV6_Lost,
};

enum class SecureSessionType : uint8_t {
    kPASE = 1,
    kCASE = 2,
};

using AsyncWorkFunct = void (*)(intptr_t arg);

// Room for a small lambda (a few captured pointers) inside an event.
constexpr size_t kLambdaEventBodySize = 32;

// Carries a callable inside the event without heap memory: the lambda's bytes sit in LambdaBody,
// and LambdaProxy remembers its type. Captured pointers are copied, not what they point to, so
// their targets must still exist when the event runs.
struct LambdaBridge {
    void (*LambdaProxy)(const void* body);
    alignas(void*) uint8_t LambdaBody[kLambdaEventBodySize];

    template <typename Lambda>
    void Initialize(const Lambda& lambda) {
        static_assert(sizeof(Lambda) <= kLambdaEventBodySize, "the lambda captures too much for an event");
        // Trivially copyable also means there is no destructor to run, so an event can simply be
        // dropped.
        static_assert(std::is_trivially_copyable<Lambda>::value, "an event's lambda is copied as bytes");
        new(LambdaBody) Lambda(lambda);
        // This inner lambda captures nothing, so it converts to a plain function pointer; the
        // template's Lambda type restores the real type of the bytes.
        LambdaProxy = [](const void* body) { (*static_cast<const Lambda*>(body))(); };
    }
    void operator()() const { LambdaProxy(LambdaBody); }
};

// Type tells which union member holds data; only that one may be read.
struct ChipDeviceEvent {
    uint16_t Type;
    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        LambdaBridge LambdaEvent;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
        } InternetConnectivityChange;
        struct {
            InterfaceIpChangeType Type;
        } InterfaceIpAddress;
        struct {
            // A 64-bit id is carried as two halves: 0x0000000100000002 travels as 1 and 2.
            uint32_t PeerNodeIdHigh;
            uint32_t PeerNodeIdLow;
            chip::FabricIndex fabricIndex;
            DeviceLayer::SecureSessionType sessionType;
            uint16_t LocalSessionId;
        } SessionEstablished;
        struct {
            FabricIndex fabricIndex;
            bool addNocCommandHasBeenInvoked;
            bool updateNocCommandHasBeenInvoked;
            bool updateTermsAndConditionsHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            uint32_t nodeIdHigh;
            uint32_t nodeIdLow;
            FabricIndex fabricIndex;
        } CommissioningComplete;
        struct {
            FabricIndex fabricIndex;
        } FabricChange;
    };
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// Type and its padding take 4 bytes, LambdaBridge a 4-byte pointer plus 32 bytes of body: 40
// together.
static_assert(sizeof(ChipDeviceEvent) == 40, "an event is 40 bytes on the device");
#endif

}  // namespace DeviceLayer
}  // namespace chip
