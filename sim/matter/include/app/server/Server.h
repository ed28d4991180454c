// The Matter server of this node: persistent storage, the fabric table with its keystores,
// access control, group data, the secure sessions, the fail-safe, the commissioning window and
// the data model with its cluster servers. The application starts it once with its
// parameters.
#pragma once

#include <stdint.h>

#include "access/AccessControl.h"
#include "app/FailSafeContext.h"
#include "app/server/CommissioningWindowManager.h"
#include "app/server/NetworkServer.h"
#include "credentials/FabricTable.h"
#include "credentials/GroupDataProvider.h"
#include "credentials/OperationalCertificateStore.h"
#include "crypto/OperationalKeystore.h"
#include "crypto/SessionKeystore.h"
#include "lib/support/KvsPersistentStorageDelegate.h"
#include "transport/SessionManager.h"

namespace chip {

// Kept for CASE session resumption: per peer the resumption id and shared secret of its last
// session.
class SimpleSessionResumptionStorage {
public:
    static constexpr size_t kResumptionIdSize = 16;
    static constexpr size_t kSharedSecretSize = 32;

    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    CHIP_ERROR Save(FabricIndex fabric, NodeId peer, ByteSpan resumptionId, ByteSpan sharedSecret);
    CHIP_ERROR FindByPeer(FabricIndex fabric, NodeId peer, MutableByteSpan& resumptionId, MutableByteSpan& sharedSecret) const;
    CHIP_ERROR Delete(FabricIndex fabric, NodeId peer);

private:
    PersistentStorageDelegate* mStorage = nullptr;
};

// Kept to resume subscriptions after a restart: per subscription its peer, id and intervals.
class SimpleSubscriptionResumptionStorage {
public:
    static constexpr size_t kMaxSubscriptions = 3;

    struct SubscriptionInfo {
        NodeId nodeId = kUndefinedNodeId;
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        uint32_t subscriptionId = 0;
        uint16_t minInterval = 0;
        uint16_t maxInterval = 0;
    };

    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    CHIP_ERROR Save(const SubscriptionInfo& info);
    size_t Count() const;
    CHIP_ERROR Get(size_t index, SubscriptionInfo& info) const;
    CHIP_ERROR Delete(NodeId nodeId, FabricIndex fabricIndex, uint32_t subscriptionId);
    CHIP_ERROR DeleteAll(FabricIndex fabricIndex);

private:
    CHIP_ERROR Load(SubscriptionInfo* infos, size_t& count) const;
    CHIP_ERROR Store(const SubscriptionInfo* infos, size_t count);
    PersistentStorageDelegate* mStorage = nullptr;
};

struct ServerInitParams {
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
    Crypto::OperationalKeystore* operationalKeystore = nullptr;
    Credentials::PersistentStorageOpCertStore* opCertStore = nullptr;
    Credentials::GroupDataProvider* groupDataProvider = nullptr;
    Crypto::SessionKeystore* sessionKeystore = nullptr;
    SimpleSessionResumptionStorage* sessionResumptionStorage = nullptr;
    SimpleSubscriptionResumptionStorage* subscriptionResumptionStorage = nullptr;
    Access::AccessControl* accessControl = nullptr;
    uint16_t operationalServicePort = 5540;
    uint16_t userDirectedCommissioningPort = 5550;
};

// The common set of server resources over the device layer's key-value store.
class CommonCaseDeviceServerInitParams : public ServerInitParams {
public:
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit();

private:
    KvsPersistentStorageDelegate mKvsPersistentStorageDelegate;
    Crypto::PersistentStorageOperationalKeystore mPersistentStorageOperationalKeystore;
    Credentials::PersistentStorageOpCertStore mPersistentStorageOpCertStore;
    Credentials::GroupDataProvider mGroupDataProvider;
    Crypto::RawKeySessionKeystore mSessionKeystore;
    SimpleSessionResumptionStorage mSessionResumptionStorage;
    SimpleSubscriptionResumptionStorage mSubscriptionResumptionStorage;
    bool mInitialized = false;
};

class Server {
public:
    static Server& GetInstance();

    CHIP_ERROR Init(const ServerInitParams& initParams);
    void Shutdown();

    FabricTable& GetFabricTable() { return mFabrics; }
    CommissioningWindowManager& GetCommissioningWindowManager() { return mCommissioningWindowManager; }
    PersistentStorageDelegate& GetPersistentStorage() { return *mDeviceStorage; }
    app::FailSafeContext& GetFailSafeContext() { return mFailSafeContext; }
    SessionManager& GetSecureSessionManager() { return mSessions; }
    Credentials::GroupDataProvider* GetGroupDataProvider() { return mGroupsProvider; }
    Access::AccessControl& GetAccessControl() { return *mAccessControl; }
    SimpleSessionResumptionStorage* GetSessionResumptionStorage() { return mSessionResumptionStorage; }
    Crypto::SessionKeystore* GetSessionKeystore() { return mSessionKeystore; }
    uint16_t GetSecuredPort() const { return mOperationalServicePort; }
    // The node on the network (up once the interface has its IPv6 address).
    NetworkServer& GetNetworkServer() { return mNetwork; }
    bool IsInitialized() const { return mInitialized; }

    // Commissioning complete, as the General Commissioning cluster's command reports it over a
    // CASE session of the new fabric: the pending fabric is committed, the fail-safe disarmed,
    // the commissioning session ended, the window closed.
    CHIP_ERROR CommissioningComplete(NodeId peerNodeId, FabricIndex fabricIndex);
    // Removes every fabric, then erases the stored Matter data (on the stack's thread).
    void ScheduleFactoryReset();

private:
    class ServerFabricDelegate : public FabricTable::Delegate {
    public:
        void OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) override;
    };

    static void OnPlatformEventWrapper(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg);
    void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event);
    void FailSafeCleanup(FabricIndex fabricIndex, bool addNocInvoked);
    void CleanUpInterruptedCommissioning();

    bool mInitialized = false;
    PersistentStorageDelegate* mDeviceStorage = nullptr;
    Credentials::GroupDataProvider* mGroupsProvider = nullptr;
    Access::AccessControl* mAccessControl = nullptr;
    SimpleSessionResumptionStorage* mSessionResumptionStorage = nullptr;
    SimpleSubscriptionResumptionStorage* mSubscriptionResumptionStorage = nullptr;
    Crypto::SessionKeystore* mSessionKeystore = nullptr;
    uint16_t mOperationalServicePort = 0;
    FabricTable mFabrics;
    ServerFabricDelegate mFabricDelegate;
    SessionManager mSessions;
    app::FailSafeContext mFailSafeContext;
    CommissioningWindowManager mCommissioningWindowManager;
    NetworkServer mNetwork;
};

// Registers the stack's own cluster servers (external attributes and command handlers) with the
// interaction model; called once by Server::Init before the endpoints are configured.
void InitDataModelClusterServers();

}  // namespace chip
