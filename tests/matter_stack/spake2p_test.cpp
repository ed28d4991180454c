// SPAKE2+ between the stack's verifier (the commissionee) and a prover on OpenSSL's arithmetic:
// the same passcode gives the same key and both confirmations hold; a wrong passcode, a changed
// confirmation or a share off the curve is refused.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/Spake2p.h"
#include "tests/matter_stack/stack_fixture.h"
#include "tests/matter_support/spake2p_prover.h"
#include "tests/support/fw_test.h"

using namespace chip;
using namespace chip::Crypto;

namespace {

// The shares on both sides are random, so the crypto is set up before the body. A crash inside it
// is reported as a failure with its log.
void run(const std::function<void()>& body) {
    FwTestResult result = fw_test_run([&] {
        stack_test_crypto_up();
        body();
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// Salt and iteration count go into the password derivation on both sides, so they must be
// identical for the two to reach the same w0.
const Bytes kSalt = unhex("53504b44462053616c742d2d2d2d2d2d");  // 16 bytes
constexpr uint32_t kIterations = 1000;
constexpr uint32_t kPasscode = 20202021;

// The defaults mean refusal, so a step that does not run cannot pass for success. An empty
// deviceKe says that the device did not hand out a key.
struct Outcome {
    bool proverAccepted = false;
    CHIP_ERROR deviceConfirm = CHIP_ERROR_INTERNAL;
    Bytes proverKe, deviceKe;
};

// Plays one full handshake: the prover's share goes to the device, the device's share and
// confirmation come back, and the prover's confirmation decides whether the device releases its
// key. Checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function
// that returns a value.
Outcome exchange(uint32_t proverPasscode, const std::function<void(Bytes&)>& tamperCA = nullptr) {
    Outcome outcome;
    Spake2pVerifier verifier;
    EXPECT_EQ(verifier.Generate(kIterations, ByteSpan(kSalt.data(), kSalt.size()), kPasscode), CHIP_NO_ERROR);
    Bytes context = unhex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    Spake2pVerifierRole device;
    EXPECT_EQ(device.Begin(ByteSpan(context.data(), context.size()), verifier), CHIP_NO_ERROR);
    Spake2pProver prover;
    EXPECT_TRUE(prover.begin(context, proverPasscode, kSalt, kIterations));
    if(proverPasscode == kPasscode) {
        // The stack's w0 is the prover's, computed apart.
        EXPECT_EQ(tohex(verifier.mW0, 32), tohex(prover.w0()));
    }
    uint8_t Y[kSpake2p_Point_Length], cB[kSpake2p_Confirmation_Length];
    Bytes X = prover.share();
    // This step succeeds even with a wrong passcode, since the share alone does not reveal it. The
    // mismatch appears first at the prover, then at KeyConfirm.
    EXPECT_EQ(device.ComputeRoundTwo(ByteSpan(X.data(), X.size()), Y, cB), CHIP_NO_ERROR);
    Bytes cA, ke;
    outcome.proverAccepted = prover.finish(Bytes(Y, Y + sizeof(Y)), Bytes(cB, cB + sizeof(cB)), &cA, &ke);
    outcome.proverKe = ke;
    if(!outcome.proverAccepted) {
        // A prover that does not know the passcode still answers something.
        cA.assign(32, 0x5A);
    }
    if(tamperCA) tamperCA(cA);
    outcome.deviceConfirm = device.KeyConfirm(ByteSpan(cA.data(), cA.size()));
    uint8_t deviceKe[kSpake2p_Ke_Length];
    // The key is copied just when the device gives it out; after a refused confirmation the vector
    // stays empty, which the tests rely on.
    if(device.GetKeys(deviceKe) == CHIP_NO_ERROR) outcome.deviceKe.assign(deviceKe, deviceKe + sizeof(deviceKe));
    return outcome;
}

TEST(MatterSpake2p, VerifierAndIndependentProverAgreeOnKeAndConfirmations) {
    run([] {
        Outcome outcome = exchange(kPasscode);
        EXPECT_TRUE(outcome.proverAccepted);
        EXPECT_EQ(outcome.deviceConfirm, CHIP_NO_ERROR);
        ASSERT_EQ(outcome.deviceKe.size(), 16u);
        EXPECT_EQ(tohex(outcome.deviceKe), tohex(outcome.proverKe));
        // Each run draws new shares, so keys differ between runs.
        Outcome again = exchange(kPasscode);
        // Equal keys here would mean that the random shares repeat, even with passcode, salt and
        // context unchanged.
        EXPECT_NE(tohex(again.deviceKe), tohex(outcome.deviceKe));
    });
}

TEST(MatterSpake2p, WrongPasscodeOrChangedConfirmationIsRefused) {
    run([] {
        Outcome wrong = exchange(kPasscode + 1);
        EXPECT_FALSE(wrong.proverAccepted);
        EXPECT_EQ(wrong.deviceConfirm, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        EXPECT_TRUE(wrong.deviceKe.empty());

        // The prover has already accepted, so a single flipped bit in the last byte tests the
        // device's check alone.
        Outcome flipped = exchange(kPasscode, [](Bytes& cA) { cA[31] ^= 1; });
        EXPECT_TRUE(flipped.proverAccepted);
        EXPECT_EQ(flipped.deviceConfirm, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        EXPECT_TRUE(flipped.deviceKe.empty());
        // Thirty-one correct bytes must not pass as a matching prefix, and the error is the same
        // as for wrong content.
        Outcome shortened = exchange(kPasscode, [](Bytes& cA) { cA.pop_back(); });
        EXPECT_EQ(shortened.deviceConfirm, CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    });
}

TEST(MatterSpake2p, ShareOffTheCurveOrOutOfOrderIsRefused) {
    run([] {
        Spake2pVerifier verifier;
        ASSERT_EQ(verifier.Generate(kIterations, ByteSpan(kSalt.data(), kSalt.size()), kPasscode), CHIP_NO_ERROR);
        Bytes context(32, 7);
        Spake2pVerifierRole device;
        uint8_t Y[kSpake2p_Point_Length], cB[kSpake2p_Confirmation_Length];
        // The protocol constant M is a ready-made point on the curve, so the first call can fail
        // only for the missing Begin.
        Bytes X(kSpake2p_M_P256, kSpake2p_M_P256 + sizeof(kSpake2p_M_P256));
        EXPECT_EQ(device.ComputeRoundTwo(ByteSpan(X.data(), X.size()), Y, cB), CHIP_ERROR_INCORRECT_STATE);
        ASSERT_EQ(device.Begin(ByteSpan(context.data(), context.size()), verifier), CHIP_NO_ERROR);
        Bytes off = X;
        // Byte 64 is the last of the y coordinate. The changed y no longer satisfies the curve
        // equation for this x.
        off[64] ^= 1;
        EXPECT_EQ(device.ComputeRoundTwo(ByteSpan(off.data(), off.size()), Y, cB), CHIP_ERROR_INVALID_PUBLIC_KEY);
        EXPECT_EQ(device.ComputeRoundTwo(ByteSpan(X.data(), 33), Y, cB), CHIP_ERROR_INVALID_PUBLIC_KEY);
        // A refused share does not advance the state: confirmation is still out of order, and the
        // good share below is accepted without a new Begin.
        EXPECT_EQ(device.KeyConfirm(ByteSpan(cB, sizeof(cB))), CHIP_ERROR_INCORRECT_STATE);
        // The curve's own M is a valid share.
        EXPECT_EQ(device.ComputeRoundTwo(ByteSpan(X.data(), X.size()), Y, cB), CHIP_NO_ERROR);
    });
}

}  // namespace
