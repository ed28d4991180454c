// The stack's cryptography: SHA-256, HMAC-SHA-256, HKDF-SHA-256, PBKDF2-SHA-256, AES-128-CCM,
// P-256 keys with ECDSA and ECDH, certificate signing requests, the SPAKE2+ verifier and the
// random source. The elliptic-curve operations go through micro-ECC's interface, the hashes,
// MACs, key derivations and AES-CCM through Mbed TLS.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "crypto/SessionKeystore.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t CHIP_CRYPTO_HASH_LEN_BYTES = kSHA256_Hash_Length;
constexpr size_t kP256_FE_Length = 32;
constexpr size_t kP256_PrivateKey_Length = 32;
constexpr size_t kP256_PublicKey_Length = 65;  // uncompressed: 0x04, X, Y
constexpr size_t kP256_Point_Length = kP256_PublicKey_Length;
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 2 * kP256_FE_Length;
constexpr size_t kMax_ECDSA_Signature_Length_Der = 72;
constexpr size_t kP256_ECDH_Secret_Length = kP256_FE_Length;
constexpr size_t kMIN_CSR_Buffer_Size = 255;
constexpr size_t kMAX_CSR_Length = 255;
constexpr size_t kAES_CCM128_Nonce_Length = 13;
constexpr size_t kAES_CCM128_Tag_Length = 16;
constexpr size_t CHIP_CRYPTO_AEAD_NONCE_LENGTH_BYTES = kAES_CCM128_Nonce_Length;
constexpr size_t CHIP_CRYPTO_AEAD_MIC_LENGTH_BYTES = kAES_CCM128_Tag_Length;
constexpr size_t CHIP_CRYPTO_SYMMETRIC_KEY_LENGTH_BYTES = 16;
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
constexpr size_t kSpake2p_Min_PBKDF_Salt_Length = 16;
constexpr size_t kSpake2p_Max_PBKDF_Salt_Length = 32;
constexpr uint32_t kSpake2p_Min_PBKDF_Iterations = 1000;
constexpr uint32_t kSpake2p_Max_PBKDF_Iterations = 100000;
constexpr size_t kCompressedFabricIdentifierSize = 8;
constexpr size_t kIdentityProtectionKeySize = 16;

// Zeroes memory that held secrets in a way the compiler keeps.
void ClearSecretData(void* buffer, size_t length);
template <typename T>
void ClearSecretData(T& object) {
    ClearSecretData(&object, sizeof(object));
}
// Equality of two buffers in time that does not depend on where they differ.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t length);

// A buffer of up to N bytes with its length; zeroed on destruction when it may hold secrets.
template <size_t N>
class CapacityBoundBuffer {
public:
    ~CapacityBoundBuffer() { ClearSecretData(mBytes, sizeof(mBytes)); }
    static constexpr size_t Capacity() { return N; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    size_t Length() const { return mLength; }
    CHIP_ERROR SetLength(size_t length) {
        if(length > N) {
            return CHIP_ERROR_INVALID_ARGUMENT;
        }
        mLength = length;
        return CHIP_NO_ERROR;
    }
    operator ByteSpan() const { return ByteSpan(mBytes, mLength); }
    ByteSpan Span() const { return ByteSpan(mBytes, mLength); }

private:
    uint8_t mBytes[N] = {};
    size_t mLength = 0;
};

// A raw ECDSA signature: r then s, 32 bytes each.
using P256ECDSASignature = CapacityBoundBuffer<kP256_ECDSA_Signature_Length_Raw>;
using P256ECDHDerivedSecret = CapacityBoundBuffer<kP256_ECDH_Secret_Length>;

class P256PublicKey {
public:
    P256PublicKey() = default;
    explicit P256PublicKey(const uint8_t (&raw)[kP256_PublicKey_Length]) { memcpy(mBytes, raw, sizeof(mBytes)); }
    explicit P256PublicKey(ByteSpan raw) {
        if(raw.size() == kP256_PublicKey_Length) {
            memcpy(mBytes, raw.data(), sizeof(mBytes));
        }
    }
    static constexpr size_t Length() { return kP256_PublicKey_Length; }
    uint8_t* Bytes() { return mBytes; }
    const uint8_t* ConstBytes() const { return mBytes; }
    operator ByteSpan() const { return ByteSpan(mBytes, sizeof(mBytes)); }
    bool Matches(const P256PublicKey& other) const { return memcmp(mBytes, other.mBytes, sizeof(mBytes)) == 0; }
    // A point on the curve (uncompressed form).
    bool IsValid() const;

    // SHA-256 of the message, then the signature check.
    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                            const P256ECDSASignature& signature) const;
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                             const P256ECDSASignature& signature) const;

private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

