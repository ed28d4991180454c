// The stack's cryptography: hashes, MACs, key derivation and AES-CCM over Mbed TLS; P-256 over
// micro-ECC's interface; the random source the platform installs; the DER forms of signatures
// and certificate signing requests; the SPAKE2+ verifier.
#include "crypto/CHIPCryptoPAL.h"

#include <string.h>

#include "lib/asn1/ASN1.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ccm.h"
#include "mbedtls/ecp.h"
#include "mbedtls/error.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/sha256.h"
#include "tinycrypt/ecc.h"
#include "tinycrypt/ecc_dh.h"
#include "tinycrypt/ecc_dsa.h"

namespace chip {
namespace Crypto {

namespace {

// Both variables start out null, being statics. InstallEntropySource sets them as a pair, and
// DRBG_get_bytes reads them on each request, so a source installed later replaces the earlier one
// from the next call on.
EntropySource sEntropySource;
void* sEntropyContext;

// Folds a Mbed TLS result into the stack's error type. Each non-zero code becomes
// CHIP_ERROR_INTERNAL and its detail survives only in the log, so a caller that must tell one
// failure from another has to test the raw code first, as AES_CCM_decrypt does.
CHIP_ERROR MbedtlsError(int result) {
    if(result == 0) {
        return CHIP_NO_ERROR;
    }
    char text[80];
    mbedtls_strerror(result, text, sizeof(text));
    ChipLogError(Crypto, "mbedTLS error: %s", text);
    return CHIP_ERROR_INTERNAL;
}

// The descriptor belongs to Mbed TLS and is never freed here. It is null if the library was built
// without SHA-256, in which case the HMAC, HKDF and PBKDF2 calls that take it return an error.
const mbedtls_md_info_t* Sha256Info() {
    return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
}

// DER object identifiers.
const uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// These tables hold only the content bytes of each identifier, without DER tag or length. That is
// why the request parser can compare them directly with GetValueSpan().
const uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const uint8_t kOidOrganizationName[] = {0x55, 0x04, 0x0A};

}  // namespace

// Writes go through a volatile pointer because a compiler may drop a plain memset on a buffer that
// is never read again, which is the usual case for keys about to go out of scope. A length of 0
// writes nothing.
void ClearSecretData(void* buffer, size_t length) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
    while(length-- > 0) {
        *p++ = 0;
    }
}

// Runs through all bytes whatever they hold, so the time taken does not show where the first
// mismatch lies. Leaving the loop early would break that. Two buffers of length 0 count as equal.
bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t length) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    uint8_t difference = 0;
    for(size_t i = 0; i < length; i++) {
        // Differences are gathered with OR, so a bit once set stays set: 0x12 against 0x10 gives
        // 0x02, and later equal bytes cannot bring it back to 0.
        difference = static_cast<uint8_t>(difference | (x[i] ^ y[i]));
    }
    return difference == 0;
}

// Wipes the whole context, so key bytes do not outlive the handle even when
// RawKeySessionKeystore::DestroyKey was not called.
Aes128KeyHandle::~Aes128KeyHandle() {
    ClearSecretData(mContext, sizeof(mContext));
}

// A null context is accepted, a null source is not. The context is kept as a bare pointer and
// handed back on each request, so whatever it points to must stay valid for as long as the source
// is installed.
CHIP_ERROR InstallEntropySource(EntropySource source, void* context) {
    VerifyOrReturnError(source != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    sEntropySource = source;
    sEntropyContext = context;
    return CHIP_NO_ERROR;
}

// Fails with CHIP_ERROR_INCORRECT_STATE until InstallEntropySource has run, so installation must
// come before any code that draws random bytes, Spake2pVerifier::Generate included. A request for
// 0 bytes is an error, not a silent success.
CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(sEntropySource != nullptr, CHIP_ERROR_INCORRECT_STATE);
    sEntropySource(out_buffer, out_length, sEntropyContext);
    return CHIP_NO_ERROR;
}

// Null data is allowed when the length is 0, which yields the digest of the empty message. The
// output has no length parameter: the caller must provide kSHA256_Hash_Length bytes. The final 0
// picks SHA-256; 1 would pick SHA-224.
CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    VerifyOrReturnError((data != nullptr || data_length == 0) && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    return MbedtlsError(mbedtls_sha256_ret(data, data_length, out_buffer, 0));
}

// The stream keeps Mbed TLS's context inside its own raw byte array and reaches it by cast. If a
// library update or build option made that context larger, the cast would write past the array;
// this stops the build instead.
static_assert(sizeof(mbedtls_sha256_context) <= 120, "the stream's context holds Mbed TLS's");

