// Operational key pairs in persistent storage.
#include "crypto/OperationalKeystore.h"

#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace Crypto {

namespace {
// Goes in front of the key in each stored record. LoadKeypair answers any other number with
// CHIP_ERROR_INTEGRITY_CHECK_FAILED, so raising it makes keys already in storage unreadable unless
// the loader learns to accept both.
constexpr uint8_t kOpKeyVersion = 1;
constexpr uint8_t kTagVersion = 0;
constexpr uint8_t kTagKeypair = 1;
// Sizes the stack buffer in both CommitOpKeypairForFabric and LoadKeypair, so a record that fitted
// when it was written also fits when it is read back.
constexpr size_t kOpKeyRecordSize = 128;
}  // namespace

PersistentStorageOperationalKeystore::~PersistentStorageOperationalKeystore() {
    Finish();
}

// The storage is borrowed, not owned: Finish only forgets the pointer, so the object must stay
// alive until then.
CHIP_ERROR PersistentStorageOperationalKeystore::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    return CHIP_NO_ERROR;
}

// Drops an uncommitted key pair along with the storage pointer; committed keys stay in storage. A
// second call finds nothing left to delete, so the destructor may follow an explicit call.
void PersistentStorageOperationalKeystore::Finish() {
    RevertPendingKeypair();
    mStorage = nullptr;
}

// An active pending key counts although storage does not hold it yet. A pending key that is not
// active falls through to the storage lookup, so the answer then tells whether an earlier key was
// committed.
bool PersistentStorageOperationalKeystore::HasOpKeypairForFabric(FabricIndex fabricIndex) const {
    if(mStorage == nullptr || !IsValidFabricIndex(fabricIndex)) {
        return false;
    }
    if(mPendingKeypair != nullptr && mPendingFabricIndex == fabricIndex && mIsPendingKeypairActive) {
        return true;
    }
    return mStorage->SyncDoesKeyExist(DefaultStorageKeyAllocator::FabricOpKey(fabricIndex).KeyName());
}

// Makes a key pair in memory and returns a signing request for it; storage is untouched until the
// commit. The span's size goes in as the room available and comes out as the request's length.
// Calling again for the same fabric replaces the pending key, so a request from the earlier call
// no longer matches.
CHIP_ERROR PersistentStorageOperationalKeystore::NewOpKeypairForFabric(FabricIndex fabricIndex,
                                                                       MutableByteSpan& outCertificateSigningRequest) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(IsValidFabricIndex(fabricIndex), CHIP_ERROR_INVALID_FABRIC_INDEX);
    // One pending key at a time, for one fabric.
    VerifyOrReturnError(mPendingKeypair == nullptr || mPendingFabricIndex == fabricIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    if(mPendingKeypair == nullptr) {
        mPendingKeypair = new P256Keypair();
    }
    // Cleared before Initialize, so a regenerated key must be activated again, and a failure below
    // leaves a key that SignWithOpKeypair refuses to use.
    mIsPendingKeypairActive = false;
    mPendingFabricIndex = fabricIndex;
    ReturnErrorOnFailure(mPendingKeypair->Initialize(ECPKeyTarget::ECDSA));
    size_t length = outCertificateSigningRequest.size();
    ReturnErrorOnFailure(mPendingKeypair->NewCertificateSigningRequest(outCertificateSigningRequest.data(), length));
    outCertificateSigningRequest.reduce_size(length);
    return CHIP_NO_ERROR;
}

