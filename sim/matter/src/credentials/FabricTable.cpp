// The fabric table.
#include "credentials/FabricTable.h"

#include <string.h>

#include "credentials/CHIPCert.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "lib/support/logging/CHIPLogging.h"

namespace chip {

using Credentials::OperationalCertificateStore;

namespace {

// Tags 0 and 1 appear in both the index record and the metadata record without clashing, since a
// context tag only has meaning inside its own structure. They are part of the stored format, so
// changing one makes records already in storage unreadable.
constexpr uint8_t kTagNextIndex = 0;
constexpr uint8_t kTagIndices = 1;
constexpr uint8_t kTagVendorId = 0;
constexpr uint8_t kTagLabel = 1;
constexpr size_t kIndexInfoSize = 32;
// With a 32-byte label the metadata record needs at most 41 bytes: 1 to open the structure, 4 for
// the vendor ID, 35 for the label with its tag and length, and 1 to close.
constexpr size_t kMetadataSize = 64;

// Reads the eight bytes as big-endian, so 01 02 03 04 05 06 07 08 becomes 0x0102030405060708. The
// caller must supply at least eight bytes.
CompressedFabricId ToCompressedId(const uint8_t* bytes) {
    CompressedFabricId id = 0;
    for(int i = 0; i < 8; i++) {
        id = (id << 8) | bytes[i];
    }
    return id;
}

}  // namespace

// Inverse of ToCompressedId: byte 0 comes from a shift of 56 and byte 7 from a shift of 0, giving
// big-endian order. On success a larger span is cut down to exactly eight bytes.
CHIP_ERROR FabricInfo::GetCompressedFabricIdBytes(MutableByteSpan& bytes) const {
    VerifyOrReturnError(bytes.size() >= 8, CHIP_ERROR_BUFFER_TOO_SMALL);
    for(int i = 0; i < 8; i++) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(mCompressedFabricId >> (56 - 8 * i));
    }
    bytes.reduce_size(8);
    return CHIP_NO_ERROR;
}

// All three dependencies are kept as raw pointers, so the caller owns them and must keep them
// alive while the table uses them. Slots are emptied first because ReadIndexInfo loads fabrics
// into free slots.
CHIP_ERROR FabricTable::Init(const InitParams& params) {
    VerifyOrReturnError(params.storage != nullptr && params.operationalKeystore != nullptr && params.opCertStore != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = params.storage;
    mOperationalKeystore = params.operationalKeystore;
    mOpCertStore = params.opCertStore;
    for(FabricInfo& state : mStates) {
        state = FabricInfo();
    }
    // This default has to be set before ReadIndexInfo, which overwrites it only when a stored
    // record exists.
    mNextAvailableFabricIndex = kMinValidFabricIndex;
    mPendingNewIndex = kUndefinedFabricIndex;
    mPendingUpdateIndex = kUndefinedFabricIndex;
    mHasPendingRoot = false;
    mHasPendingKey = false;
    CHIP_ERROR err = ReadIndexInfo();
    // A missing index record means no fabric list has been stored yet, so the table starts empty
    // and reports success. Other read errors go back to the caller.
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
}

// Drops uncommitted work, then clears mStorage, which the pending, commit and delete calls test
// before doing anything. Delegates are forgotten without being notified.
void FabricTable::Shutdown() {
    RevertPendingFabricData();
    mStorage = nullptr;
    mDelegates = nullptr;
}

// Expects the layout written by StoreIndexInfo: a structure holding the next index, then an array
// of fabric indices. The elements are read in that order, so both methods must change together.
CHIP_ERROR FabricTable::ReadIndexInfo() {
    uint8_t buffer[kIndexInfoSize];
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricIndexInfo().KeyName(), buffer, size));
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType outer, list;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagNextIndex)));
    ReturnErrorOnFailure(reader.Get(mNextAvailableFabricIndex));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(kTagIndices)));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    CHIP_ERROR err;
    while((err = reader.Next()).IsSuccess()) {
        FabricIndex index;
        ReturnErrorOnFailure(reader.Get(index));
        FabricInfo* slot = FreeSlot();
        // Each loaded fabric takes one slot, so a stored list with more loadable entries than
        // there are slots ends here with an error.
        VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
        CHIP_ERROR loaded = LoadFromStorage(*slot, index);
        // One unreadable fabric does not stop the others from loading. LoadFromStorage may have
        // filled part of the slot before failing, so the slot is reset and can serve the next
        // index in the list.
        if(!loaded.IsSuccess()) {
            ChipLogError(FabricProvisioning, "Fabric 0x%x could not be loaded: %lx", index,
                         static_cast<unsigned long>(loaded.AsInteger()));
            *slot = FabricInfo();
        }
    }
    // Running out of elements is the normal end of the loop; a different error means the array
    // could not be parsed.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    ReturnErrorOnFailure(reader.ExitContainer(list));
    return reader.ExitContainer(outer);
}

