// Operational certificates: pending in RAM, committed in persistent storage.
#include <stdlib.h>
#include <string.h>

#include "credentials/CHIPCert.h"
#include "credentials/OperationalCertificateStore.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace Credentials {

namespace {

// Holds one fabric's new certificates in heap buffers until they are committed to persistent
// storage or reverted. A new fabric goes through AddNewTrustedRootCertForFabric,
// AddNewOpCertsForFabric and CommitOpCertsForFabric in that order; an existing one starts at
// UpdateOpCertsForFabric and keeps its stored root. While certificates are pending, lookups for
// that fabric prefer them and fall back to storage for the elements they do not cover. The pending
// pointers and mPendingFabricIndex together record the current stage, and a null pointer means
// that element is not pending.
StorageKeyName KeyFor(FabricIndex fabricIndex, OperationalCertificateStore::CertChainElement element) {
    switch(element) {
    case OperationalCertificateStore::CertChainElement::kRcac:
        return DefaultStorageKeyAllocator::FabricRCAC(fabricIndex);
    case OperationalCertificateStore::CertChainElement::kIcac:
        return DefaultStorageKeyAllocator::FabricICAC(fabricIndex);
    default:
        return DefaultStorageKeyAllocator::FabricNOC(fabricIndex);
    }
}

// Reports an absent key as success, so removal works for fabrics that have no intermediate
// certificate.
CHIP_ERROR DeleteIfThere(PersistentStorageDelegate* storage, const StorageKeyName& key) {
    CHIP_ERROR err = storage->SyncDeleteKeyValue(key.KeyName());
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
}

}  // namespace

// Releases pending buffers that were neither committed nor reverted.
PersistentStorageOpCertStore::~PersistentStorageOpCertStore() {
    Finish();
}

CHIP_ERROR PersistentStorageOpCertStore::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    return CHIP_NO_ERROR;
}

// Discards uncommitted certificates but leaves stored ones in place. Calling it again, as the
// destructor may, frees nothing twice because the slots are null by then.
void PersistentStorageOpCertStore::Finish() {
    RevertPendingOpCerts();
    mStorage = nullptr;
}

// Copies the certificate, so the caller's span need not outlive the call. The size is checked
// before the old buffer is freed, so a rejected certificate leaves the slot unchanged.
CHIP_ERROR PersistentStorageOpCertStore::SetPending(uint8_t*& slot, size_t& length, const ByteSpan& cert) {
    VerifyOrReturnError(!cert.empty() && cert.size() <= kMaxCHIPCertLength, CHIP_ERROR_INVALID_ARGUMENT);
    FreePending(slot, length);
    slot = static_cast<uint8_t*>(malloc(cert.size()));
    memcpy(slot, cert.data(), cert.size());
    length = cert.size();
    return CHIP_NO_ERROR;
}

// Resets the slot as well as freeing it, because null is how the other methods recognise an
// element that is not pending. An empty slot is fine, as free ignores null.
void PersistentStorageOpCertStore::FreePending(uint8_t*& slot, size_t& length) {
    free(slot);
    slot = nullptr;
    length = 0;
}

bool PersistentStorageOpCertStore::HasCertificateForFabric(FabricIndex fabricIndex, CertChainElement element) const {
    // Rejecting invalid indexes here also keeps kUndefinedFabricIndex from matching
    // mPendingFabricIndex, which holds that value while nothing is pending.
    if(mStorage == nullptr || !IsValidFabricIndex(fabricIndex)) {
        return false;
    }
    if(fabricIndex == mPendingFabricIndex) {
        if(element == CertChainElement::kRcac && mPendingRcac != nullptr) return true;
        if(element == CertChainElement::kNoc && mPendingNoc != nullptr) return true;
        // Once a node certificate is pending, the intermediate is judged from the pending chain
        // alone. An update without one therefore gives false even if storage still holds the old
        // intermediate.
        if(element == CertChainElement::kIcac && mPendingNoc != nullptr) return mPendingIcac != nullptr;
    }
    return mStorage->SyncDoesKeyExist(KeyFor(fabricIndex, element).KeyName());
}

