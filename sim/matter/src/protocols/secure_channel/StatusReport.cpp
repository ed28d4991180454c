/*
 * Converts a status report to and from eight little-endian bytes: general code (2), protocol id
 * (4), protocol code (2).
 */
#include "protocols/secure_channel/StatusReport.h"

#include "lib/support/BufferIO.h"

namespace chip {
namespace Protocols {
namespace SecureChannel {

CHIP_ERROR StatusReport::Decode(const uint8_t* data, size_t length) {
    Encoding::LittleEndianReader reader(data, length);
    uint16_t general = 0;
    reader.Read16(&general).Read32(&protocolId).Read16(&protocolCode);
    // One check covers all three reads, since a failed read makes the reader stay failed. Bytes
    // after the eighth are ignored.
    if(!reader.IsSuccess()) {
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    }
    generalCode = static_cast<GeneralStatusCode>(general);
    return CHIP_NO_ERROR;
}

size_t StatusReport::Encode(uint8_t (&out)[kLength]) const {
    Encoding::LittleEndianWriter writer(out, sizeof(out));
    writer.Put16(static_cast<uint16_t>(generalCode)).Put32(protocolId).Put16(protocolCode);
    return writer.Needed();
}

}  // namespace SecureChannel
}  // namespace Protocols
}  // namespace chip