CHIP_ERROR FabricTable::StoreIndexInfo() const {
    uint8_t buffer[kIndexInfoSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer, list;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagNextIndex), mNextAvailableFabricIndex));
    ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kTagIndices), TLV::kTLVType_Array, list));
    for(const FabricInfo& state : mStates) {
        // A fabric that is still pending is left out, so a restart before commit does not try to
        // load it. With fabrics 1 and 2 committed and 3 pending, the stored array is 1, 2.
        if(state.IsInitialized() && state.mFabricIndex != mPendingNewIndex) {
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), state.mFabricIndex));
        }
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FabricIndexInfo().KeyName(), buffer,
                                     static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Saves only what the certificates cannot supply. Node ID, fabric ID, root key and compressed ID
// are derived again by FillFromChain at load time.
CHIP_ERROR FabricTable::StoreMetadata(const FabricInfo& info) const {
    uint8_t buffer[kMetadataSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagVendorId), static_cast<uint16_t>(info.mVendorId)));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagLabel), info.GetFabricLabel()));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FabricMetadata(info.mFabricIndex).KeyName(), buffer,
                                     static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Derives the identity fields from the leaf and root certificates and leaves index, vendor ID and
// label to the caller. A failure can leave info half filled, so callers pass a local copy or a
// slot that is reset on error.
CHIP_ERROR FabricTable::FillFromChain(FabricInfo& info, const ByteSpan& noc, const ByteSpan& rcac) const {
    ReturnErrorOnFailure(Credentials::ExtractNodeIdFabricIdFromOpCert(noc, &info.mNodeId, &info.mFabricId));
    ReturnErrorOnFailure(Credentials::ExtractPublicKeyFromChipCert(rcac, info.mRootPublicKey));
    uint8_t compressed[Crypto::kCompressedFabricIdentifierSize];
    MutableByteSpan span(compressed);
    ReturnErrorOnFailure(Crypto::GenerateCompressedFabricId(info.mRootPublicKey, info.mFabricId, span));
    info.mCompressedFabricId = ToCompressedId(compressed);
    return CHIP_NO_ERROR;
}

// Rebuilds one fabric from two sources: the certificate store for its identity, and the metadata
// record for vendor ID and label. The intermediate certificate is not needed for these fields.
CHIP_ERROR FabricTable::LoadFromStorage(FabricInfo& info, FabricIndex fabricIndex) {
    uint8_t noc[Credentials::kMaxCHIPCertLength], rcac[Credentials::kMaxCHIPCertLength];
    MutableByteSpan nocSpan(noc), rcacSpan(rcac);
    ReturnErrorOnFailure(mOpCertStore->GetCertificate(fabricIndex, OperationalCertificateStore::CertChainElement::kNoc, nocSpan));
    ReturnErrorOnFailure(mOpCertStore->GetCertificate(fabricIndex, OperationalCertificateStore::CertChainElement::kRcac, rcacSpan));
    info = FabricInfo();
    ReturnErrorOnFailure(FillFromChain(info, nocSpan, rcacSpan));
    uint8_t metadata[kMetadataSize];
    uint16_t size = sizeof(metadata);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricMetadata(fabricIndex).KeyName(), metadata, size));
    TLV::TLVReader reader;
    reader.Init(metadata, size);
    TLV::TLVType outer;
    uint16_t vendor;
    CharSpan label;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagVendorId)));
    ReturnErrorOnFailure(reader.Get(vendor));
    ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagLabel)));
    ReturnErrorOnFailure(reader.Get(label));
    // The length comes from storage, so it is checked before the copy into the fixed-size label
    // array.
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_STRING_LENGTH);
    info.mVendorId = static_cast<VendorId>(vendor);
    // An empty label's span may carry no pointer at all.
    if(!label.empty()) {
        memcpy(info.mFabricLabel, label.data(), label.size());
    }
    // The index is set last, once all the steps that can fail have passed.
    info.mFabricIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

