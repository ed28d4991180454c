/*
 * Converts the packet header and the payload header between their structs and the little-endian
 * bytes on the wire. Flag bits say which optional fields follow: Encode derives them from the
 * fields that are set, and Decode fills the fields from them. The reader and writer are asked once
 * at the end whether everything fitted, so a failed Decode may already have changed the struct.
 * The length output is written only on success.
 */
#include "transport/raw/MessageHeader.h"

#include "lib/support/BufferIO.h"

namespace chip {

namespace {

// The message flags byte holds the version from bit 4 up, the source flag in bit 2 and the kind of
// destination in bits 0 and 1. For example, 0x05 means version 0 with both a source and a
// destination node id.
constexpr uint8_t kVersionShift = 4;
constexpr uint8_t kSourceNodeIdPresent = 0x04;
constexpr uint8_t kDestinationMask = 0x03;
constexpr uint8_t kDestinationNone = 0;
constexpr uint8_t kDestinationNodeId = 1;
constexpr uint8_t kDestinationGroupId = 2;

}  // namespace

// Must add up the same optional fields as Encode writes: 8 bytes for a node id, 2 for a group id.
// Message extensions are not counted because Encode never sends them.
size_t PacketHeader::EncodeSizeBytes() const {
    size_t size = kMinLength;
    size += sourceNodeId.HasValue() ? 8 : 0;
    size += destinationNodeId.HasValue() ? 8 : (destinationGroupId.HasValue() ? 2 : 0);
    return size;
}

CHIP_ERROR PacketHeader::Decode(const uint8_t* data, size_t length, size_t* decodedLength) {
    Encoding::LittleEndianReader reader(data, length);
    uint8_t messageFlags = 0;
    reader.Read8(&messageFlags).Read16(&sessionId).Read8(&securityFlags).Read32(&messageCounter);
    // Checked early because the decisions below depend on the flags just read.
    if(!reader.IsSuccess()) {
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    }
    if((messageFlags >> kVersionShift) != kVersion) {
        return CHIP_ERROR_INVALID_MESSAGE_TYPE;
    }
    // Cleared first so that a header object used again does not keep an id from an earlier
    // message.
    sourceNodeId.ClearValue();
    destinationNodeId.ClearValue();
    destinationGroupId.ClearValue();
    if(messageFlags & kSourceNodeIdPresent) {
        uint64_t node = 0;
        reader.Read64(&node);
        sourceNodeId.SetValue(node);
    }
    switch(messageFlags & kDestinationMask) {
    case kDestinationNone:
        break;
    case kDestinationNodeId: {
        uint64_t node = 0;
        reader.Read64(&node);
        destinationNodeId.SetValue(node);
        break;
    }
    case kDestinationGroupId: {
        uint16_t group = 0;
        reader.Read16(&group);
        destinationGroupId.SetValue(group);
        break;
    }
    // Only the value 3 gets here, as the mask leaves two bits.
    default:
        return CHIP_ERROR_INVALID_MESSAGE_TYPE;
    }
    if((securityFlags & SecurityFlags::kSessionTypeMask) > static_cast<uint8_t>(SessionType::kGroup)) {
        return CHIP_ERROR_INVALID_MESSAGE_TYPE;
    }
    if(securityFlags & SecurityFlags::kMessageExtensions) {
        uint16_t extensionLength = 0;
        // The extensions are stepped over, not interpreted. Skip needs the length that Read16 has
        // just stored; C++17 guarantees that order for a chained call.
        reader.Read16(&extensionLength).Skip(extensionLength);
    }
    if(!reader.IsSuccess()) {
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    }
    *decodedLength = reader.OctetsRead();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PacketHeader::Encode(uint8_t* data, size_t capacity, size_t* encodedLength) const {
    // The two destination bits can name only one kind, so a header with both ids cannot be
    // expressed.
    if(destinationNodeId.HasValue() && destinationGroupId.HasValue()) {
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    uint8_t messageFlags = static_cast<uint8_t>(kVersion << kVersionShift);
    messageFlags |= sourceNodeId.HasValue() ? kSourceNodeIdPresent : 0;
    messageFlags |= destinationNodeId.HasValue() ? kDestinationNodeId
                                                 : (destinationGroupId.HasValue() ? kDestinationGroupId : kDestinationNone);
    // This node sends no message extensions.
    const uint8_t flags = static_cast<uint8_t>(securityFlags & ~SecurityFlags::kMessageExtensions);
    Encoding::LittleEndianWriter writer(data, capacity);
    // Writes the local `flags` and not securityFlags, so the extension bit stays clear even if the
    // struct has it set.
    writer.Put8(messageFlags).Put16(sessionId).Put8(flags).Put32(messageCounter);
    if(sourceNodeId.HasValue()) {
        writer.Put64(sourceNodeId.Value());
    }
    if(destinationNodeId.HasValue()) {
        writer.Put64(destinationNodeId.Value());
    } else if(destinationGroupId.HasValue()) {
        writer.Put16(destinationGroupId.Value());
    }
    if(!writer.Fit()) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    *encodedLength = writer.Needed();
    return CHIP_NO_ERROR;
}

// Adds 2 bytes for a vendor id and 4 for an acknowledged counter, matching what Encode writes.
size_t PayloadHeader::EncodeSizeBytes() const {
    size_t size = kMinLength;
    size += vendorId != 0 ? 2 : 0;
    size += ackMessageCounter.HasValue() ? 4 : 0;
    return size;
}

CHIP_ERROR PayloadHeader::Decode(const uint8_t* data, size_t length, size_t* decodedLength) {
    Encoding::LittleEndianReader reader(data, length);
    reader.Read8(&exchangeFlags).Read8(&messageType).Read16(&exchangeId);
    // A vendor id of 0 stands for an absent field; without this line, a value from an earlier
    // decode would remain.
    vendorId = 0;
    if(exchangeFlags & ExchangeFlags::kVendor) {
        reader.Read16(&vendorId);
    }
    // The protocol id comes after the optional vendor id, so its position depends on the flag
    // tested above.
    reader.Read16(&protocolId);
    ackMessageCounter.ClearValue();
    if(exchangeFlags & ExchangeFlags::kAck) {
        uint32_t counter = 0;
        reader.Read32(&counter);
        ackMessageCounter.SetValue(counter);
    }
    if(exchangeFlags & ExchangeFlags::kSecuredExtensions) {
        uint16_t extensionLength = 0;
        reader.Read16(&extensionLength).Skip(extensionLength);
    }
    if(!reader.IsSuccess()) {
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    }
    *decodedLength = reader.OctetsRead();
    return CHIP_NO_ERROR;
}

CHIP_ERROR PayloadHeader::Encode(uint8_t* data, size_t capacity, size_t* encodedLength) const {
    // The three presence bits are dropped and two of them worked out again, so stale bits from a
    // decoded header do no harm: kAck without an ackMessageCounter is not sent. The other flags
    // pass through unchanged.
    uint8_t flags = static_cast<uint8_t>(exchangeFlags & ~(ExchangeFlags::kSecuredExtensions | ExchangeFlags::kAck |
                                                          ExchangeFlags::kVendor));
    flags |= vendorId != 0 ? ExchangeFlags::kVendor : 0;
    flags |= ackMessageCounter.HasValue() ? ExchangeFlags::kAck : 0;
    Encoding::LittleEndianWriter writer(data, capacity);
    writer.Put8(flags).Put8(messageType).Put16(exchangeId);
    if(vendorId != 0) {
        writer.Put16(vendorId);
    }
    writer.Put16(protocolId);
    if(ackMessageCounter.HasValue()) {
        writer.Put32(ackMessageCounter.Value());
    }
    if(!writer.Fit()) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    *encodedLength = writer.Needed();
    return CHIP_NO_ERROR;
}

}  // namespace chip
