// SPAKE2+ over P-256 with SHA-256, HKDF and HMAC, as PASE uses it: the commissionee is the
// verifier, holding w0 and L = w1 × G of the passcode; the commissioner proves that it knows the
// passcode. The transcript TT is the context hash, the two (empty) identities, M, N, X, Y, Z, V
// and w0, each preceded by its length as 8 bytes little-endian; Ka and Ke are the two halves of
// SHA-256(TT); the confirmation keys KcA and KcB come from HKDF over Ka with the info
// "ConfirmationKeys"; cA = HMAC(KcA, Y) and cB = HMAC(KcB, X).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

constexpr size_t kSpake2p_Point_Length = kP256_Point_Length;
constexpr size_t kSpake2p_Confirmation_Length = kSHA256_Hash_Length;
constexpr size_t kSpake2p_Ke_Length = 16;

// The standard's two points M and N of P-256 (uncompressed).
extern const uint8_t kSpake2p_M_P256[kSpake2p_Point_Length];
extern const uint8_t kSpake2p_N_P256[kSpake2p_Point_Length];

class Spake2pVerifierRole {
public:
    ~Spake2pVerifierRole() { Clear(); }

    // `context` is the hash that binds the exchange (for PASE, SHA-256 of the prefix and the two
    // PBKDF parameter messages).
    CHIP_ERROR Begin(ByteSpan context, const Spake2pVerifier& verifier);
    // The prover's share X: the verifier's share Y and its confirmation cB. A share that is not a
    // point of the curve gives CHIP_ERROR_INVALID_PUBLIC_KEY.
    CHIP_ERROR ComputeRoundTwo(ByteSpan X, uint8_t (&Y)[kSpake2p_Point_Length],
                               uint8_t (&cB)[kSpake2p_Confirmation_Length]);
    // The prover's confirmation cA; CHIP_ERROR_INTEGRITY_CHECK_FAILED when it does not match.
    CHIP_ERROR KeyConfirm(ByteSpan cA);
    // Ke, once KeyConfirm has succeeded.
    CHIP_ERROR GetKeys(uint8_t (&ke)[kSpake2p_Ke_Length]) const;
    void Clear();

private:
    enum class State : uint8_t { kIdle, kStarted, kRoundTwo, kConfirmed };
    State mState = State::kIdle;
    uint8_t mContext[kSHA256_Hash_Length] = {};
    uint8_t mW0[kP256_FE_Length] = {};
    uint8_t mL[kSpake2p_Point_Length] = {};
    uint8_t mExpectedCA[kSpake2p_Confirmation_Length] = {};
    uint8_t mKe[kSpake2p_Ke_Length] = {};
};

}  // namespace Crypto
}  // namespace chip