// Pushes the delegate onto the front of an intrusive list, so the latest one added is called
// first. The table does not own it; it must stay alive until it is removed or the table is shut
// down.
CHIP_ERROR FabricTable::AddFabricDelegate(Delegate* delegate) {
    VerifyOrReturnError(delegate != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    for(Delegate* d = mDelegates; d != nullptr; d = d->mNext) {
        // Adding the same delegate twice is a harmless no-op. Linking it again would overwrite its
        // mNext and could turn the list into a loop.
        if(d == delegate) {
            return CHIP_NO_ERROR;
        }
    }
    delegate->mNext = mDelegates;
    mDelegates = delegate;
    return CHIP_NO_ERROR;
}

void FabricTable::RemoveFabricDelegate(Delegate* delegate) {
    // Walking the links rather than the nodes lets the head and later entries be unlinked by the
    // same assignment. A delegate that is not in the list changes nothing.
    for(Delegate** link = &mDelegates; *link != nullptr; link = &(*link)->mNext) {
        if(*link == delegate) {
            *link = delegate->mNext;
            delegate->mNext = nullptr;
            return;
        }
    }
}

// Includes a pending new fabric, because it already occupies a slot.
uint8_t FabricTable::FabricCount() const {
    uint8_t count = 0;
    for(const FabricInfo& state : mStates) {
        count = static_cast<uint8_t>(count + (state.IsInitialized() ? 1 : 0));
    }
    return count;
}

// Searches the slots only, so during a pending update it returns the committed entry, unlike
// FindFabricWithIndex, which returns the staged one.
FabricInfo* FabricTable::FindSlot(FabricIndex fabricIndex) {
    for(FabricInfo& state : mStates) {
        if(state.IsInitialized() && state.mFabricIndex == fabricIndex) {
            return &state;
        }
    }
    return nullptr;
}

FabricInfo* FabricTable::FreeSlot() {
    for(FabricInfo& state : mStates) {
        if(!state.IsInitialized()) {
            return &state;
        }
    }
    return nullptr;
}

const FabricInfo* FabricTable::FindFabricWithIndex(FabricIndex fabricIndex) const {
    // While an update is pending, readers see the new identity from mPendingUpdate even though the
    // slot still holds the old one.
    if(fabricIndex == mPendingUpdateIndex) {
        return &mPendingUpdate;
    }
    for(const FabricInfo& state : mStates) {
        if(state.IsInitialized() && state.mFabricIndex == fabricIndex) {
            return &state;
        }
    }
    return nullptr;
}

// A fabric is identified by root key and fabric ID together; the same fabric ID under another root
// is a different fabric. A pending new fabric can match too, as it sits in a slot.
const FabricInfo* FabricTable::FindFabric(const Crypto::P256PublicKey& rootPubKey, FabricId fabricId) const {
    for(const FabricInfo& state : mStates) {
        if(state.IsInitialized() && state.mFabricId == fabricId && state.mRootPublicKey.Matches(rootPubKey)) {
            return &state;
        }
    }
    return nullptr;
}

// Searches upward from the stored counter and wraps from the highest valid index to the lowest.
// With the counter at 3 and indices 3 and 4 in use, the result is 5. Nothing is reserved: repeated
// calls give the same answer until the slots or the counter change.
CHIP_ERROR FabricTable::NextAvailableFabricIndex(FabricIndex& index) const {
    VerifyOrReturnError(FabricCount() < kMaxFabrics, CHIP_ERROR_NO_MEMORY);
    FabricIndex candidate = mNextAvailableFabricIndex;
    for(int tries = 0; tries < kMaxValidFabricIndex; tries++) {
        bool used = false;
        for(const FabricInfo& state : mStates) {
            used = used || (state.IsInitialized() && state.mFabricIndex == candidate);
        }
        if(!used) {
            index = candidate;
            return CHIP_NO_ERROR;
        }
        candidate = candidate == kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(candidate + 1);
    }
    return CHIP_ERROR_NO_MEMORY;
}

// With an index, the key is meant for updating that existing fabric; without one, it is for a new
// fabric under the next available index. The choice is recorded in mPendingKeyForUpdate, and the
// add and update calls each accept only the matching kind.
CHIP_ERROR FabricTable::AllocatePendingOperationalKey(Optional<FabricIndex> fabricIndex, MutableByteSpan& outCsr) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricIndex index;
    if(fabricIndex.HasValue()) {
        VerifyOrReturnError(FindSlot(fabricIndex.Value()) != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
        index = fabricIndex.Value();
    } else {
        VerifyOrReturnError(mPendingNewIndex == kUndefinedFabricIndex, CHIP_ERROR_INCORRECT_STATE);
        ReturnErrorOnFailure(NextAvailableFabricIndex(index));
    }
    ReturnErrorOnFailure(mOperationalKeystore->NewOpKeypairForFabric(index, outCsr));
    mHasPendingKey = true;
    mPendingKeyForUpdate = fabricIndex.HasValue();
    return CHIP_NO_ERROR;
}

// The output value is only meaningful when the method returns true.
bool FabricTable::HasPendingOperationalKey(bool& outIsPendingKeyForUpdateNoc) const {
    outIsPendingKeyForUpdateNoc = mPendingKeyForUpdate;
    return mHasPendingKey;
}

// First certificate step for a new fabric. The root is handed to the certificate store as pending,
// and AddNewPendingFabricWithOperationalKeystore later reads it back from there.
CHIP_ERROR FabricTable::AddNewPendingTrustedRootCert(const ByteSpan& rcac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // Only one add or update can be in progress, so a root is refused while another root, a new
    // fabric or an update is pending.
    VerifyOrReturnError(!mHasPendingRoot && mPendingNewIndex == kUndefinedFabricIndex &&
                            mPendingUpdateIndex == kUndefinedFabricIndex,
                        CHIP_ERROR_INCORRECT_STATE);
    ReturnErrorOnFailure(Credentials::ValidateChipRCAC(rcac));
    FabricIndex index;
    ReturnErrorOnFailure(NextAvailableFabricIndex(index));
    ReturnErrorOnFailure(mOpCertStore->AddNewTrustedRootCertForFabric(index, rcac));
    mHasPendingRoot = true;
    return CHIP_NO_ERROR;
}

// Needs a pending root and a pending key that was allocated without a fabric index. The new fabric
// becomes visible in a slot at once, but its metadata and index entry are not stored until
// CommitPendingFabricData.
CHIP_ERROR FabricTable::AddNewPendingFabricWithOperationalKeystore(const ByteSpan& noc, const ByteSpan& icac,
                                                                   uint16_t vendorId, FabricIndex* outNewFabricIndex) {
    VerifyOrReturnError(mStorage != nullptr && outNewFabricIndex != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mHasPendingRoot && mPendingNewIndex == kUndefinedFabricIndex, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mHasPendingKey && !mPendingKeyForUpdate, CHIP_ERROR_INCORRECT_STATE);
    // The index comes from the certificate store, so the new certificates join the root already
    // pending under it.
    FabricIndex index = mOpCertStore->GetPendingFabricIndex();
    uint8_t rcac[Credentials::kMaxCHIPCertLength];
    MutableByteSpan rcacSpan(rcac);
    ReturnErrorOnFailure(mOpCertStore->GetCertificate(index, OperationalCertificateStore::CertChainElement::kRcac, rcacSpan));
    Crypto::P256PublicKey nocKey;
    ReturnErrorOnFailure(Credentials::ValidateNOCChain(noc, icac, rcacSpan, nullptr, nullptr, &nocKey));
    FabricInfo info;
    ReturnErrorOnFailure(FillFromChain(info, noc, rcacSpan));
    // The duplicate check comes before the keystore and certificate store are changed, so a fabric
    // that already exists is turned down with both untouched by this call.
    VerifyOrReturnError(FindFabric(info.mRootPublicKey, info.mFabricId) == nullptr, CHIP_ERROR_FABRIC_EXISTS);
    // The public key taken from the validated node certificate tells the keystore which key the
    // pending keypair has to match.
    ReturnErrorOnFailure(mOperationalKeystore->ActivateOpKeypairForFabric(index, nocKey));
    ReturnErrorOnFailure(mOpCertStore->AddNewOpCertsForFabric(index, noc, icac));
    FabricInfo* slot = FreeSlot();
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NO_MEMORY);
    info.mFabricIndex = index;
    info.mVendorId = static_cast<VendorId>(vendorId);
    *slot = info;
    mPendingNewIndex = index;
    *outNewFabricIndex = index;
    return CHIP_NO_ERROR;
}

