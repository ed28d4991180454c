// The device's onboarding codes from its providers (discriminator and passcode from the
// commissionable data provider, vendor and product id from the device instance info provider).
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "setup_payload/SetupPayload.h"

CHIP_ERROR GetPayloadContents(chip::PayloadContents& payload, chip::RendezvousInformationFlags rendezvousFlags);
// The QR code's text with a terminator; `aQRCode` shrinks to the text's length.
CHIP_ERROR GetQRCode(chip::MutableCharSpan& aQRCode, chip::RendezvousInformationFlags aRendezvousFlags);
// The manual pairing code's digits with a terminator; `aManualPairingCode` shrinks to them.
CHIP_ERROR GetManualPairingCode(chip::MutableCharSpan& aManualPairingCode, chip::RendezvousInformationFlags aRendezvousFlags);
