// What the device needs to be commissioned: discriminator, passcode and the SPAKE2+ parameters.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

class CommissionableDataProvider {
public:
    virtual ~CommissionableDataProvider() = default;
    virtual CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) = 0;
    virtual CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) = 0;
    virtual CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) = 0;
    // Fills the span and shrinks it to the salt's length.
    virtual CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) = 0;
    // Fills the span; `outVerifierLen` is the verifier's length (the span shrinks to it too).
    virtual CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) = 0;
    virtual CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) = 0;
    virtual CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) = 0;
};

CommissionableDataProvider* GetCommissionableDataProvider();
void SetCommissionableDataProvider(CommissionableDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