// With mStarted false, Clear, and so the destructor, will not pass a context that was never
// initialised to mbedtls_sha256_free.
Hash_SHA256_stream::Hash_SHA256_stream() : mContext{}, mStarted(false) {}

Hash_SHA256_stream::~Hash_SHA256_stream() {
    Clear();
}

// Must come before AddData, GetDigest or Finish, which otherwise return
// CHIP_ERROR_INCORRECT_STATE. mStarted is set before the start call's result is known, so that
// Clear also frees the context if that call fails.
CHIP_ERROR Hash_SHA256_stream::Begin() {
    auto* context = reinterpret_cast<mbedtls_sha256_context*>(mContext);
    mbedtls_sha256_init(context);
    mStarted = true;
    return MbedtlsError(mbedtls_sha256_starts_ret(context, 0));
}

CHIP_ERROR Hash_SHA256_stream::AddData(ByteSpan data) {
    VerifyOrReturnError(mStarted, CHIP_ERROR_INCORRECT_STATE);
    return MbedtlsError(
        mbedtls_sha256_update_ret(reinterpret_cast<mbedtls_sha256_context*>(mContext), data.data(), data.size()));
}

// Reads the digest of the data so far and leaves the stream open for more AddData calls. On
// success the span is cut down to the digest's length.
CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(mStarted, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Finishing pads the message and so changes the context. Doing it on a clone keeps the running
    // hash intact; finishing mContext itself would spoil every later digest.
    mbedtls_sha256_context copy;
    mbedtls_sha256_init(&copy);
    mbedtls_sha256_clone(&copy, reinterpret_cast<mbedtls_sha256_context*>(mContext));
    CHIP_ERROR err = MbedtlsError(mbedtls_sha256_finish_ret(&copy, out_buffer.data()));
    mbedtls_sha256_free(&copy);
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return err;
}

// Ends the stream: once hashing is attempted, Clear runs whether it succeeded or not, and Begin is
// needed before further use. A buffer that is too small is refused earlier, with the state
// untouched, so the caller can try again with a larger one.
CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    VerifyOrReturnError(mStarted, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    CHIP_ERROR err =
        MbedtlsError(mbedtls_sha256_finish_ret(reinterpret_cast<mbedtls_sha256_context*>(mContext), out_buffer.data()));
    out_buffer.reduce_size(kSHA256_Hash_Length);
    Clear();
    return err;
}

// Can be called repeatedly: the first call frees the context and resets mStarted, so a later one
// only wipes the bytes again. The free must come before the wipe, while the context is still as
// Mbed TLS left it.
void Hash_SHA256_stream::Clear() {
    if(mStarted) {
        mbedtls_sha256_free(reinterpret_cast<mbedtls_sha256_context*>(mContext));
    }
    ClearSecretData(mContext, sizeof(mContext));
    mStarted = false;
}