// Replaces the node and intermediate certificates of a committed fabric under its existing root.
// It needs a key allocated for update and is refused while a new root is pending.
CHIP_ERROR FabricTable::UpdatePendingFabricWithOperationalKeystore(FabricIndex fabricIndex, const ByteSpan& noc,
                                                                   const ByteSpan& icac) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* existing = FindSlot(fabricIndex);
    VerifyOrReturnError(existing != nullptr && fabricIndex != mPendingNewIndex, CHIP_ERROR_INVALID_FABRIC_INDEX);
    VerifyOrReturnError(!mHasPendingRoot && mPendingUpdateIndex == kUndefinedFabricIndex, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(mHasPendingKey && mPendingKeyForUpdate, CHIP_ERROR_INCORRECT_STATE);
    uint8_t rcac[Credentials::kMaxCHIPCertLength];
    MutableByteSpan rcacSpan(rcac);
    ReturnErrorOnFailure(FetchRootCert(fabricIndex, rcacSpan));
    Crypto::P256PublicKey nocKey;
    ReturnErrorOnFailure(Credentials::ValidateNOCChain(noc, icac, rcacSpan, nullptr, nullptr, &nocKey));
    // Starting from a copy keeps the index, vendor ID and label, which FillFromChain does not set.
    FabricInfo info = *existing;
    ReturnErrorOnFailure(FillFromChain(info, noc, rcacSpan));
    // An update stays on its fabric.
    VerifyOrReturnError(info.mFabricId == existing->mFabricId, CHIP_ERROR_WRONG_CERT_DN);
    ReturnErrorOnFailure(mOperationalKeystore->ActivateOpKeypairForFabric(fabricIndex, nocKey));
    ReturnErrorOnFailure(mOpCertStore->UpdateOpCertsForFabric(fabricIndex, noc, icac));
    // The new state is staged beside the slot instead of in it, so a revert only has to clear
    // mPendingUpdateIndex for the old entry to be in effect again.
    mPendingUpdate = info;
    mPendingUpdateIndex = fabricIndex;
    return CHIP_NO_ERROR;
}

