// Fuzzes the Matter message layer's reading of untrusted datagrams: the packet header, the
// payload header after it, the status report, and the peer counter window fed with the
// counters found in the input. The run fails (abort) when a header that decodes does not come
// out of its own encoding the same, or when a counter that was just accepted is accepted again.
#include <stdlib.h>
#include <string.h>

#include "protocols/secure_channel/StatusReport.h"
#include "transport/MessageCounter.h"
#include "transport/raw/MessageHeader.h"

using namespace chip;

namespace {

void require(bool condition) {
    if(!condition) abort();
}

bool same(const PacketHeader& a, const PacketHeader& b) {
    return a.sessionId == b.sessionId && a.messageCounter == b.messageCounter &&
           (a.securityFlags & ~SecurityFlags::kMessageExtensions) == (b.securityFlags & ~SecurityFlags::kMessageExtensions) &&
           a.sourceNodeId == b.sourceNodeId && a.destinationNodeId == b.destinationNodeId &&
           a.destinationGroupId == b.destinationGroupId;
}

bool same(const PayloadHeader& a, const PayloadHeader& b) {
    const uint8_t kept = ExchangeFlags::kInitiator | ExchangeFlags::kNeedsAck;
    return (a.exchangeFlags & kept) == (b.exchangeFlags & kept) && a.messageType == b.messageType &&
           a.exchangeId == b.exchangeId && a.vendorId == b.vendorId && a.protocolId == b.protocolId &&
           a.ackMessageCounter == b.ackMessageCounter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PacketHeader packet;
    size_t packetLength = 0;
    if(packet.Decode(data, size, &packetLength).IsSuccess()) {
        require(packetLength <= size);
        uint8_t encoded[PacketHeader::kMaxLength];
        size_t encodedLength = 0;
        require(packet.Encode(encoded, sizeof(encoded), &encodedLength).IsSuccess());
        require(encodedLength == packet.EncodeSizeBytes());
        PacketHeader again;
        size_t againLength = 0;
        require(again.Decode(encoded, encodedLength, &againLength).IsSuccess() && againLength == encodedLength);
        require(same(packet, again));

        PayloadHeader payload;
        size_t payloadLength = 0;
        if(payload.Decode(data + packetLength, size - packetLength, &payloadLength).IsSuccess()) {
            require(payloadLength <= size - packetLength);
            uint8_t out[32];
            size_t outLength = 0;
            require(payload.Encode(out, sizeof(out), &outLength).IsSuccess());
            require(outLength == payload.EncodeSizeBytes());
            PayloadHeader back;
            size_t backLength = 0;
            require(back.Decode(out, outLength, &backLength).IsSuccess() && backLength == outLength);
            require(same(payload, back));
            Protocols::SecureChannel::StatusReport report;
            (void) report.Decode(data + packetLength + payloadLength, size - packetLength - payloadLength);
        }
    }

    // The input as a run of counters, into both kinds of window.
    PeerMessageCounter encrypted, unencrypted;
    for(size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t counter;
        memcpy(&counter, data + i, sizeof(counter));
        if(encrypted.VerifyEncryptedUnicast(counter) == PeerMessageCounter::Verdict::kNew) {
            require(encrypted.VerifyEncryptedUnicast(counter) == PeerMessageCounter::Verdict::kDuplicate);
        }
        if(unencrypted.VerifyUnencrypted(counter) == PeerMessageCounter::Verdict::kNew) {
            require(unencrypted.VerifyUnencrypted(counter) == PeerMessageCounter::Verdict::kDuplicate);
        }
    }
    return 0;
}
