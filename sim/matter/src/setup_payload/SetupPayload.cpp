// The standard's checks of onboarding payloads.
#include "setup_payload/SetupPayload.h"

namespace chip {

// Also used for manual codes, where it is the whole check.
bool PayloadContents::IsValidSetupPIN(uint32_t setupPIN) {
    if(setupPIN == 0 || setupPIN > kSetupPINCodeMaximumValue) {
        return false;
    }
    // Trivial passcodes: all eight digits the same, or the two runs.
    if(setupPIN % 11111111 == 0 || setupPIN == 12345678 || setupPIN == 87654321) {
        return false;
    }
    return true;
}

bool PayloadContents::isValidQRCodePayload() const {
    if(version != 0) {
        return false;
    }
    // Compared as a number because the parser casts raw bits to the enum, which may then hold a
    // value with no enumerator.
    if(static_cast<uint8_t>(commissioningFlow) > static_cast<uint8_t>(CommissioningFlow::kCustom)) {
        return false;
    }
    if(!rendezvousInformation.HasValue()) {
        return false;
    }
    const uint8_t known = static_cast<uint8_t>(RendezvousInformationFlag::kSoftAP) |
                          static_cast<uint8_t>(RendezvousInformationFlag::kBLE) |
                          static_cast<uint8_t>(RendezvousInformationFlag::kOnNetwork);
    // A single bit outside the three known flags is enough to refuse the payload.
    if((rendezvousInformation.Value().Raw() & ~known) != 0) {
        return false;
    }
    // The QR code carries the long discriminator, which a short one cannot supply.
    if(discriminator.IsShortDiscriminator()) {
        return false;
    }
    return IsValidSetupPIN(setUpPINCode);
}

bool PayloadContents::isValidManualCode() const {
    return IsValidSetupPIN(setUpPINCode);
}

bool PayloadContents::operator==(const PayloadContents& other) const {
    return version == other.version && vendorID == other.vendorID && productID == other.productID &&
           commissioningFlow == other.commissioningFlow && rendezvousInformation == other.rendezvousInformation &&
           discriminator == other.discriminator && setUpPINCode == other.setUpPINCode;
}

}  // namespace chip