bool FabricTable::IsPendingFabricDataPresent() const {
    return mHasPendingRoot || mHasPendingKey || mPendingNewIndex != kUndefinedFabricIndex ||
           mPendingUpdateIndex != kUndefinedFabricIndex;
}

// Makes the pending add or update permanent: certificates first, then the keypair, then metadata
// for a new fabric. An error in these steps reverts the pending state and no delegate is called.
CHIP_ERROR FabricTable::CommitPendingFabricData() {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // At most one of the two indices is set, because an add requires a pending root and an update
    // requires that there is none.
    FabricIndex index = mPendingNewIndex != kUndefinedFabricIndex ? mPendingNewIndex : mPendingUpdateIndex;
    VerifyOrReturnError(index != kUndefinedFabricIndex, CHIP_ERROR_INCORRECT_STATE);
    bool isNew = index == mPendingNewIndex;
    CHIP_ERROR err = mOpCertStore->CommitOpCertsForFabric(index);
    if(err.IsSuccess()) {
        err = mOperationalKeystore->CommitOpKeypairForFabric(index);
    }
    // An update keeps its vendor ID and label, so only a new fabric needs its metadata written
    // here.
    if(err.IsSuccess() && isNew) {
        err = StoreMetadata(*FindSlot(index));
    }
    if(!err.IsSuccess()) {
        ChipLogError(FabricProvisioning, "Failed to commit fabric 0x%x: %lx", index, static_cast<unsigned long>(err.AsInteger()));
        RevertPendingFabricData();
        return err;
    }
    if(isNew) {
        // This must be cleared before StoreIndexInfo, which skips the pending index and would
        // otherwise leave the new fabric out of the stored list.
        mPendingNewIndex = kUndefinedFabricIndex;
        // Counting on from the committed index delays reuse of old ones: after committing 5 the
        // search starts at 6, even if 2 has been freed.
        mNextAvailableFabricIndex = index == kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(index + 1);
        err = StoreIndexInfo();
    } else {
        *FindSlot(index) = mPendingUpdate;
        mPendingUpdateIndex = kUndefinedFabricIndex;
    }
    // The pending state is cleared before the delegates run, so a callback that queries the table
    // sees the commit as finished.
    mHasPendingRoot = false;
    mHasPendingKey = false;
    mPendingKeyForUpdate = false;
    for(Delegate* d = mDelegates; d != nullptr;) {
        // The next pointer is read before the callback because a delegate may remove itself, which
        // sets its mNext to null.
        Delegate* next = d->mNext;
        if(isNew) {
            d->OnFabricCommitted(*this, index);
        } else {
            d->OnFabricUpdated(*this, index);
        }
        d = next;
    }
    return err;
}

