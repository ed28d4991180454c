// The two headers of a Matter message. The packet header travels in the clear (it is the
// associated data of a secured message); the payload header starts the part that a secured
// session encrypts. Both are decoded from untrusted bytes: every field is bounds-checked and a
// header that does not fit or uses a form this node does not speak is refused.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/core/Optional.h"

namespace chip {

namespace Protocols {
// Protocol ids of the standard vendor (0).
enum class Id : uint16_t {
    kSecureChannel = 0x0000,
    kInteractionModel = 0x0001,
    kBDX = 0x0002,
    kUserDirectedCommissioning = 0x0003,
};
}  // namespace Protocols

// Security flags of the packet header.
namespace SecurityFlags {
constexpr uint8_t kPrivacy = 0x80;
constexpr uint8_t kControl = 0x40;
constexpr uint8_t kMessageExtensions = 0x20;
constexpr uint8_t kSessionTypeMask = 0x03;
}  // namespace SecurityFlags

enum class SessionType : uint8_t {
    kUnicast = 0,
    kGroup = 1,
};

class PacketHeader {
public:
    static constexpr uint8_t kVersion = 0;
    static constexpr size_t kMinLength = 8;
    static constexpr size_t kMaxLength = 8 + 8 + 8;

    uint16_t sessionId = 0;
    uint8_t securityFlags = 0;
    uint32_t messageCounter = 0;
    Optional<NodeId> sourceNodeId;
    Optional<NodeId> destinationNodeId;
    Optional<GroupId> destinationGroupId;

    SessionType GetSessionType() const { return static_cast<SessionType>(securityFlags & SecurityFlags::kSessionTypeMask); }
    // The unsecured session: unicast with session id 0.
    bool IsUnsecured() const { return sessionId == 0 && GetSessionType() == SessionType::kUnicast; }
    bool IsSecureSessionControl() const { return (securityFlags & SecurityFlags::kControl) != 0; }

    size_t EncodeSizeBytes() const;
    // Decodes from the start of `data`; `decodedLength` is the header's length, message
    // extensions included (they are skipped: this node defines none).
    CHIP_ERROR Decode(const uint8_t* data, size_t length, size_t* decodedLength);
    CHIP_ERROR Encode(uint8_t* data, size_t capacity, size_t* encodedLength) const;
};

namespace ExchangeFlags {
constexpr uint8_t kInitiator = 0x01;
constexpr uint8_t kAck = 0x02;
constexpr uint8_t kNeedsAck = 0x04;
constexpr uint8_t kSecuredExtensions = 0x08;
constexpr uint8_t kVendor = 0x10;
}  // namespace ExchangeFlags

class PayloadHeader {
public:
    static constexpr size_t kMinLength = 6;

    uint8_t exchangeFlags = 0;
    uint8_t messageType = 0;
    uint16_t exchangeId = 0;
    uint16_t vendorId = 0;
    uint16_t protocolId = 0;
    Optional<uint32_t> ackMessageCounter;

    bool IsInitiator() const { return (exchangeFlags & ExchangeFlags::kInitiator) != 0; }
    bool NeedsAck() const { return (exchangeFlags & ExchangeFlags::kNeedsAck) != 0; }
    bool HasMessageType(Protocols::Id protocol, uint8_t type) const {
        return vendorId == 0 && protocolId == static_cast<uint16_t>(protocol) && messageType == type;
    }
    void SetAck(uint32_t counter) {
        ackMessageCounter.SetValue(counter);
        exchangeFlags |= ExchangeFlags::kAck;
    }

    size_t EncodeSizeBytes() const;
    CHIP_ERROR Decode(const uint8_t* data, size_t length, size_t* decodedLength);
    CHIP_ERROR Encode(uint8_t* data, size_t capacity, size_t* encodedLength) const;
};

}  // namespace chip
