/*
 * Reads provisioned records from the main partition of key storage and signs with a private key
 * kept there. Both functions fetch a record, use it and free it before returning, and storage
 * statuses pass through one translation into Matter errors.
 */
#include "matter_glue/platform/zrb/ZrbCryptoStorage.h"

#include <string.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/logging/CHIPLogging.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"

namespace chip {
namespace DeviceLayer {
namespace ZRB {

// Several statuses may share one error, so the result cannot be mapped back. Statuses not listed
// become CHIP_ERROR_INTERNAL.
CHIP_ERROR TranslateVeskHalCryptoStatus(VeskHalCryptoStatus status) {
    switch(status) {
    case VeskHalCryptoStatusOk:
        return CHIP_NO_ERROR;
    case VeskHalCryptoStatusFail:
    case VeskHalCryptoStatusUnavailable:
        return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    case VeskHalCryptoStatusFailWrite:
        return CHIP_ERROR_WRITE_FAILED;
    case VeskHalCryptoStatusStorageFull:
        return CHIP_ERROR_NO_MEMORY;
    case VeskHalCryptoStatusDuplicate:
        return CHIP_ERROR_DUPLICATE_KEY_ID;
    case VeskHalCryptoStatusNotFound:
        return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    case VeskHalCryptoStatusErrorCrc:
        return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    case VeskHalCryptoStatusInvalidParameter:
        return CHIP_ERROR_INVALID_ARGUMENT;
    default:
        return CHIP_ERROR_INTERNAL;
    }
}

CHIP_ERROR LoadCryptoStorageKey(VeskHalCryptoKeyType type, uint32_t id, MutableByteSpan& out) {
    VeskHalCryptoKey* key = nullptr;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, type, id);
    ReturnErrorOnFailure(TranslateVeskHalCryptoStatus(status));
    CHIP_ERROR err = CHIP_NO_ERROR;
    // Checked before copying, so a record that is too long leaves the caller's buffer and span
    // unchanged. Both branches go on to the free below.
    if(key->length > out.size()) {
        err = CHIP_ERROR_BUFFER_TOO_SMALL;
    } else {
        memcpy(out.data(), key->data, key->length);
        out.reduce_size(key->length);
    }
    vesk_hal_crypto_key_free(key);
    return err;
}

CHIP_ERROR SignWithECDSA256Key(VeskHalCryptoKeyType type, uint32_t id, const ByteSpan& message,
                               MutableByteSpan& signature) {
    VeskHalCryptoKey* key = nullptr;
    ReturnErrorOnFailure(TranslateVeskHalCryptoStatus(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, type, id)));
    CHIP_ERROR err = CHIP_NO_ERROR;
    // Declared ahead of the first goto because C++ does not allow a jump past an initialised
    // variable into its scope.
    VeskHalCryptoEcdsaSign* handle = nullptr;
    uint8_t der[VESK_HAL_CRYPTO_ECDSA_SIGNATURE_MAX_LENGTH] = {};
    size_t derLength = sizeof(der);
    VeskHalCryptoStatus status;
    // A P-256 scalar, or the network processor's wrapped blob of one: 32 bytes either way.
    if(key->length != Crypto::kP256_PrivateKey_Length) {
        ChipLogError(DeviceLayer, "Wrong ECDSA-256 private key length");
        err = CHIP_ERROR_UNKNOWN_KEY_TYPE;
        goto exit;
    }
    // The signing call takes a 16-bit length; without this check a message of 65536 bytes would be
    // passed as length 0.
    VerifyOrExit(message.size() <= UINT16_MAX, err = CHIP_ERROR_MESSAGE_TOO_LONG);
    // The record was read under the caller's storage type, while the signing call is to see an
    // ECDSA P-256 private key. Only the copy in memory changes.
    key->type = VeskHalCryptoKeyTypeEcdsaPriv256;
    // A plain key is only logged; signing goes on with it.
    if(!vesk_hal_crypto_key_is_wrapped(key)) {
        ChipLogDetail(DeviceLayer, "WARNING: Using unwrapped private key");
    }
    status = vesk_hal_crypto_ecdsa_sign_init(&handle, VeskHalCryptoEcdsaModeSha256, key);
    err = TranslateVeskHalCryptoStatus(status);
    SuccessOrExit(err);
    status = vesk_hal_crypto_ecdsa_sign(handle, message.data(), static_cast<uint16_t>(message.size()), der, &derLength);
    // Ends the signing request before the status is looked at, so that success and failure both
    // release the handle.
    vesk_hal_crypto_ecdsa_sign_deinit(handle);
    if(status != VeskHalCryptoStatusOk) {
        ChipLogError(DeviceLayer, "Failed to sign message with device private key");
        err = TranslateVeskHalCryptoStatus(status);
        goto exit;
    }
    // The signature arrives in DER, whose length varies; Matter wants r and s at 32 bytes each, so
    // the caller's buffer needs room for 64.
    err = Crypto::EcdsaAsn1SignatureToRaw(Crypto::kP256_FE_Length, ByteSpan(der, derLength), signature);
// Every path after a successful read ends here, so the key is freed exactly once.
exit:
    vesk_hal_crypto_key_free(key);
    return err;
}

}  // namespace ZRB
}  // namespace DeviceLayer
}  // namespace chip
