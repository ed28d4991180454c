/*
 * Runs the verifier's side of a SPAKE2+ exchange on the P-256 curve with mbedTLS. Begin copies in
 * the context, w0 and L, ComputeRoundTwo answers the peer's point X with Y and cB, KeyConfirm
 * checks the peer's cA, and GetKeys hands out the resulting key. mState holds the last three to
 * that order and turns down a call out of turn with CHIP_ERROR_INCORRECT_STATE. Values that a
 * later step needs, such as mExpectedCA and mKe, stay in the object until Clear wipes them, while
 * the curve arithmetic lives in a Round that ends with ComputeRoundTwo.
 */
#include "crypto/Spake2p.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"

namespace chip {
namespace Crypto {

const uint8_t kSpake2p_M_P256[kSpake2p_Point_Length] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f, 0x5f,
    0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e, 0x5c, 0x7b,
    0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20,
};
const uint8_t kSpake2p_N_P256[kSpake2p_Point_Length] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49, 0x07,
    0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6, 0x4d, 0x9b,
    0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7,
};

namespace {

// Fits the stack's generator to the mbedTLS callback, where 0 means success and any other value
// ends the calculation with that error.
int Random(void* context, unsigned char* out, size_t length) {
    (void) context;
    return DRBG_get_bytes(out, length) == CHIP_NO_ERROR ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// The working set of one round: the curve and the numbers and points it needs, freed together.
struct Round {
    mbedtls_ecp_group group;
    mbedtls_mpi y, w0, one;
    mbedtls_ecp_point X, Y, Z, V, M, N, L, T;

    // Initializes the whole set up front, so the destructor can free it however far a calculation
    // got.
    Round() {
        mbedtls_ecp_group_init(&group);
        mbedtls_mpi* numbers[] = {&y, &w0, &one};
        for(mbedtls_mpi* n : numbers) mbedtls_mpi_init(n);
        mbedtls_ecp_point* points[] = {&X, &Y, &Z, &V, &M, &N, &L, &T};
        for(mbedtls_ecp_point* p : points) mbedtls_ecp_point_init(p);
    }
    // Runs on each return from ComputeRoundTwo once the Round exists, the early ones included.
    // mbedtls_mpi_free zeroes a number before releasing it, which matters for y and w0. A new
    // member has to be added to the lists here and in the constructor.
    ~Round() {
        mbedtls_ecp_group_free(&group);
        mbedtls_mpi* numbers[] = {&y, &w0, &one};
        for(mbedtls_mpi* n : numbers) mbedtls_mpi_free(n);
        mbedtls_ecp_point* points[] = {&X, &Y, &Z, &V, &M, &N, &L, &T};
        for(mbedtls_ecp_point* p : points) mbedtls_ecp_point_free(p);
    }
};

// One transcript entry: its length (8 bytes, little-endian), then its bytes.
CHIP_ERROR AddToTranscript(Hash_SHA256_stream& hash, const uint8_t* data, size_t length) {
    // A length of 65 becomes 41 00 00 00 00 00 00 00. The prefix keeps neighbours apart: without
    // it, "ab" then "c" would hash like "a" then "bc". An empty entry still adds its eight zero
    // bytes.
    uint8_t prefix[8];
    for(size_t i = 0; i < sizeof(prefix); i++) prefix[i] = static_cast<uint8_t>(static_cast<uint64_t>(length) >> (8 * i));
    ReturnErrorOnFailure(hash.AddData(ByteSpan(prefix, sizeof(prefix))));
    return length > 0 ? hash.AddData(ByteSpan(data, length)) : CHIP_NO_ERROR;
}

}  // namespace

// Starts afresh from any state. The size check comes before Clear, so a context of the wrong
// length leaves a running exchange as it was.
CHIP_ERROR Spake2pVerifierRole::Begin(ByteSpan context, const Spake2pVerifier& verifier) {
    VerifyOrReturnError(context.size() == sizeof(mContext), CHIP_ERROR_INVALID_ARGUMENT);
    Clear();
    memcpy(mContext, context.data(), sizeof(mContext));
    memcpy(mW0, verifier.mW0, sizeof(mW0));
    memcpy(mL, verifier.mL, sizeof(mL));
    mState = State::kStarted;
    return CHIP_NO_ERROR;
}

// Succeeds at most once per Begin, because success moves mState on. Y and cB are meaningful only
// if the call succeeds.
CHIP_ERROR Spake2pVerifierRole::ComputeRoundTwo(ByteSpan X, uint8_t (&Y)[kSpake2p_Point_Length],
                                                uint8_t (&cB)[kSpake2p_Confirmation_Length]) {
    VerifyOrReturnError(mState == State::kStarted, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(X.size() == kSpake2p_Point_Length, CHIP_ERROR_INVALID_PUBLIC_KEY);
    Round r;
    int result = mbedtls_ecp_group_load(&r.group, MBEDTLS_ECP_DP_SECP256R1);
    if(result == 0) result = mbedtls_ecp_point_read_binary(&r.group, &r.X, X.data(), X.size());
    // X comes from the peer, so it must prove to be on the curve before it is combined with
    // anything secret; products with a point off the curve could give away parts of y.
    if(result == 0 && mbedtls_ecp_check_pubkey(&r.group, &r.X) != 0) {
        return CHIP_ERROR_INVALID_PUBLIC_KEY;
    }
    if(result == 0) result = mbedtls_ecp_point_read_binary(&r.group, &r.M, kSpake2p_M_P256, sizeof(kSpake2p_M_P256));
    if(result == 0) result = mbedtls_ecp_point_read_binary(&r.group, &r.N, kSpake2p_N_P256, sizeof(kSpake2p_N_P256));
    if(result == 0) result = mbedtls_ecp_point_read_binary(&r.group, &r.L, mL, sizeof(mL));
    if(result == 0) result = mbedtls_mpi_read_binary(&r.w0, mW0, sizeof(mW0));
    // mbedtls_ecp_muladd computes m × P + n × Q, so a plain addition uses 1 for both factors.
    if(result == 0) result = mbedtls_mpi_lset(&r.one, 1);
    // y from 1 to n - 1.
    if(result == 0) result = mbedtls_ecp_gen_privkey(&r.group, &r.y, Random, nullptr);
    // Y = y × G + w0 × N.
    if(result == 0) result = mbedtls_ecp_mul(&r.group, &r.Y, &r.y, &r.group.G, Random, nullptr);
    if(result == 0) result = mbedtls_ecp_mul(&r.group, &r.T, &r.w0, &r.N, Random, nullptr);
    if(result == 0) result = mbedtls_ecp_muladd(&r.group, &r.Y, &r.one, &r.Y, &r.one, &r.T);
    // Z = y × (X − w0 × M); V = y × L.
    if(result == 0) result = mbedtls_ecp_mul(&r.group, &r.T, &r.w0, &r.M, Random, nullptr);
    // Negates w0 × M, since −(x, y) is (x, p − y) on this curve. With a small p of 23, y = 7 would
    // become 16. Adding X then gives X − w0 × M.
    if(result == 0) result = mbedtls_mpi_sub_mpi(&r.T.Y, &r.group.P, &r.T.Y);
    if(result == 0) result = mbedtls_ecp_muladd(&r.group, &r.T, &r.one, &r.X, &r.one, &r.T);
    // If X equals w0 × M, the difference is the point at infinity, and Z would be the same for
    // every y.
    if(result == 0 && mbedtls_ecp_is_zero(&r.T)) {
        return CHIP_ERROR_INVALID_PUBLIC_KEY;
    }
    if(result == 0) result = mbedtls_ecp_mul(&r.group, &r.Z, &r.y, &r.T, Random, nullptr);
    if(result == 0) result = mbedtls_ecp_mul(&r.group, &r.V, &r.y, &r.L, Random, nullptr);
    uint8_t z[kSpake2p_Point_Length], v[kSpake2p_Point_Length];
    size_t length = 0;
    if(result == 0) result = mbedtls_ecp_point_write_binary(&r.group, &r.Y, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, Y, sizeof(Y));
    if(result == 0) result = mbedtls_ecp_point_write_binary(&r.group, &r.Z, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, z, sizeof(z));
    if(result == 0) result = mbedtls_ecp_point_write_binary(&r.group, &r.V, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, v, sizeof(v));
    // After the first nonzero result the remaining steps are skipped, so this one check covers the
    // chain.
    if(result != 0) {
        ClearSecretData(z, sizeof(z));
        ClearSecretData(v, sizeof(v));
        return CHIP_ERROR_INTERNAL;
    }

    Hash_SHA256_stream transcript;
    CHIP_ERROR err = transcript.Begin();
    // Both sides must hash the same entries in the same order or their keys differ. The two empty
    // entries hold the places of the parties' identities.
    const struct {
        const uint8_t* data;
        size_t length;
    } entries[] = {
        {mContext, sizeof(mContext)}, {nullptr, 0}, {nullptr, 0}, {kSpake2p_M_P256, sizeof(kSpake2p_M_P256)},
        {kSpake2p_N_P256, sizeof(kSpake2p_N_P256)}, {X.data(), X.size()}, {Y, sizeof(Y)}, {z, sizeof(z)},
        {v, sizeof(v)}, {mW0, sizeof(mW0)},
    };
    for(const auto& entry : entries) {
        if(err == CHIP_NO_ERROR) err = AddToTranscript(transcript, entry.data, entry.length);
    }
    ClearSecretData(z, sizeof(z));
    ClearSecretData(v, sizeof(v));
    // The digest is split: its first 16 bytes feed the derivation of the confirmation keys, and
    // mKe is taken from byte 16 on.
    uint8_t kaKe[kSHA256_Hash_Length];
    MutableByteSpan digest(kaKe);
    if(err == CHIP_NO_ERROR) err = transcript.Finish(digest);
    uint8_t kc[2 * 16];
    static const char kInfo[] = "ConfirmationKeys";
    if(err == CHIP_NO_ERROR) {
        // Subtracting 1 leaves out the terminating zero, so 16 characters go in. The 32 bytes that
        // come out are KcA followed by KcB.
        err = HKDF_sha().HKDF_SHA256(kaKe, 16, nullptr, 0, reinterpret_cast<const uint8_t*>(kInfo), sizeof(kInfo) - 1,
                                     kc, sizeof(kc));
    }
    // cA = HMAC(KcA, Y), cB = HMAC(KcB, X).
    if(err == CHIP_NO_ERROR) err = HMAC_sha().HMAC_SHA256(kc, 16, Y, sizeof(Y), mExpectedCA, sizeof(mExpectedCA));
    if(err == CHIP_NO_ERROR) err = HMAC_sha().HMAC_SHA256(kc + 16, 16, X.data(), X.size(), cB, sizeof(cB));
    if(err == CHIP_NO_ERROR) {
        memcpy(mKe, kaKe + 16, sizeof(mKe));
        mState = State::kRoundTwo;
    }
    ClearSecretData(kaKe, sizeof(kaKe));
    ClearSecretData(kc, sizeof(kc));
    return err;
}

// A wrong cA wipes the exchange, so the peer gets one try per Begin. The comparison takes constant
// time so that its duration does not show how many bytes matched.
CHIP_ERROR Spake2pVerifierRole::KeyConfirm(ByteSpan cA) {
    VerifyOrReturnError(mState == State::kRoundTwo, CHIP_ERROR_INCORRECT_STATE);
    if(cA.size() != sizeof(mExpectedCA) || !IsBufferContentEqualConstantTime(cA.data(), mExpectedCA, sizeof(mExpectedCA))) {
        Clear();
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    }
    mState = State::kConfirmed;
    return CHIP_NO_ERROR;
}

// Withholds the key until the peer has proved that it derived the same one.
CHIP_ERROR Spake2pVerifierRole::GetKeys(uint8_t (&ke)[kSpake2p_Ke_Length]) const {
    VerifyOrReturnError(mState == State::kConfirmed, CHIP_ERROR_INCORRECT_STATE);
    memcpy(ke, mKe, sizeof(ke));
    return CHIP_NO_ERROR;
}

void Spake2pVerifierRole::Clear() {
    ClearSecretData(mW0, sizeof(mW0));
    ClearSecretData(mL, sizeof(mL));
    ClearSecretData(mExpectedCA, sizeof(mExpectedCA));
    ClearSecretData(mKe, sizeof(mKe));
    mState = State::kIdle;
}

}  // namespace Crypto
}  // namespace chip