// The public key followed by the private key: the form in which key pairs are stored.
using P256SerializedKeypair = CapacityBoundBuffer<kP256_PublicKey_Length + kP256_PrivateKey_Length>;

enum class ECPKeyTarget : uint8_t {
    ECDH = 0,
    ECDSA = 1,
};

class P256Keypair {
public:
    P256Keypair() = default;
    ~P256Keypair() { Clear(); }
    P256Keypair(const P256Keypair&) = delete;
    P256Keypair& operator=(const P256Keypair&) = delete;

    // A new random key pair.
    CHIP_ERROR Initialize(ECPKeyTarget target);
    CHIP_ERROR Serialize(P256SerializedKeypair& output) const;
    CHIP_ERROR Deserialize(const P256SerializedKeypair& input);
    // SHA-256 of the message, signed; the signature in raw form.
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& remote_public_key, P256ECDHDerivedSecret& out_secret) const;
    // A PKCS#10 request in DER for this key (subject "O=CSR", ECDSA with SHA-256); `csr_length`
    // is the room on entry and the request's length on return.
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const;
    const P256PublicKey& Pubkey() const { return mPublicKey; }
    bool IsInitialized() const { return mInitialized; }
    void Clear();

private:
    P256PublicKey mPublicKey;
    uint8_t mPrivateKey[kP256_PrivateKey_Length] = {};
    bool mInitialized = false;
};

// Verifies a PKCS#10 request's signature with its own key and returns that key.
CHIP_ERROR VerifyCertificateSigningRequest(const uint8_t* csr, size_t csr_length, P256PublicKey& pubkey);

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer);

class Hash_SHA256_stream {
public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    CHIP_ERROR Begin();
    CHIP_ERROR AddData(ByteSpan data);
    // The digest so far, without ending the stream.
    CHIP_ERROR GetDigest(MutableByteSpan& out_buffer);
    CHIP_ERROR Finish(MutableByteSpan& out_buffer);
    void Clear();

private:
    alignas(8) uint8_t mContext[120];
    bool mStarted;
};

class HMAC_sha {
public:
    CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                           uint8_t* out_buffer, size_t out_length);
};

class HKDF_sha {
public:
    CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                           const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length);
};

class PBKDF2_sha256 {
public:
    CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                             unsigned int iteration_count, uint32_t key_length, uint8_t* output);
};

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length);
// CHIP_ERROR_INTEGRITY_CHECK_FAILED when the tag does not match (nothing usable in `plaintext`).
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext);

// Random bytes from the platform's entropy source; CHIP_ERROR_INVALID_ARGUMENT for a null
// buffer or a length of 0, CHIP_ERROR_INCORRECT_STATE while no source is installed.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length);
// The platform names its random source (its own generator) once at start-up.
typedef void (*EntropySource)(uint8_t* out_buffer, size_t out_length, void* context);
CHIP_ERROR InstallEntropySource(EntropySource source, void* context);

// Between the DER form of an ECDSA signature (a SEQUENCE of two INTEGERs) and the raw form (the
// two numbers of `fe_length` bytes each, big-endian).
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig);
CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fe_length, const ByteSpan& raw_sig, MutableByteSpan& out_asn1_sig);

// The SPAKE2+ verifier of a passcode (w0 and L = w1 × G from PBKDF2 over the passcode), as a
// commissionee stores it: w0 (32 bytes) followed by L (65 bytes).
class Spake2pVerifier {
public:
    uint8_t mW0[kP256_FE_Length] = {};
    uint8_t mL[kP256_Point_Length] = {};

    // The standard's computation from passcode, salt and iteration count. Invalid passcodes, salt
    // lengths or iteration counts: CHIP_ERROR_INVALID_ARGUMENT.
    CHIP_ERROR Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin);
    CHIP_ERROR Serialize(MutableByteSpan& outSerialized) const;
    CHIP_ERROR Deserialize(const ByteSpan& inSerialized);
    // The two 40-byte halves w0s and w1s of PBKDF2's output, before the reduction mod n.
    static CHIP_ERROR ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin, uint8_t* ws,
                                uint32_t ws_len);
};

// The fabric's compressed identifier: 8 bytes of HKDF-SHA-256 over the root public key's X and Y,
// with the fabric id (big-endian) as salt and "CompressedFabric" as info.
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      MutableByteSpan& outCompressedFabricId);
// The operational group key of an epoch key: HKDF-SHA-256 with the compressed fabric id as salt
// and "GroupKey v1.0" as info, 16 bytes.
CHIP_ERROR DeriveGroupOperationalKey(const ByteSpan& epochKey, const ByteSpan& compressedFabricId,
                                     MutableByteSpan& outKey);

}  // namespace Crypto
}  // namespace chip
