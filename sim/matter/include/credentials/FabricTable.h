// The fabrics this node belongs to: per fabric its root key, fabric id, node id, compressed
// fabric id, vendor id and label, with its certificates in the operational certificate store and
// its key in the operational keystore. A fabric comes in pending (a trusted root, then a NOC
// chain for the pending key) and becomes part of the table when it is committed; reverting drops
// what is pending. Delegates hear of commits, updates and removals.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "credentials/OperationalCertificateStore.h"
#include "crypto/CHIPCryptoPAL.h"
#include "crypto/OperationalKeystore.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/core/Optional.h"

namespace chip {

class FabricInfo {
public:
    static constexpr size_t kFabricLabelMaxLengthInBytes = 32;

    FabricIndex GetFabricIndex() const { return mFabricIndex; }
    NodeId GetNodeId() const { return mNodeId; }
    FabricId GetFabricId() const { return mFabricId; }
    CompressedFabricId GetCompressedFabricId() const { return mCompressedFabricId; }
    CHIP_ERROR GetCompressedFabricIdBytes(MutableByteSpan& bytes) const;
    const Crypto::P256PublicKey& GetRootPubkey() const { return mRootPublicKey; }
    VendorId GetVendorId() const { return mVendorId; }
    CharSpan GetFabricLabel() const { return CharSpan(mFabricLabel, strnlen(mFabricLabel, sizeof(mFabricLabel))); }
    bool IsInitialized() const { return IsValidFabricIndex(mFabricIndex); }

private:
    friend class FabricTable;
    FabricIndex mFabricIndex = kUndefinedFabricIndex;
    NodeId mNodeId = kUndefinedNodeId;
    FabricId mFabricId = kUndefinedFabricId;
    CompressedFabricId mCompressedFabricId = 0;
    Crypto::P256PublicKey mRootPublicKey;
    VendorId mVendorId = VendorId::NotSpecified;
    char mFabricLabel[kFabricLabelMaxLengthInBytes + 1] = {};
};

class FabricTable {
public:
    static constexpr uint8_t kMaxFabrics = 5;

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void FabricWillBeRemoved(const FabricTable& table, FabricIndex fabricIndex) {
            (void)table;
            (void)fabricIndex;
        }
        virtual void OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) {
            (void)table;
            (void)fabricIndex;
        }
        virtual void OnFabricCommitted(const FabricTable& table, FabricIndex fabricIndex) {
            (void)table;
            (void)fabricIndex;
        }
        virtual void OnFabricUpdated(const FabricTable& table, FabricIndex fabricIndex) {
            (void)table;
            (void)fabricIndex;
        }

    private:
        friend class FabricTable;
        Delegate* mNext = nullptr;
    };

    struct InitParams {
        PersistentStorageDelegate* storage = nullptr;
        Crypto::OperationalKeystore* operationalKeystore = nullptr;
        Credentials::PersistentStorageOpCertStore* opCertStore = nullptr;
    };

    CHIP_ERROR Init(const InitParams& params);
    void Shutdown();

    CHIP_ERROR AddFabricDelegate(Delegate* delegate);
    void RemoveFabricDelegate(Delegate* delegate);

    // Committed fabrics and a pending new one.
    uint8_t FabricCount() const;
    const FabricInfo* FindFabricWithIndex(FabricIndex fabricIndex) const;
    const FabricInfo* FindFabric(const Crypto::P256PublicKey& rootPubKey, FabricId fabricId) const;
    const FabricInfo* begin() const { return mStates; }
    const FabricInfo* end() const { return mStates + kMaxFabrics; }

    // CSRRequest: a new pending operational key (for an update: of the existing fabric).
    CHIP_ERROR AllocatePendingOperationalKey(Optional<FabricIndex> fabricIndex, MutableByteSpan& outCsr);
    bool HasPendingOperationalKey(bool& outIsPendingKeyForUpdateNoc) const;
    // AddTrustedRootCertificate: a valid root, pending until the fabric is committed.
    CHIP_ERROR AddNewPendingTrustedRootCert(const ByteSpan& rcac);
    // AddNOC: the chain to the pending root for the pending key; the new fabric gets the next
    // free index. CHIP_ERROR_FABRIC_EXISTS for a root and fabric id that the table has already.
    CHIP_ERROR AddNewPendingFabricWithOperationalKeystore(const ByteSpan& noc, const ByteSpan& icac, uint16_t vendorId,
                                                          FabricIndex* outNewFabricIndex);
    // UpdateNOC: a new chain (same root) for an existing fabric.
    CHIP_ERROR UpdatePendingFabricWithOperationalKeystore(FabricIndex fabricIndex, const ByteSpan& noc,
                                                          const ByteSpan& icac);
    CHIP_ERROR CommitPendingFabricData();
    void RevertPendingFabricData();
    void RevertPendingOpCertsExceptRoot();
    bool HasPendingFabricUpdate() const { return mPendingUpdateIndex != kUndefinedFabricIndex; }
    FabricIndex GetPendingNewFabricIndex() const { return mPendingNewIndex; }
    bool IsPendingFabricDataPresent() const;

    // Removes a committed fabric with all of its data (the delegates are told before and after).
    CHIP_ERROR Delete(FabricIndex fabricIndex);
    void DeleteAllFabrics();
    CHIP_ERROR SetFabricLabel(FabricIndex fabricIndex, const CharSpan& label);

    CHIP_ERROR FetchRootCert(FabricIndex fabricIndex, MutableByteSpan& outCert) const;
    CHIP_ERROR FetchICACert(FabricIndex fabricIndex, MutableByteSpan& outCert) const;
    CHIP_ERROR FetchNOCCert(FabricIndex fabricIndex, MutableByteSpan& outCert) const;
    CHIP_ERROR FetchRootPubkey(FabricIndex fabricIndex, Crypto::P256PublicKey& outPublicKey) const;
    CHIP_ERROR SignWithOpKeypair(FabricIndex fabricIndex, ByteSpan message, Crypto::P256ECDSASignature& outSignature) const;

private:
    FabricInfo* FindSlot(FabricIndex fabricIndex);
    FabricInfo* FreeSlot();
    CHIP_ERROR NextAvailableFabricIndex(FabricIndex& index) const;
    CHIP_ERROR LoadFromStorage(FabricInfo& info, FabricIndex fabricIndex);
    CHIP_ERROR StoreIndexInfo() const;
    CHIP_ERROR StoreMetadata(const FabricInfo& info) const;
    CHIP_ERROR ReadIndexInfo();
    CHIP_ERROR FillFromChain(FabricInfo& info, const ByteSpan& noc, const ByteSpan& rcac) const;
    void NotifyRemoved(FabricIndex fabricIndex);

    PersistentStorageDelegate* mStorage = nullptr;
    Crypto::OperationalKeystore* mOperationalKeystore = nullptr;
    Credentials::PersistentStorageOpCertStore* mOpCertStore = nullptr;
    Delegate* mDelegates = nullptr;
    FabricInfo mStates[kMaxFabrics];
    FabricIndex mNextAvailableFabricIndex = kMinValidFabricIndex;
    FabricIndex mPendingNewIndex = kUndefinedFabricIndex;
    FabricIndex mPendingUpdateIndex = kUndefinedFabricIndex;
    FabricInfo mPendingUpdate;
    // A root was added for the fabric index the next AddNOC takes.
    bool mHasPendingRoot = false;
    bool mPendingKeyForUpdate = false;
    bool mHasPendingKey = false;
};

}  // namespace chip
