// The node's operational certificates per fabric (root, optional intermediate, NOC): new ones
// pending during commissioning, committed with the fabric.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class OperationalCertificateStore {
public:
    enum class CertChainElement : uint8_t { kRcac = 0, kIcac = 1, kNoc = 2 };
    virtual ~OperationalCertificateStore() = default;
};

// Pending certificates in RAM, committed ones in persistent storage.
class PersistentStorageOpCertStore : public OperationalCertificateStore {
public:
    ~PersistentStorageOpCertStore() override;
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Finish();

    bool HasPendingRootCert() const { return mPendingRcac != nullptr; }
    bool HasPendingNocChain() const { return mPendingNoc != nullptr; }
    FabricIndex GetPendingFabricIndex() const { return mPendingFabricIndex; }
    bool HasCertificateForFabric(FabricIndex fabricIndex, CertChainElement element) const;

    CHIP_ERROR AddNewTrustedRootCertForFabric(FabricIndex fabricIndex, const ByteSpan& rcac);
    CHIP_ERROR AddNewOpCertsForFabric(FabricIndex fabricIndex, const ByteSpan& noc, const ByteSpan& icac);
    CHIP_ERROR UpdateOpCertsForFabric(FabricIndex fabricIndex, const ByteSpan& noc, const ByteSpan& icac);
    CHIP_ERROR CommitOpCertsForFabric(FabricIndex fabricIndex);
    void RevertPendingOpCerts();
    void RevertPendingOpCertsExceptRoot();
    CHIP_ERROR RemoveOpCertsForFabric(FabricIndex fabricIndex);
    // The pending one while there is one for the fabric, else the stored one.
    CHIP_ERROR GetCertificate(FabricIndex fabricIndex, CertChainElement element, MutableByteSpan& outCertificate) const;

private:
    struct PendingCert;
    CHIP_ERROR SetPending(uint8_t*& slot, size_t& length, const ByteSpan& cert);
    void FreePending(uint8_t*& slot, size_t& length);

    PersistentStorageDelegate* mStorage = nullptr;
    FabricIndex mPendingFabricIndex = kUndefinedFabricIndex;
    uint8_t* mPendingRcac = nullptr;
    size_t mPendingRcacLength = 0;
    uint8_t* mPendingIcac = nullptr;
    size_t mPendingIcacLength = 0;
    uint8_t* mPendingNoc = nullptr;
    size_t mPendingNocLength = 0;
    bool mPendingIsUpdate = false;
};

}  // namespace Credentials
}  // namespace chip