// Discards a new fabric's slot, the staged update, and whatever the two stores hold as pending. It
// can be called with nothing pending, and it tolerates stores that are not set.
void FabricTable::RevertPendingFabricData() {
    if(mPendingNewIndex != kUndefinedFabricIndex) {
        // The slot has to be found while mPendingNewIndex still holds the index, so this comes
        // before the reset below.
        FabricInfo* slot = FindSlot(mPendingNewIndex);
        if(slot != nullptr) {
            *slot = FabricInfo();
        }
    }
    mPendingNewIndex = kUndefinedFabricIndex;
    mPendingUpdateIndex = kUndefinedFabricIndex;
    mHasPendingRoot = false;
    mHasPendingKey = false;
    mPendingKeyForUpdate = false;
    if(mOpCertStore != nullptr) {
        mOpCertStore->RevertPendingOpCerts();
    }
    if(mOperationalKeystore != nullptr) {
        mOperationalKeystore->RevertPendingKeypair();
    }
}

// Undoes the node certificate step but keeps the root pending. Since mHasPendingRoot stays set,
// the new fabric can be attempted again without sending the root a second time.
void FabricTable::RevertPendingOpCertsExceptRoot() {
    if(mPendingNewIndex != kUndefinedFabricIndex) {
        FabricInfo* slot = FindSlot(mPendingNewIndex);
        if(slot != nullptr) {
            *slot = FabricInfo();
        }
        mPendingNewIndex = kUndefinedFabricIndex;
    }
    mPendingUpdateIndex = kUndefinedFabricIndex;
    if(mOpCertStore != nullptr) {
        mOpCertStore->RevertPendingOpCertsExceptRoot();
    }
}

void FabricTable::NotifyRemoved(FabricIndex fabricIndex) {
    for(Delegate* d = mDelegates; d != nullptr;) {
        Delegate* next = d->mNext;
        d->OnFabricRemoved(*this, fabricIndex);
        d = next;
    }
}

// Delegates are called twice: before anything is erased, while the fabric can still be looked up,
// and again after its data has been removed.
CHIP_ERROR FabricTable::Delete(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    FabricInfo* slot = FindSlot(fabricIndex);
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_NOT_FOUND);
    for(Delegate* d = mDelegates; d != nullptr;) {
        Delegate* next = d->mNext;
        d->FabricWillBeRemoved(*this, fabricIndex);
        d = next;
    }
    // Deleting a fabric that is part of the pending add or update cancels that operation first, so
    // that no later commit refers to an index that is gone.
    if(fabricIndex == mPendingNewIndex || fabricIndex == mPendingUpdateIndex) {
        RevertPendingFabricData();
    }
    // The lookup is repeated because the revert above empties the slot of a pending new fabric;
    // for a pending update the committed entry is still there to clear.
    slot = FindSlot(fabricIndex);
    if(slot != nullptr) {
        *slot = FabricInfo();
    }
    mOpCertStore->RemoveOpCertsForFabric(fabricIndex);
    mOperationalKeystore->RemoveOpKeypairForFabric(fabricIndex);
    mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FabricMetadata(fabricIndex).KeyName());
    // The slot is already empty here, so the rewritten list no longer contains this index.
    // Delegates are told of the removal even if this write fails, and the error is then returned.
    CHIP_ERROR err = StoreIndexInfo();
    NotifyRemoved(fabricIndex);
    return err;
}