// First step for a new fabric. It is refused while any root or node certificate is pending, and
// for a fabric whose root is already stored.
CHIP_ERROR PersistentStorageOpCertStore::AddNewTrustedRootCertForFabric(FabricIndex fabricIndex, const ByteSpan& rcac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(IsValidFabricIndex(fabricIndex), CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(mPendingRcac == nullptr && mPendingNoc == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(!mStorage->SyncDoesKeyExist(KeyFor(fabricIndex, CertChainElement::kRcac).KeyName()),
                        CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(SetPending(mPendingRcac, mPendingRcacLength, rcac));
    // Set only after the copy succeeded, so a rejected certificate does not tie the store to this
    // fabric.
    mPendingFabricIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

// Second step for a new fabric: it needs a pending root for the same index and accepts one chain
// until that is committed or reverted.
CHIP_ERROR PersistentStorageOpCertStore::AddNewOpCertsForFabric(FabricIndex fabricIndex, const ByteSpan& noc,
                                                                const ByteSpan& icac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPendingRcac != nullptr && mPendingFabricIndex == fabricIndex, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPendingNoc == nullptr, CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(SetPending(mPendingNoc, mPendingNocLength, noc));
    // An empty span means the chain has no intermediate; the slot stays null and the commit then
    // deletes any stored one.
    if(!icac.empty()) {
        ReturnErrorOnFailure(SetPending(mPendingIcac, mPendingIcacLength, icac));
    }
    mPendingIsUpdate = false;
    return CHIP_NO_ERROR;
}

// Replaces the node and intermediate certificates of a committed fabric. It cannot be mixed with a
// pending root, so the stored root stays in force.
CHIP_ERROR PersistentStorageOpCertStore::UpdateOpCertsForFabric(FabricIndex fabricIndex, const ByteSpan& noc,
                                                                const ByteSpan& icac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPendingRcac == nullptr && mPendingNoc == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mStorage->SyncDoesKeyExist(KeyFor(fabricIndex, CertChainElement::kNoc).KeyName()),
                        CHIP_ERROR_INVALID_FABRIC_INDEX);
    ReturnErrorOnFailure(SetPending(mPendingNoc, mPendingNocLength, noc));
    if(!icac.empty()) {
        ReturnErrorOnFailure(SetPending(mPendingIcac, mPendingIcacLength, icac));
    }
    mPendingFabricIndex = fabricIndex;
    mPendingIsUpdate = true;
    return CHIP_NO_ERROR;
}

// Writes the pending chain to storage and then clears it. If a write fails, the function returns
// with the pending buffers still in place, so the commit can be tried again.
CHIP_ERROR PersistentStorageOpCertStore::CommitOpCertsForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // A root alone cannot be committed; a node certificate must be pending too.
    VerifyOrReturnError(mPendingNoc != nullptr && mPendingFabricIndex == fabricIndex, CHIP_ERROR_INCORRECT_STATE);
    // Null during an update, in which case the stored root is left as it is.
    if(mPendingRcac != nullptr) {
        ReturnErrorOnFailure(mStorage->SyncSetKeyValue(KeyFor(fabricIndex, CertChainElement::kRcac).KeyName(), mPendingRcac,
                                                       static_cast<uint16_t>(mPendingRcacLength)));
    }
    if(mPendingIcac != nullptr) {
        ReturnErrorOnFailure(mStorage->SyncSetKeyValue(KeyFor(fabricIndex, CertChainElement::kIcac).KeyName(), mPendingIcac,
                                                       static_cast<uint16_t>(mPendingIcacLength)));
    } else {
        // Without this, updating from a chain with an intermediate to one without would leave the
        // old intermediate stored beside the new node certificate.
        ReturnErrorOnFailure(DeleteIfThere(mStorage, KeyFor(fabricIndex, CertChainElement::kIcac)));
    }
    // Written last, so for a new fabric an earlier failure leaves no node certificate stored, and
    // UpdateOpCertsForFabric, which looks for one, does not take the fabric as committed.
    ReturnErrorOnFailure(mStorage->SyncSetKeyValue(KeyFor(fabricIndex, CertChainElement::kNoc).KeyName(), mPendingNoc,
                                                   static_cast<uint16_t>(mPendingNocLength)));
    RevertPendingOpCerts();
    return CHIP_NO_ERROR;
}

void PersistentStorageOpCertStore::RevertPendingOpCerts() {
    // Freed first so that RevertPendingOpCertsExceptRoot finds no root.
    FreePending(mPendingRcac, mPendingRcacLength);
    RevertPendingOpCertsExceptRoot();
    mPendingFabricIndex = kUndefinedFabricIndex;
}

// Drops the pending chain but keeps a pending root and its fabric index, so AddNewOpCertsForFabric
// can be called again with other certificates.
void PersistentStorageOpCertStore::RevertPendingOpCertsExceptRoot() {
    FreePending(mPendingIcac, mPendingIcacLength);
    FreePending(mPendingNoc, mPendingNocLength);
    mPendingIsUpdate = false;
    // After an update there is no pending root, so nothing is left that belongs to the fabric and
    // the index is released.
    if(mPendingRcac == nullptr) {
        mPendingFabricIndex = kUndefinedFabricIndex;
    }
}

CHIP_ERROR PersistentStorageOpCertStore::RemoveOpCertsForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Pending certificates have to go too, otherwise lookups would still find them in RAM and a
    // commit could store them again.
    if(fabricIndex == mPendingFabricIndex) {
        RevertPendingOpCerts();
    }
    ReturnErrorOnFailure(DeleteIfThere(mStorage, KeyFor(fabricIndex, CertChainElement::kRcac)));
    ReturnErrorOnFailure(DeleteIfThere(mStorage, KeyFor(fabricIndex, CertChainElement::kIcac)));
    return DeleteIfThere(mStorage, KeyFor(fabricIndex, CertChainElement::kNoc));
}

// Copies a certificate into the caller's buffer and shrinks the span to its length. The span's
// size on entry is the capacity, so a span reused for a second call must first be set back to the
// full buffer.
CHIP_ERROR PersistentStorageOpCertStore::GetCertificate(FabricIndex fabricIndex, CertChainElement element,
                                                        MutableByteSpan& outCertificate) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if(fabricIndex == mPendingFabricIndex) {
        const uint8_t* pending = nullptr;
        size_t length = 0;
        if(element == CertChainElement::kRcac && mPendingRcac != nullptr) {
            pending = mPendingRcac;
            length = mPendingRcacLength;
        } else if(element == CertChainElement::kNoc && mPendingNoc != nullptr) {
            pending = mPendingNoc;
            length = mPendingNocLength;
        } else if(element == CertChainElement::kIcac && mPendingNoc != nullptr) {
            // A pending chain without an intermediate has none, whatever is stored.
            if(mPendingIcac == nullptr) {
                return CHIP_ERROR_NOT_FOUND;
            }
            pending = mPendingIcac;
            length = mPendingIcacLength;
        }
        // Still null when the requested element is not pending, for example the root during an
        // update; the lookup then goes on to storage.
        if(pending != nullptr) {
            VerifyOrReturnError(CopySpanToMutableSpan(ByteSpan(pending, length), outCertificate), CHIP_ERROR_BUFFER_TOO_SMALL);
            return CHIP_NO_ERROR;
        }
    }
    // Storage takes a 16-bit size, so larger buffers are clamped. A bare cast would turn a
    // capacity of 70000 into 4464 and could make a certificate that fits seem too big.
    uint16_t size = static_cast<uint16_t>(outCertificate.size() > UINT16_MAX ? UINT16_MAX : outCertificate.size());
    CHIP_ERROR err = mStorage->SyncGetKeyValue(KeyFor(fabricIndex, element).KeyName(), outCertificate.data(), size);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_ERROR_NOT_FOUND;
    }
    ReturnErrorOnFailure(err);
    // The read replaced size with the stored length, which is what the caller must see.
    outCertificate.reduce_size(size);
    return CHIP_NO_ERROR;
}

}  // namespace Credentials
}  // namespace chip
