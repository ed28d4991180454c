// Encryption of messages on a secured session: AES-128-CCM with a 16-byte tag, the packet header
// as associated data, and the 13-byte nonce made of the security flags, the message counter and
// the sender's node id (both little-endian), so that no two messages under one key share a nonce.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/DataModelTypes.h"
#include "transport/raw/MessageHeader.h"

namespace chip {
namespace SecureMessageCodec {

constexpr size_t kNonceLength = Crypto::kAES_CCM128_Nonce_Length;
constexpr size_t kTagLength = Crypto::kAES_CCM128_Tag_Length;

void BuildNonce(uint8_t (&nonce)[kNonceLength], uint8_t securityFlags, uint32_t messageCounter, NodeId sourceNodeId);

// `message` holds the encoded packet header (`headerLength` bytes) and then the plaintext
// (payload header and application payload, `payloadLength` bytes); on return the plaintext is
// encrypted in place and followed by the tag, `capacity` permitting. `header` is the decoded form
// of the same header (its flags and counter go into the nonce).
CHIP_ERROR Encrypt(const Crypto::Aes128KeyHandle& key, const PacketHeader& header, NodeId sourceNodeId, uint8_t* message,
                   size_t headerLength, size_t payloadLength, size_t capacity, size_t* messageLength);
// The reverse: `message` of `messageLength` bytes, header first; on success the plaintext lies
// after the header, `payloadLength` bytes long. A wrong tag gives CHIP_ERROR_INTEGRITY_CHECK_FAILED.
CHIP_ERROR Decrypt(const Crypto::Aes128KeyHandle& key, const PacketHeader& header, NodeId sourceNodeId, uint8_t* message,
                   size_t headerLength, size_t messageLength, size_t* payloadLength);

}  // namespace SecureMessageCodec
}  // namespace chip
