// The provisioned Matter items in key storage (the Main partition): read on demand, never
// cached, and the attestation key used only inside the network processor's signing request.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"
#include "targets/vesk_hal/vesk_hal_crypto_key.h"

namespace chip {
namespace DeviceLayer {
namespace ZRB {

// Ids of the items within their key types.
enum MatterSetupItem : uint32_t {
    kSetupItemSpake2pSalt = 0,
    kSetupItemSpake2pVerifier = 1,
    kSetupItemSpake2pIterationCount = 2,
    kSetupItemDiscriminator = 3,
    kSetupItemPasscode = 4,
};

enum MatterAttestationItem : uint32_t {
    kAttestationItemPrivateKey = 0,
    kAttestationItemDac = 1,
    kAttestationItemPai = 2,
};

enum MatterDeviceInfoItem : uint32_t {
    kDeviceInfoVendorId = 0,
    kDeviceInfoProductId = 1,
    kDeviceInfoVendorName = 2,
    kDeviceInfoProductName = 3,
    kDeviceInfoPartNumber = 4,
    kDeviceInfoProductUrl = 5,
    kDeviceInfoProductLabel = 6,
    kDeviceInfoSerialNumber = 7,
    kDeviceInfoManufacturingDate = 8,
};

// Key-storage status as a Matter error.
CHIP_ERROR TranslateVeskHalCryptoStatus(VeskHalCryptoStatus status);

// The record's data into `out`, which shrinks to its length; a record longer than `out` is
// CHIP_ERROR_BUFFER_TOO_SMALL. The record is released (zeroed) afterwards.
CHIP_ERROR LoadCryptoStorageKey(VeskHalCryptoKeyType type, uint32_t id, MutableByteSpan& out);
// Signs with the stored P-256 key (plain or wrapped) on the network processor, SHA-256; the
// signature in its raw form (r then s).
CHIP_ERROR SignWithECDSA256Key(VeskHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& signature);

}  // namespace ZRB
}  // namespace DeviceLayer
}  // namespace chip