void FabricTable::DeleteAllFabrics() {
    // Reverting first empties the slot of a pending new fabric, so the loop deals with committed
    // fabrics only.
    RevertPendingFabricData();
    for(FabricInfo& state : mStates) {
        if(state.IsInitialized()) {
            // Delete takes the index by value, so it stays valid after the slot it came from has
            // been cleared.
            Delete(state.mFabricIndex);
        }
    }
}

CHIP_ERROR FabricTable::SetFabricLabel(FabricIndex fabricIndex, const CharSpan& label) {
    VerifyOrReturnError(label.size() <= FabricInfo::kFabricLabelMaxLengthInBytes, CHIP_ERROR_INVALID_ARGUMENT);
    FabricInfo* slot = FindSlot(fabricIndex);
    VerifyOrReturnError(slot != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    // Zeroing the whole array first keeps the tail of a longer old label from showing after a
    // shorter one. An empty label simply clears it.
    memset(slot->mFabricLabel, 0, sizeof(slot->mFabricLabel));
    if(!label.empty()) {
        memcpy(slot->mFabricLabel, label.data(), label.size());
    }
    // A pending new fabric keeps its label in memory only; the commit writes it with the rest of
    // the metadata, and a revert leaves nothing in storage to clean up.
    if(fabricIndex == mPendingNewIndex) {
        return CHIP_NO_ERROR;
    }
    return StoreMetadata(*slot);
}

CHIP_ERROR FabricTable::FetchRootCert(FabricIndex fabricIndex, MutableByteSpan& outCert) const {
    VerifyOrReturnError(mOpCertStore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mOpCertStore->GetCertificate(fabricIndex, OperationalCertificateStore::CertChainElement::kRcac, outCert);
}

CHIP_ERROR FabricTable::FetchICACert(FabricIndex fabricIndex, MutableByteSpan& outCert) const {
    VerifyOrReturnError(mOpCertStore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    CHIP_ERROR err = mOpCertStore->GetCertificate(fabricIndex, OperationalCertificateStore::CertChainElement::kIcac, outCert);
    // The intermediate certificate is optional, so its absence for a known fabric is reported as
    // success with an empty span. Callers should test the size, not just the error code.
    if(err == CHIP_ERROR_NOT_FOUND && FindFabricWithIndex(fabricIndex) != nullptr) {
        // A chain without an intermediate.
        outCert.reduce_size(0);
        return CHIP_NO_ERROR;
    }
    return err;
}

CHIP_ERROR FabricTable::FetchNOCCert(FabricIndex fabricIndex, MutableByteSpan& outCert) const {
    VerifyOrReturnError(mOpCertStore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mOpCertStore->GetCertificate(fabricIndex, OperationalCertificateStore::CertChainElement::kNoc, outCert);
}

// Uses the key already held in memory, so no certificate is read or parsed.
CHIP_ERROR FabricTable::FetchRootPubkey(FabricIndex fabricIndex, Crypto::P256PublicKey& outPublicKey) const {
    const FabricInfo* info = FindFabricWithIndex(fabricIndex);
    VerifyOrReturnError(info != nullptr, CHIP_ERROR_INVALID_FABRIC_INDEX);
    outPublicKey = info->GetRootPubkey();
    return CHIP_NO_ERROR;
}

// The private key stays inside the keystore; the table only passes on the fabric index and the
// message, and the signature comes back through outSignature.
CHIP_ERROR FabricTable::SignWithOpKeypair(FabricIndex fabricIndex, ByteSpan message,
                                          Crypto::P256ECDSASignature& outSignature) const {
    VerifyOrReturnError(mOperationalKeystore != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mOperationalKeystore->SignWithOpKeypair(fabricIndex, message, outSignature);
}

}  // namespace chip