// Lets the pending key sign once the given public key proves to be its other half. A mismatch
// changes nothing, so the right key can still be presented afterwards.
CHIP_ERROR PersistentStorageOperationalKeystore::ActivateOpKeypairForFabric(FabricIndex fabricIndex,
                                                                            const P256PublicKey& nocPublicKey) {
    VerifyOrReturnError(mPendingKeypair != nullptr && mPendingFabricIndex == fabricIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(mPendingKeypair->Pubkey().Matches(nocPublicKey), CHIP_ERROR_INVALID_PUBLIC_KEY);
    mIsPendingKeypairActive = true;
    return CHIP_NO_ERROR;
}

// Comes after NewOpKeypairForFabric and ActivateOpKeypairForFabric. Once the record is stored the
// pending copy is dropped, and later signatures load the key from storage. If a step fails, the
// pending key stays active and the commit can be repeated.
CHIP_ERROR PersistentStorageOperationalKeystore::CommitOpKeypairForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mPendingKeypair != nullptr && mPendingFabricIndex == fabricIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(mIsPendingKeypairActive, CHIP_ERROR_INCORRECT_STATE);
    P256SerializedKeypair serialized;
    ReturnErrorOnFailure(mPendingKeypair->Serialize(serialized));
    uint8_t record[kOpKeyRecordSize];
    TLV::TLVWriter writer;
    writer.Init(record, sizeof(record));
    TLV::TLVType outer;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagVersion), kOpKeyVersion);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagKeypair), serialized.Span());
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    if(err.IsSuccess()) {
        err = mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FabricOpKey(fabricIndex).KeyName(), record,
                                        static_cast<uint16_t>(writer.GetLengthWritten()));
    }
    // The record holds the private key, so it is wiped before the error is looked at, on success
    // and failure alike.
    ClearSecretData(record, sizeof(record));
    ReturnErrorOnFailure(err);
    RevertPendingKeypair();
    return CHIP_NO_ERROR;
}

// Drops the pending key as well as the stored one. If the key was only pending, it is gone
// afterwards, yet the result is CHIP_ERROR_INVALID_FABRIC_INDEX because storage had nothing to
// delete.
CHIP_ERROR PersistentStorageOperationalKeystore::RemoveOpKeypairForFabric(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    if(mPendingKeypair != nullptr && mPendingFabricIndex == fabricIndex) {
        RevertPendingKeypair();
    }
    CHIP_ERROR err = mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FabricOpKey(fabricIndex).KeyName());
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_ERROR_INVALID_FABRIC_INDEX : err;
}

void PersistentStorageOperationalKeystore::RevertPendingKeypair() {
    delete mPendingKeypair;
    mPendingKeypair = nullptr;
    mPendingFabricIndex = kUndefinedFabricIndex;
    mIsPendingKeypairActive = false;
}

// Does not check mStorage; SignWithOpKeypair does so before calling.
CHIP_ERROR PersistentStorageOperationalKeystore::LoadKeypair(FabricIndex fabricIndex, P256Keypair& keypair) const {
    uint8_t record[kOpKeyRecordSize];
    uint16_t size = sizeof(record);
    CHIP_ERROR err = mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricOpKey(fabricIndex).KeyName(), record, size);
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_ERROR_INVALID_FABRIC_INDEX;
    }
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(record, size);
    TLV::TLVType outer;
    uint8_t version = 0;
    // Only a view into record, so the key bytes have to be copied out before record is wiped.
    ByteSpan bytes;
    P256SerializedKeypair serialized;
    err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(kTagVersion));
    if(err.IsSuccess()) err = reader.Get(version);
    if(err.IsSuccess() && version != kOpKeyVersion) err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(kTagKeypair));
    if(err.IsSuccess()) err = reader.Get(bytes);
    // An exact match is required, which also bounds the memcpy into serialized.
    if(err.IsSuccess() && bytes.size() != P256SerializedKeypair::Capacity()) err = CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    if(err.IsSuccess()) {
        memcpy(serialized.Bytes(), bytes.data(), bytes.size());
        serialized.SetLength(bytes.size());
        err = keypair.Deserialize(serialized);
    }
    ClearSecretData(record, sizeof(record));
    return err;
}

CHIP_ERROR PersistentStorageOperationalKeystore::SignWithOpKeypair(FabricIndex fabricIndex, const ByteSpan& message,
                                                                   P256ECDSASignature& outSignature) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // A pending key hides the stored one: until it is activated, signing for this fabric fails
    // even if an earlier key was committed.
    if(mPendingKeypair != nullptr && mPendingFabricIndex == fabricIndex) {
        VerifyOrReturnError(mIsPendingKeypairActive, CHIP_ERROR_INVALID_FABRIC_INDEX);
        return mPendingKeypair->ECDSA_sign_msg(message.data(), message.size(), outSignature);
    }
    P256Keypair keypair;
    ReturnErrorOnFailure(LoadKeypair(fabricIndex, keypair));
    return keypair.ECDSA_sign_msg(message.data(), message.size(), outSignature);
}

}  // namespace Crypto
}  // namespace chip