// The MAC written is always kSHA256_Hash_Length bytes; out_length is only checked against that
// minimum, and a longer buffer keeps its tail unchanged. An empty message is allowed, an empty key
// is not.
CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(key != nullptr && key_length > 0 && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(message != nullptr || message_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_length >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    return MbedtlsError(mbedtls_md_hmac(Sha256Info(), key, key_length, message, message_length, out_buffer));
}

// Runs both HKDF steps, extract then expand. The salt may be empty, but secret and info may not,
// so each caller has to name its purpose through info. Mbed TLS refuses an out_length above 255
// digests, that is 255 * 32 = 8160 bytes.
CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt, size_t salt_length,
                                 const uint8_t* info, size_t info_length, uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(salt != nullptr || salt_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    return MbedtlsError(
        mbedtls_hkdf(Sha256Info(), salt, salt_length, secret, secret_length, info, info_length, out_buffer, out_length));
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt, size_t slen,
                                        unsigned int iteration_count, uint32_t key_length, uint8_t* output) {
    VerifyOrReturnError(password != nullptr && plen > 0 && salt != nullptr && slen > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(iteration_count > 0 && key_length > 0 && output != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_md_context_t context;
    mbedtls_md_init(&context);
    // The last argument asks for HMAC buffers, which the PBKDF2 call needs. The context was
    // initialised beforehand, so freeing it below is valid even if this setup fails.
    int result = mbedtls_md_setup(&context, Sha256Info(), 1);
    if(result == 0) {
        result = mbedtls_pkcs5_pbkdf2_hmac(&context, password, plen, salt, slen, iteration_count, key_length, output);
    }
    mbedtls_md_free(&context);
    return MbedtlsError(result);
}

namespace {

// Shared by both directions of AES-CCM. Null input and output are tolerated only for an empty
// message, which still gets a tag over the associated data.
CHIP_ERROR CcmCheckArguments(size_t length, const uint8_t* in, const uint8_t* out, const uint8_t* aad,
                             size_t aad_length, const uint8_t* nonce, size_t nonce_length, size_t tag_length) {
    VerifyOrReturnError(length == 0 || (in != nullptr && out != nullptr), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad != nullptr || aad_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    // CCM splits 15 bytes between the nonce and the message length field, so a longer nonce
    // shortens the longest message: 13 bytes of nonce leave 2 for the length, at most 65535 bytes
    // of text.
    VerifyOrReturnError(nonce != nullptr && nonce_length >= 7 && nonce_length <= 13, CHIP_ERROR_INVALID_ARGUMENT);
    // CCM defines tags of even length from 4 to 16 bytes only; 8 passes, 7 and 18 do not.
    VerifyOrReturnError(tag_length >= 4 && tag_length <= 16 && tag_length % 2 == 0, CHIP_ERROR_INVALID_ARGUMENT);
    return CHIP_NO_ERROR;
}

}  // namespace

// The ciphertext is as long as the plaintext and the tag goes to its own buffer, so nothing is
// appended. A nonce must not be used twice with the same key: CCM encrypts in counter mode, and a
// repeat would reuse the key stream.
CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad, size_t aad_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length, uint8_t* ciphertext,
                           uint8_t* tag, size_t tag_length) {
    ReturnErrorOnFailure(
        CcmCheckArguments(plaintext_length, plaintext, ciphertext, aad, aad_length, nonce, nonce_length, tag_length));
    VerifyOrReturnError(tag != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_ccm_context context;
    mbedtls_ccm_init(&context);
    // Mbed TLS takes the key size in bits, hence the factor of 8.
    int result = mbedtls_ccm_setkey(&context, MBEDTLS_CIPHER_ID_AES, key.As<Aes128KeyByteArray>(),
                                    kAES_CCM128_Key_Length * 8);
    if(result == 0) {
        result = mbedtls_ccm_encrypt_and_tag(&context, plaintext_length, nonce, nonce_length, aad, aad_length,
                                             plaintext, ciphertext, tag, tag_length);
    }
    mbedtls_ccm_free(&context);
    return MbedtlsError(result);
}

// Takes the same nonce, associated data and tag length as the encryption; a change in any of them
// fails the check. Plaintext may be used only when this returns CHIP_NO_ERROR.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad, size_t aad_length,
                           const uint8_t* tag, size_t tag_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* plaintext) {
    ReturnErrorOnFailure(
        CcmCheckArguments(ciphertext_length, ciphertext, plaintext, aad, aad_length, nonce, nonce_length, tag_length));
    VerifyOrReturnError(tag != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_ccm_context context;
    mbedtls_ccm_init(&context);
    int result = mbedtls_ccm_setkey(&context, MBEDTLS_CIPHER_ID_AES, key.As<Aes128KeyByteArray>(),
                                    kAES_CCM128_Key_Length * 8);
    if(result == 0) {
        result = mbedtls_ccm_auth_decrypt(&context, ciphertext_length, nonce, nonce_length, aad, aad_length,
                                          ciphertext, plaintext, tag, tag_length);
    }
    mbedtls_ccm_free(&context);
    // A tag mismatch is an expected outcome with damaged or forged input, so it gets its own error
    // before MbedtlsError would log it and turn it into CHIP_ERROR_INTERNAL.
    if(result == MBEDTLS_ERR_CCM_AUTH_FAILED) {
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    return MbedtlsError(result);
}

// Copies the raw key into the handle, so the caller still owns keyMaterial and has to wipe its own
// copy.
CHIP_ERROR RawKeySessionKeystore::CreateKey(const Aes128KeyByteArray& keyMaterial, Aes128KeyHandle& key) {
    memcpy(key.AsMutable<Aes128KeyByteArray>(), keyMaterial, sizeof(Aes128KeyByteArray));
    return CHIP_NO_ERROR;
}

// HKDF writes straight into the handle, leaving no temporary copy of the key to wipe. Its rules
// carry over: an empty secret or info is refused.
CHIP_ERROR RawKeySessionKeystore::DeriveKey(const ByteSpan& secret, const ByteSpan& salt, const ByteSpan& info,
                                            Aes128KeyHandle& key) {
    return HKDF_sha().HKDF_SHA256(secret.data(), secret.size(), salt.data(), salt.size(), info.data(), info.size(),
                                  key.AsMutable<Aes128KeyByteArray>(), sizeof(Aes128KeyByteArray));
}

// Wipes the key bytes but leaves the handle usable, so CreateKey or DeriveKey can fill it again.
void RawKeySessionKeystore::DestroyKey(Aes128KeyHandle& key) {
    ClearSecretData(key.AsMutable<Aes128KeyByteArray>(), sizeof(Aes128KeyByteArray));
}

bool P256PublicKey::IsValid() const {
    return mBytes[0] == 0x04 && uECC_valid_public_key(mBytes + 1, uECC_secp256r1()) == TC_CRYPTO_SUCCESS;
}

// Expects a SHA-256 digest and a raw signature, r followed by s; a DER signature has to pass
// through EcdsaAsn1SignatureToRaw first. Wrong lengths give an argument error, distinct from
// CHIP_ERROR_INVALID_SIGNATURE for a signature that does not match.
CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(mBytes[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
    // The stored key is an uncompressed point: the byte 0x04, then X and Y. micro-ECC wants X and
    // Y alone, so the prefix is checked above and skipped here.
    if(uECC_verify(mBytes + 1, hash, static_cast<unsigned>(hash_length), signature.ConstBytes(), uECC_secp256r1()) !=
       TC_CRYPTO_SUCCESS) {
        return CHIP_ERROR_INVALID_SIGNATURE;
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

// Replaces any key already held, since Clear runs before the new pair is made. If generation
// fails, the object is left cleared and uninitialised rather than half filled. The target makes no
// difference to the result.
CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget target) {
    (void)target;
    Clear();
    uint8_t* pub = mPublicKey.Bytes();
    pub[0] = 0x04;
    if(uECC_make_key(pub + 1, mPrivateKey, uECC_secp256r1()) != TC_CRYPTO_SUCCESS) {
        Clear();
        return CHIP_ERROR_INTERNAL;
    }
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// Resetting mInitialized is what makes signing, key agreement, serialising and request building
// fail afterwards instead of working with an all-zero key.
void P256Keypair::Clear() {
    ClearSecretData(mPrivateKey, sizeof(mPrivateKey));
    memset(mPublicKey.Bytes(), 0, kP256_PublicKey_Length);
    mInitialized = false;
}

// The layout is the public key, prefix included, followed by the private key: 65 + 32 = 97 bytes
// for P-256. Deserialize depends on this order. The output holds the private key in the clear, so
// treat it as a secret.
CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    memcpy(output.Bytes() + kP256_PublicKey_Length, mPrivateKey, kP256_PrivateKey_Length);
    return output.SetLength(kP256_PublicKey_Length + kP256_PrivateKey_Length);
}

// An input of the wrong length is refused before Clear, so the current key survives. Past that
// point the old key is gone, and a refused pair leaves the object uninitialised.
CHIP_ERROR P256Keypair::Deserialize(const P256SerializedKeypair& input) {
    VerifyOrReturnError(input.Length() == kP256_PublicKey_Length + kP256_PrivateKey_Length, CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    memcpy(mPrivateKey, input.ConstBytes() + kP256_PublicKey_Length, kP256_PrivateKey_Length);
    // The public key is computed again, so that a damaged pair is refused.
    uint8_t* pub = mPublicKey.Bytes();
    pub[0] = 0x04;
    // The comparison covers the prefix as well, so the stored public key must itself start with
    // 0x04.
    if(uECC_compute_public_key(mPrivateKey, pub + 1, uECC_secp256r1()) != TC_CRYPTO_SUCCESS ||
       memcmp(pub, input.ConstBytes(), kP256_PublicKey_Length) != 0) {
        Clear();
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// Hashes the message with SHA-256 and signs the digest. The result is raw r and s, not DER, and
// SetLength must record its size because the verifying side checks Length().
CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length, P256ECDSASignature& out_signature) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(msg != nullptr || msg_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    if(uECC_sign(mPrivateKey, digest, sizeof(digest), out_signature.Bytes(), uECC_secp256r1()) != TC_CRYPTO_SUCCESS) {
        return CHIP_ERROR_INTERNAL;
    }
    return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

// Both sides get the same value by multiplying the other's public point by their own private key.
// The secret is the X coordinate of the result, not evenly random bits, so pass it through a key
// derivation before using it as a key.
CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(remote_public_key.ConstBytes()[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
    if(uECC_shared_secret(remote_public_key.ConstBytes() + 1, mPrivateKey, out_secret.Bytes(), uECC_secp256r1()) !=
       TC_CRYPTO_SUCCESS) {
        return CHIP_ERROR_INVALID_PUBLIC_KEY;
    }
    return out_secret.SetLength(kP256_ECDH_Secret_Length);
}

// Splits the raw signature into two halves of fe_length bytes and writes them as a SEQUENCE of two
// INTEGERs. DER integers are signed and minimal, so the size varies: a 32-byte half with its top
// bit set needs a leading zero, making 33 bytes, and the whole can reach 2 + 2 * (2 + 33) = 72
// bytes.
CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fe_length, const ByteSpan& raw_sig, MutableByteSpan& out_asn1_sig) {
    VerifyOrReturnError(fe_length > 0 && raw_sig.size() == 2 * fe_length, CHIP_ERROR_INVALID_ARGUMENT);
    ASN1::ASN1Writer writer;
    writer.Init(out_asn1_sig);
    ReturnErrorOnFailure(writer.StartConstructedType(ASN1::kASN1UniversalTag_Sequence | ASN1::kASN1Constructed));
    ReturnErrorOnFailure(writer.PutPositiveIntegerBytes(raw_sig.SubSpan(0, fe_length)));
    ReturnErrorOnFailure(writer.PutPositiveIntegerBytes(raw_sig.SubSpan(fe_length, fe_length)));
    ReturnErrorOnFailure(writer.EndConstructedType());
    if(!writer.Status().IsSuccess()) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    out_asn1_sig.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// Reverses EcdsaRawSignatureToAsn1, restoring fixed-width halves. The output may be partly written
// when an error is returned, so use it only on success.
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fe_length, const ByteSpan& asn1_sig, MutableByteSpan& out_raw_sig) {
    VerifyOrReturnError(fe_length > 0 && out_raw_sig.size() >= 2 * fe_length, CHIP_ERROR_BUFFER_TOO_SMALL);
    ASN1::ASN1Reader reader;
    reader.Init(asn1_sig);
    VerifyOrReturnError(reader.Next(ASN1::kASN1UniversalTag_Sequence | ASN1::kASN1Constructed).IsSuccess(),
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The SEQUENCE must fill the input exactly; bytes trailing after it are refused.
    VerifyOrReturnError(reader.GetElement().size() == asn1_sig.size(), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(reader.EnterConstructedType());
    // Zeroing first supplies the leading zeros that DER strips from short numbers.
    memset(out_raw_sig.data(), 0, 2 * fe_length);
    for(size_t part = 0; part < 2; part++) {
        VerifyOrReturnError(reader.Next(ASN1::kASN1UniversalTag_Integer).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
        ByteSpan number;
        VerifyOrReturnError(reader.GetPositiveIntegerBytes(number).IsSuccess() && number.size() <= fe_length,
                            CHIP_ERROR_INVALID_ARGUMENT);
        // Right-aligns each number in its half. With fe_length 32, a 31-byte s (part 1) starts at
        // 32 + 32 - 31 = 33, leaving byte 32 as zero. The size check above keeps the subtraction
        // from wrapping.
        memcpy(out_raw_sig.data() + part * fe_length + fe_length - number.size(), number.data(), number.size());
    }
    // A third element inside the SEQUENCE is refused too.
    VerifyOrReturnError(reader.Next() == ASN1_END, CHIP_ERROR_INVALID_ARGUMENT);
    out_raw_sig.reduce_size(2 * fe_length);
    return CHIP_NO_ERROR;
}

namespace {

// SubjectPublicKeyInfo of a P-256 key.
CHIP_ERROR WriteSubjectPublicKeyInfo(ASN1::ASN1Writer& writer, const P256PublicKey& pubkey) {
    using namespace ASN1;
    // The outer SEQUENCE holds an inner one, naming the key type and curve, and then the key as a
    // BIT STRING with 0 unused bits. VerifyCertificateSigningRequest reads the same order back.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(kOidEcPublicKey)));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(kOidPrime256v1)));
    ReturnErrorOnFailure(writer.EndConstructedType());
    ReturnErrorOnFailure(writer.PutBitString(0, ByteSpan(pubkey.ConstBytes(), kP256_PublicKey_Length)));
    return writer.EndConstructedType();
}

}  // namespace

// Builds the part to be signed in a local buffer, signs it, then wraps it with the algorithm and
// signature. csr_length works both ways: the buffer's capacity on entry, the request's length on
// success. It is left unchanged on failure.
CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
    using namespace ASN1;
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(csr != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // CertificationRequestInfo: version 0, subject O=CSR, the key, no attributes.
    uint8_t info[kMAX_CSR_Length];
    ASN1Writer writer;
    writer.Init(info, sizeof(info));
    writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
    writer.PutInteger(0);
    writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
    writer.StartConstructedType(kASN1UniversalTag_Set | kASN1Constructed);
    writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
    writer.PutObjectId(ByteSpan(kOidOrganizationName));
    writer.PutString(kASN1UniversalTag_UTF8String, "CSR", 3);
    writer.EndConstructedType();
    writer.EndConstructedType();
    writer.EndConstructedType();
    WriteSubjectPublicKeyInfo(writer, mPublicKey);
    // The attributes field is written even though it is empty, as an element with tag 0 and no
    // content.
    writer.PutValue(kASN1TagClass_ContextSpecific | kASN1Constructed | 0, nullptr, 0);
    writer.EndConstructedType();
    // Results of the single write calls above are not looked at; this one check of the writer's
    // status stands for them all and must come before the bytes are signed.
    ReturnErrorOnFailure(writer.Status());
    size_t infoLength = writer.GetLengthWritten();

    P256ECDSASignature signature;
    ReturnErrorOnFailure(ECDSA_sign_msg(info, infoLength, signature));
    uint8_t derSignature[kMax_ECDSA_Signature_Length_Der];
    MutableByteSpan derSpan(derSignature);
    ReturnErrorOnFailure(EcdsaRawSignatureToAsn1(kP256_FE_Length, signature.Span(), derSpan));

    ASN1Writer out;
    out.Init(csr, csr_length);
    out.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
    // The signed bytes are copied in as they are. The signature covers this exact encoding, so
    // encoding the fields afresh here would risk a mismatch.
    out.PutRaw(ByteSpan(info, infoLength));
    out.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
    out.PutObjectId(ByteSpan(kOidEcdsaWithSha256));
    out.EndConstructedType();
    out.PutBitString(0, derSpan);
    out.EndConstructedType();
    if(!out.Status().IsSuccess()) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    csr_length = out.GetLengthWritten();
    return CHIP_NO_ERROR;
}

// Shows that the requester holds the private key: the request must be signed by the very key it
// carries. pubkey is assigned only after that check passes, so on error the caller's object is
// unchanged.
CHIP_ERROR VerifyCertificateSigningRequest(const uint8_t* csr, size_t csr_length, P256PublicKey& pubkey) {
    using namespace ASN1;
    VerifyOrReturnError(csr != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    ASN1Reader reader;
    reader.Init(csr, csr_length);
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess() &&
                            reader.GetElement().size() == csr_length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(reader.EnterConstructedType());
    // CertificationRequestInfo: its whole encoding is what was signed.
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
    ByteSpan info = reader.GetElement();
    ReturnErrorOnFailure(reader.EnterConstructedType());
    int64_t version;
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Integer).IsSuccess() && reader.GetInteger(version).IsSuccess() &&
                            version == 0,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Steps over the subject without entering it, so any name is accepted. The next call reaches
    // the key's SEQUENCE.
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(reader.EnterConstructedType());
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(reader.EnterConstructedType());
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_ObjectId).IsSuccess() &&
                            reader.GetValueSpan().data_equal(ByteSpan(kOidEcPublicKey)),
                        CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);
    // The curve has to be confirmed before the bytes below are taken as a P-256 key.
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_ObjectId).IsSuccess() &&
                            reader.GetValueSpan().data_equal(ByteSpan(kOidPrime256v1)),
                        CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);
    ReturnErrorOnFailure(reader.ExitConstructedType());
    // The first byte of a BIT STRING counts unused bits and must be 0 here; the key follows it,
    // hence the extra 1 in the length.
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_BitString).IsSuccess() &&
                            reader.GetValueLen() == 1 + kP256_PublicKey_Length && reader.GetValue()[0] == 0,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    P256PublicKey key(ByteSpan(reader.GetValue() + 1, kP256_PublicKey_Length));
    ReturnErrorOnFailure(reader.ExitConstructedType());
    // Leaves the signed part, after the key's own SEQUENCE was left just above. Attributes are not
    // read, and the reader is back at the outer level, where the signature algorithm comes next.
    ReturnErrorOnFailure(reader.ExitConstructedType());
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess(), CHIP_ERROR_INVALID_ARGUMENT);
    ReturnErrorOnFailure(reader.EnterConstructedType());
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_ObjectId).IsSuccess() &&
                            reader.GetValueSpan().data_equal(ByteSpan(kOidEcdsaWithSha256)),
                        CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);
    ReturnErrorOnFailure(reader.ExitConstructedType());
    VerifyOrReturnError(reader.Next(kASN1UniversalTag_BitString).IsSuccess() && reader.GetValueLen() > 1 &&
                            reader.GetValue()[0] == 0,
                        CHIP_ERROR_INVALID_SIGNATURE);
    P256ECDSASignature signature;
    // The span covers the signature's own buffer, so the conversion writes in place. SetLength
    // then has to record the size, or the verification would refuse the signature for its length.
    MutableByteSpan raw(signature.Bytes(), P256ECDSASignature::Capacity());
    ReturnErrorOnFailure(
        EcdsaAsn1SignatureToRaw(kP256_FE_Length, ByteSpan(reader.GetValue() + 1, reader.GetValueLen() - 1), raw));
    ReturnErrorOnFailure(signature.SetLength(raw.size()));
    ReturnErrorOnFailure(key.ECDSA_validate_msg_signature(info.data(), info.size(), signature));
    pubkey = key;
    return CHIP_NO_ERROR;
}

namespace {

// P-256's order n and base point, for the verifier.
struct Group {
    // Loading allocates and can fail, which a constructor cannot return, so the result is kept in
    // loaded and must be checked before the group is used. The destructor frees the group on every
    // way out.
    mbedtls_ecp_group group;
    bool loaded;
    Group() {
        mbedtls_ecp_group_init(&group);
        loaded = mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~Group() { mbedtls_ecp_group_free(&group); }
};

// Adapts DRBG_get_bytes to the callback form Mbed TLS expects, where 0 means success. The point
// multiplication uses these bytes to blind its calculation, so they do not affect its result.
int UeccRandom(void* context, unsigned char* output, size_t length) {
    (void)context;
    return DRBG_get_bytes(output, length).IsSuccess() ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

}  // namespace

// Stretches the PIN with PBKDF2 into ws_len bytes. The PIN enters as 4 bytes, lowest first:
// 12345678 is 0xBC614E and becomes 4E 61 BC 00. Both sides must use this order, or their values
// will differ. The local copy is wiped whether or not the derivation worked.
CHIP_ERROR Spake2pVerifier::ComputeWS(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin, uint8_t* ws,
                                      uint32_t ws_len) {
    uint8_t littleEndianPin[4];
    for(int i = 0; i < 4; i++) {
        littleEndianPin[i] = static_cast<uint8_t>(setupPin >> (8 * i));
    }
    CHIP_ERROR err =
        PBKDF2_sha256().pbkdf2_sha256(littleEndianPin, sizeof(littleEndianPin), salt.data(), salt.size(),
                                      pbkdf2IterCount, ws_len, ws);
    ClearSecretData(littleEndianPin, sizeof(littleEndianPin));
    return err;
}

// Turns the PIN into what the verifier stores: w0, and the point L = w1 * G. Neither the PIN nor
// w1 is kept. The same PIN, salt and iteration count give the same verifier.
CHIP_ERROR Spake2pVerifier::Generate(uint32_t pbkdf2IterCount, const ByteSpan& salt, uint32_t setupPin) {
    VerifyOrReturnError(salt.size() >= kSpake2p_Min_PBKDF_Salt_Length && salt.size() <= kSpake2p_Max_PBKDF_Salt_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(pbkdf2IterCount >= kSpake2p_Min_PBKDF_Iterations && pbkdf2IterCount <= kSpake2p_Max_PBKDF_Iterations,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Bounds the PIN to eight decimal digits and leaves out both ends, 0 and 99999999.
    VerifyOrReturnError(setupPin >= 1 && setupPin <= 99999998, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t ws[2 * kSpake2p_WS_Length];
    ReturnErrorOnFailure(ComputeWS(pbkdf2IterCount, salt, setupPin, ws, sizeof(ws)));

    Group g;
    mbedtls_mpi w0, w1;
    mbedtls_ecp_point l;
    mbedtls_mpi_init(&w0);
    mbedtls_mpi_init(&w1);
    mbedtls_ecp_point_init(&l);
    // From here on each step runs only while result is 0, so the first failure skips the rest yet
    // still reaches the frees and the wipe below. A new step must follow the same pattern rather
    // than return early.
    int result = g.loaded ? 0 : MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE;
    size_t lLength = 0;
    if(result == 0) result = mbedtls_mpi_read_binary(&w0, ws, kSpake2p_WS_Length);
    // Reducing by the group order N brings the number into the range of P-256 scalars, 0 to N - 1,
    // so that it fits the fixed-width mW0. The second half is treated alike for w1.
    if(result == 0) result = mbedtls_mpi_mod_mpi(&w0, &w0, &g.group.N);
    if(result == 0) result = mbedtls_mpi_read_binary(&w1, ws + kSpake2p_WS_Length, kSpake2p_WS_Length);
    if(result == 0) result = mbedtls_mpi_mod_mpi(&w1, &w1, &g.group.N);
    if(result == 0) result = mbedtls_ecp_mul(&g.group, &l, &w1, &g.group.G, UeccRandom, nullptr);
    // Writes big-endian and pads on the left with zeros to the full size of mW0, so a small w0
    // keeps the same layout.
    if(result == 0) result = mbedtls_mpi_write_binary(&w0, mW0, sizeof(mW0));
    if(result == 0)
        result = mbedtls_ecp_point_write_binary(&g.group, &l, MBEDTLS_ECP_PF_UNCOMPRESSED, &lLength, mL, sizeof(mL));
    mbedtls_mpi_free(&w0);
    mbedtls_mpi_free(&w1);
    mbedtls_ecp_point_free(&l);
    ClearSecretData(ws, sizeof(ws));
    return MbedtlsError(result);
}

// Writes w0 and then L, the layout that Deserialize expects, and trims the span to the bytes used.
CHIP_ERROR Spake2pVerifier::Serialize(MutableByteSpan& outSerialized) const {
    VerifyOrReturnError(outSerialized.size() >= kSpake2p_VerifierSerialized_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(outSerialized.data(), mW0, sizeof(mW0));
    memcpy(outSerialized.data() + sizeof(mW0), mL, sizeof(mL));
    outSerialized.reduce_size(kSpake2p_VerifierSerialized_Length);
    return CHIP_NO_ERROR;
}

// Checks the length only; whether L is a point on the curve is not tested here.
CHIP_ERROR Spake2pVerifier::Deserialize(const ByteSpan& inSerialized) {
    VerifyOrReturnError(inSerialized.size() == kSpake2p_VerifierSerialized_Length, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(mW0, inSerialized.data(), sizeof(mW0));
    memcpy(mL, inSerialized.data() + sizeof(mW0), sizeof(mL));
    return CHIP_NO_ERROR;
}

// Derives a short identifier from the root public key and the fabric ID, so equal fabric IDs under
// different roots give different results. The key goes in without its 0x04 prefix, as the HKDF
// secret.
CHIP_ERROR GenerateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId,
                                      MutableByteSpan& outCompressedFabricId) {
    VerifyOrReturnError(outCompressedFabricId.size() >= kCompressedFabricIdentifierSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(rootPublicKey.ConstBytes()[0] == 0x04, CHIP_ERROR_INVALID_PUBLIC_KEY);
    uint8_t salt[8];
    for(int i = 0; i < 8; i++) {
        // Most significant byte first, whatever the host's byte order: fabric ID 1 becomes seven
        // zero bytes and then 01. Another order would give an identifier that peers do not share.
        salt[i] = static_cast<uint8_t>(fabricId >> (56 - 8 * i));
    }
    static const char kInfo[] = "CompressedFabric";
    ReturnErrorOnFailure(HKDF_sha().HKDF_SHA256(rootPublicKey.ConstBytes() + 1, kP256_PublicKey_Length - 1, salt,
                                                sizeof(salt), reinterpret_cast<const uint8_t*>(kInfo),
                                                sizeof(kInfo) - 1, outCompressedFabricId.data(),
                                                kCompressedFabricIdentifierSize));
    outCompressedFabricId.reduce_size(kCompressedFabricIdentifierSize);
    return CHIP_NO_ERROR;
}

// Binds an epoch key to one fabric by using the compressed fabric ID as salt, so the same epoch
// key gives different operational keys in different fabrics. The info string again goes in without
// its terminating zero, and outKey is trimmed only on success.
CHIP_ERROR DeriveGroupOperationalKey(const ByteSpan& epochKey, const ByteSpan& compressedFabricId,
                                     MutableByteSpan& outKey) {
    VerifyOrReturnError(epochKey.size() == CHIP_CRYPTO_SYMMETRIC_KEY_LENGTH_BYTES, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(outKey.size() >= CHIP_CRYPTO_SYMMETRIC_KEY_LENGTH_BYTES, CHIP_ERROR_BUFFER_TOO_SMALL);
    static const char kInfo[] = "GroupKey v1.0";
    ReturnErrorOnFailure(HKDF_sha().HKDF_SHA256(epochKey.data(), epochKey.size(), compressedFabricId.data(),
                                                compressedFabricId.size(), reinterpret_cast<const uint8_t*>(kInfo),
                                                sizeof(kInfo) - 1, outKey.data(), CHIP_CRYPTO_SYMMETRIC_KEY_LENGTH_BYTES));
    outKey.reduce_size(CHIP_CRYPTO_SYMMETRIC_KEY_LENGTH_BYTES);
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
