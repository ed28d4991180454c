// The node's operational keys, one P-256 key pair per fabric: a new pending key for a CSR,
// activated when its NOC arrives, committed with the fabric, removed with it.
#pragma once

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"

namespace chip {
namespace Crypto {

class OperationalKeystore {
public:
    virtual ~OperationalKeystore() = default;
    virtual bool HasPendingOpKeypair() const = 0;
    virtual bool HasOpKeypairForFabric(FabricIndex fabricIndex) const = 0;
    // A new pending key pair for the fabric (replacing an earlier pending one) and its CSR.
    virtual CHIP_ERROR NewOpKeypairForFabric(FabricIndex fabricIndex, MutableByteSpan& outCertificateSigningRequest) = 0;
    // The pending key must be the fabric's and match the NOC's public key.
    virtual CHIP_ERROR ActivateOpKeypairForFabric(FabricIndex fabricIndex, const P256PublicKey& nocPublicKey) = 0;
    virtual CHIP_ERROR CommitOpKeypairForFabric(FabricIndex fabricIndex) = 0;
    virtual CHIP_ERROR RemoveOpKeypairForFabric(FabricIndex fabricIndex) = 0;
    virtual void RevertPendingKeypair() = 0;
    // Signs with the fabric's key (the active pending one while it is being commissioned).
    virtual CHIP_ERROR SignWithOpKeypair(FabricIndex fabricIndex, const ByteSpan& message,
                                         P256ECDSASignature& outSignature) const = 0;
};

// Key pairs kept in persistent storage under the fabric's key.
class PersistentStorageOperationalKeystore : public OperationalKeystore {
public:
    ~PersistentStorageOperationalKeystore() override;
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Finish();

    bool HasPendingOpKeypair() const override { return mPendingKeypair != nullptr; }
    bool HasOpKeypairForFabric(FabricIndex fabricIndex) const override;
    CHIP_ERROR NewOpKeypairForFabric(FabricIndex fabricIndex, MutableByteSpan& outCertificateSigningRequest) override;
    CHIP_ERROR ActivateOpKeypairForFabric(FabricIndex fabricIndex, const P256PublicKey& nocPublicKey) override;
    CHIP_ERROR CommitOpKeypairForFabric(FabricIndex fabricIndex) override;
    CHIP_ERROR RemoveOpKeypairForFabric(FabricIndex fabricIndex) override;
    void RevertPendingKeypair() override;
    CHIP_ERROR SignWithOpKeypair(FabricIndex fabricIndex, const ByteSpan& message,
                                 P256ECDSASignature& outSignature) const override;

private:
    CHIP_ERROR LoadKeypair(FabricIndex fabricIndex, P256Keypair& keypair) const;

    PersistentStorageDelegate* mStorage = nullptr;
    P256Keypair* mPendingKeypair = nullptr;
    FabricIndex mPendingFabricIndex = kUndefinedFabricIndex;
    bool mIsPendingKeypairActive = false;
};

}  // namespace Crypto
}  // namespace chip
