// The secure channel's status report: a general code, the protocol it speaks for (vendor id in
// the high 16 bits) and that protocol's own code, little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace Protocols {
namespace SecureChannel {

enum class GeneralStatusCode : uint16_t {
    kSuccess = 0,
    kFailure = 1,
    kBadPrecondition = 2,
    kOutOfRange = 3,
    kBadRequest = 4,
    kUnsupported = 5,
    kUnexpected = 6,
    kResourceExhausted = 7,
    kBusy = 8,
    kTimeout = 9,
};

enum ProtocolStatusCode : uint16_t {
    kSessionEstablishmentSuccess = 0x0000,
    kNoSharedTrustRoots = 0x0001,
    kInvalidParameter = 0x0002,
    kCloseSession = 0x0003,
    kBusy = 0x0004,
};

struct StatusReport {
    static constexpr size_t kLength = 8;

    GeneralStatusCode generalCode = GeneralStatusCode::kSuccess;
    uint32_t protocolId = 0;
    uint16_t protocolCode = 0;

    // The fixed part; extra data after it is left to the caller.
    CHIP_ERROR Decode(const uint8_t* data, size_t length);
    size_t Encode(uint8_t (&out)[kLength]) const;
};

}  // namespace SecureChannel
}  // namespace Protocols
}  // namespace chip
