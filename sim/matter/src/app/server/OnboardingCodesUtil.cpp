// The onboarding codes of this device.
#include "app/server/OnboardingCodesUtil.h"

#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "setup_payload/ManualSetupPayloadGenerator.h"
#include "setup_payload/QRCodeSetupPayloadGenerator.h"

using namespace chip;

// Both code builders below get their data here. It stops at the first provider error with the
// earlier fields already set, so a caller may use payload only on success.
CHIP_ERROR GetPayloadContents(PayloadContents& payload, RendezvousInformationFlags rendezvousFlags) {
    DeviceLayer::CommissionableDataProvider* commissionable = DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* instance = DeviceLayer::GetDeviceInstanceInfoProvider();
    VerifyOrReturnError(commissionable != nullptr && instance != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Clears whatever the caller passed in, so that no field from an earlier use ends up in the
    // new code.
    payload = PayloadContents();
    payload.version = 0;
    payload.commissioningFlow = CommissioningFlow::kStandard;
    payload.rendezvousInformation.SetValue(rendezvousFlags);
    uint32_t passcode = 0;
    CHIP_ERROR err = commissionable->GetSetupPasscode(passcode);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "GetSetupPasscode() failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    payload.setUpPINCode = passcode;
    uint16_t discriminator = 0;
    err = commissionable->GetSetupDiscriminator(discriminator);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "GetSetupDiscriminator() failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    // Kept in the long form because the QR code carries all twelve bits, while the manual code
    // needs just the upper four.
    payload.discriminator.SetLongValue(discriminator);
    err = instance->GetVendorId(payload.vendorID);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "GetVendorId() failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    err = instance->GetProductId(payload.productID);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "GetProductId() failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        return err;
    }
    return CHIP_NO_ERROR;
}

// The generator's error is logged and also returned, so aQRCode holds a usable code only on
// success.
CHIP_ERROR GetQRCode(MutableCharSpan& aQRCode, RendezvousInformationFlags aRendezvousFlags) {
    PayloadContents payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    SetupPayload setupPayload;
    // The QR generator is given a SetupPayload, which derives from PayloadContents. The cast
    // assigns just the base part and leaves the members that SetupPayload adds as they were
    // constructed.
    static_cast<PayloadContents&>(setupPayload) = payload;
    CHIP_ERROR err = QRCodeSetupPayloadGenerator(setupPayload).payloadBase38Representation(aQRCode);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "Generating the QR code failed: %lx", static_cast<unsigned long>(err.AsInteger()));
    }
    return err;
}

// The manual generator takes the PayloadContents directly, so no SetupPayload is needed here. A
// provider error returns before the generator runs and leaves the caller's span untouched.
CHIP_ERROR GetManualPairingCode(MutableCharSpan& aManualPairingCode, RendezvousInformationFlags aRendezvousFlags) {
    PayloadContents payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    CHIP_ERROR err = ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(aManualPairingCode);
    if(!err.IsSuccess()) {
        ChipLogError(AppServer, "Generating the manual code failed: %lx", static_cast<unsigned long>(err.AsInteger()));
    }
    return err;
}
