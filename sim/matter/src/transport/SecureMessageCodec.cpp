/*
 * Encrypts and decrypts a message's payload in place with AES-CCM, with the header bytes
 * authenticated but left readable. The buffer holds header, payload and tag in that order. Both
 * directions build the nonce from the same three values, so a difference in any of them makes
 * decryption fail.
 */
#include "transport/SecureMessageCodec.h"

#include "lib/support/BufferIO.h"

namespace chip {
namespace SecureMessageCodec {

// Packs 1 + 4 + 8 = 13 bytes in little-endian order. CCM needs a different nonce for each message
// under one key, which here rests on the message counter.
void BuildNonce(uint8_t (&nonce)[kNonceLength], uint8_t securityFlags, uint32_t messageCounter, NodeId sourceNodeId) {
    Encoding::LittleEndianWriter writer(nonce, sizeof(nonce));
    writer.Put8(securityFlags).Put32(messageCounter).Put64(sourceNodeId);
}

CHIP_ERROR Encrypt(const Crypto::Aes128KeyHandle& key, const PacketHeader& header, NodeId sourceNodeId, uint8_t* message,
                   size_t headerLength, size_t payloadLength, size_t capacity, size_t* messageLength) {
    // Subtracts step by step instead of adding the lengths, since a sum could overflow and pass.
    // With capacity 100 and a 20-byte header, the payload and tag must share 80 bytes.
    if(headerLength > capacity || payloadLength > capacity - headerLength ||
       kTagLength > capacity - headerLength - payloadLength) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    uint8_t nonce[kNonceLength];
    BuildNonce(nonce, header.securityFlags, header.messageCounter, sourceNodeId);
    uint8_t* payload = message + headerLength;
    // The header must already be encoded in `message`, because its bytes go into the tag.
    CHIP_ERROR err = Crypto::AES_CCM_encrypt(payload, payloadLength, message, headerLength, key, nonce, sizeof(nonce),
                                             payload, payload + payloadLength, kTagLength);
    if(err == CHIP_NO_ERROR) {
        *messageLength = headerLength + payloadLength + kTagLength;
    }
    return err;
}

CHIP_ERROR Decrypt(const Crypto::Aes128KeyHandle& key, const PacketHeader& header, NodeId sourceNodeId, uint8_t* message,
                   size_t headerLength, size_t messageLength, size_t* payloadLength) {
    // A message of just header and tag is accepted and has an empty payload.
    if(headerLength > messageLength || messageLength - headerLength < kTagLength) {
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    }
    const size_t cipherLength = messageLength - headerLength - kTagLength;
    uint8_t nonce[kNonceLength];
    BuildNonce(nonce, header.securityFlags, header.messageCounter, sourceNodeId);
    uint8_t* payload = message + headerLength;
    CHIP_ERROR err = Crypto::AES_CCM_decrypt(payload, cipherLength, message, headerLength, payload + cipherLength,
                                             kTagLength, key, nonce, sizeof(nonce), payload);
    if(err == CHIP_NO_ERROR) {
        *payloadLength = cipherLength;
    }
    return err;
}

}  // namespace SecureMessageCodec
}  // namespace chip
