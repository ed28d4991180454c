// What a commissioner needs to find and authenticate the device, as the onboarding codes carry
// it: version, vendor and product id, commissioning flow, discovery capabilities, discriminator
// and setup passcode.
#pragma once

#include <stdint.h>

#include "lib/core/Optional.h"
#include "lib/support/BitFlags.h"

namespace chip {

enum class CommissioningFlow : uint8_t {
    kStandard = 0,
    kUserActionRequired = 1,
    kCustom = 2,
};

// The discovery capabilities of the QR code.
enum class RendezvousInformationFlag : uint8_t {
    kNone = 0,
    kSoftAP = 1 << 0,
    kBLE = 1 << 1,
    kOnNetwork = 1 << 2,
};
using RendezvousInformationFlags = BitFlags<RendezvousInformationFlag, uint8_t>;

// Field widths of the QR code's payload, in bits, in their order.
constexpr int kVersionFieldLengthInBits = 3;
constexpr int kVendorIDFieldLengthInBits = 16;
constexpr int kProductIDFieldLengthInBits = 16;
constexpr int kCommissioningFlowFieldLengthInBits = 2;
constexpr int kRendezvousInfoFieldLengthInBits = 8;
constexpr int kPayloadDiscriminatorFieldLengthInBits = 12;
constexpr int kSetupPINCodeFieldLengthInBits = 27;
constexpr int kPaddingFieldLengthInBits = 4;
constexpr int kTotalPayloadDataSizeInBits = 88;
constexpr int kTotalPayloadDataSizeInBytes = kTotalPayloadDataSizeInBits / 8;

constexpr const char* kQRCodePrefix = "MT:";

// The manual code carries only the upper 4 bits of the 12-bit discriminator.
constexpr int kManualSetupDiscriminatorFieldLengthInBits = 4;
constexpr uint32_t kSetupPINCodeMaximumValue = 99999998;

// A discriminator as far as it is known: all 12 bits (QR code), or only the upper 4 (manual code).
class SetupDiscriminator {
public:
    constexpr SetupDiscriminator() : mDiscriminator(0), mIsShortDiscriminator(false) {}

    void SetLongValue(uint16_t discriminator) {
        mDiscriminator = static_cast<uint16_t>(discriminator & kLongMask);
        mIsShortDiscriminator = false;
    }
    void SetShortValue(uint8_t discriminator) {
        mDiscriminator = static_cast<uint16_t>(discriminator & kShortMask);
        mIsShortDiscriminator = true;
    }
    uint16_t GetLongValue() const { return mDiscriminator; }
    uint8_t GetShortValue() const {
        return mIsShortDiscriminator ? static_cast<uint8_t>(mDiscriminator)
                                     : static_cast<uint8_t>(mDiscriminator >> (12 - kManualSetupDiscriminatorFieldLengthInBits));
    }
    bool IsShortDiscriminator() const { return mIsShortDiscriminator; }
    bool operator==(const SetupDiscriminator& other) const {
        return mIsShortDiscriminator == other.mIsShortDiscriminator && mDiscriminator == other.mDiscriminator;
    }

private:
    static constexpr uint16_t kLongMask = 0x0FFF;
    static constexpr uint8_t kShortMask = 0x0F;
    uint16_t mDiscriminator;
    bool mIsShortDiscriminator;
};

struct PayloadContents {
    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    // Absent in a payload read from a manual code.
    Optional<RendezvousInformationFlags> rendezvousInformation;
    SetupDiscriminator discriminator;
    uint32_t setUpPINCode = 0;

    // The checks of the standard: a passcode from 1 to 99999998 that is not one of the trivial
    // ones (all digits equal, 12345678, 87654321), version 0, a known flow, known capability bits.
    bool isValidQRCodePayload() const;
    bool isValidManualCode() const;
    static bool IsValidSetupPIN(uint32_t setupPIN);
    bool operator==(const PayloadContents& other) const;
};

class SetupPayload : public PayloadContents {};

}  // namespace chip
