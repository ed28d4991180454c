// The Matter server.
#include "app/server/Server.h"

#include <string.h>

#include "app/util/attribute-storage.h"
#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"

namespace chip {

// The static pointer starts out null, so the first call allocates the server. Nothing deletes it
// here, so references to it stay valid across Shutdown and a later Init.
Server& Server::GetInstance() {
    static Server* instance;
    if(instance == nullptr) {
        instance = new Server();
    }
    return *instance;
}

// Fills the pointers that Server::Init checks and copies. The key-value delegate has to come
// first, because the stores after it are initialized with a pointer to it. Each pointer is set
// only once its object has been initialized, where it has an Init.
CHIP_ERROR CommonCaseDeviceServerInitParams::InitializeStaticResourcesBeforeServerInit() {
    if(mInitialized) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(mKvsPersistentStorageDelegate.Init(&DeviceLayer::PersistedStorage::KeyValueStoreMgr()));
    persistentStorageDelegate = &mKvsPersistentStorageDelegate;
    ReturnErrorOnFailure(mPersistentStorageOperationalKeystore.Init(persistentStorageDelegate));
    operationalKeystore = &mPersistentStorageOperationalKeystore;
    ReturnErrorOnFailure(mPersistentStorageOpCertStore.Init(persistentStorageDelegate));
    opCertStore = &mPersistentStorageOpCertStore;
    sessionKeystore = &mSessionKeystore;
    ReturnErrorOnFailure(mGroupDataProvider.Init(persistentStorageDelegate));
    groupDataProvider = &mGroupDataProvider;
    ReturnErrorOnFailure(mSessionResumptionStorage.Init(persistentStorageDelegate));
    sessionResumptionStorage = &mSessionResumptionStorage;
    accessControl = &Access::GetAccessControl();
    ChipLogProgress(AppServer, "Initializing subscription resumption storage...");
    ReturnErrorOnFailure(mSubscriptionResumptionStorage.Init(persistentStorageDelegate));
    subscriptionResumptionStorage = &mSubscriptionResumptionStorage;
    // Set only after every step has succeeded: a failed call can be repeated and starts again from
    // the top, while a call after success does nothing.
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// Builds the server on storage objects that the caller supplies and that must outlive it, since
// only their pointers are kept. The order matters: access control and fabrics first, then the
// rollback of an interrupted commissioning, then the commissioning window, platform events and
// finally the data model. The network isn't started here; NetworkServer does that when an IPv6
// address event arrives.
CHIP_ERROR Server::Init(const ServerInitParams& initParams) {
    VerifyOrReturnError(!mInitialized, CHIP_ERROR_INCORRECT_STATE);
    // The two resumption stores and the session keystore aren't part of this check.
    // OnFabricRemoved therefore tests the subscription store for null before it uses it.
    VerifyOrReturnError(initParams.persistentStorageDelegate != nullptr && initParams.operationalKeystore != nullptr &&
                            initParams.opCertStore != nullptr && initParams.groupDataProvider != nullptr &&
                            initParams.accessControl != nullptr,
                        CHIP_ERROR_INVALID_ARGUMENT);
    mDeviceStorage = initParams.persistentStorageDelegate;
    mGroupsProvider = initParams.groupDataProvider;
    mAccessControl = initParams.accessControl;
    mSessionResumptionStorage = initParams.sessionResumptionStorage;
    mSubscriptionResumptionStorage = initParams.subscriptionResumptionStorage;
    mSessionKeystore = initParams.sessionKeystore;
    mOperationalServicePort = initParams.operationalServicePort;
    Credentials::SetGroupDataProvider(mGroupsProvider);

    ReturnErrorOnFailure(mAccessControl->Init(mDeviceStorage));
    FabricTable::InitParams fabricParams;
    fabricParams.storage = mDeviceStorage;
    fabricParams.operationalKeystore = initParams.operationalKeystore;
    fabricParams.opCertStore = initParams.opCertStore;
    ReturnErrorOnFailure(mFabrics.Init(fabricParams));
    ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&mFabricDelegate));
    // The fail-safe context gets its storage before the clean-up below, which reads the commit
    // marker through it. The fabric table must be loaded by then too, because the clean-up looks
    // the marked fabric up in it.
    mFailSafeContext.SetStorage(mDeviceStorage);
    CleanUpInterruptedCommissioning();
    ReturnErrorOnFailure(mCommissioningWindowManager.Init(this));
    // This is the last step that can make Init fail, so a failed Init never leaves the handler
    // registered with the platform.
    ReturnErrorOnFailure(DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEventWrapper, reinterpret_cast<intptr_t>(this)));

    InitDataModelClusterServers();
    // Loads the attribute defaults and stored values, then runs the clusters' init functions.
    // These run while mInitialized is still false.
    emberAfEndpointConfigure(mDeviceStorage);

    mInitialized = true;
    ChipLogProgress(AppServer, "Server initialized: %u fabric(s)", mFabrics.FabricCount());
    DeviceLayer::ChipDeviceEvent event;
    // Zeroing the event first gives the fields that this event type doesn't use a defined value.
    memset(&event, 0, sizeof(event));
    event.Type = DeviceLayer::DeviceEventType::kServerReady;
    DeviceLayer::PlatformMgr().PostEvent(&event);
    return CHIP_NO_ERROR;
}

// Does nothing unless Init completed, so a second call is harmless. The clusters' shutdown
// functions run first, while sessions, fabrics and access control are still up.
void Server::Shutdown() {
    if(!mInitialized) {
        return;
    }
    emberAfEndpointShutdown();
    // The handler goes before the network stops. Otherwise an IPv6 address event arriving later
    // could reach NetworkServer::OnPlatformEvent and start the network again.
    DeviceLayer::PlatformMgr().RemoveEventHandler(OnPlatformEventWrapper, reinterpret_cast<intptr_t>(this));
    mNetwork.Stop();
    mCommissioningWindowManager.Shutdown();
    mSessions.ExpireAllSessions();
    mFabrics.Shutdown();
    mAccessControl->Finish();
    mInitialized = false;
}

// A commissioning that a power loss interrupted after AddNOC: what it stored for its fabric goes.
void Server::CleanUpInterruptedCommissioning() {
    FabricIndex fabricIndex;
    // The marker holds the index of the fabric that was being added. If that fabric is in the
    // table, its access entries and groups stay and only the marker goes; if it is missing,
    // FailSafeCleanup deletes what was stored under the index.
    if(mFailSafeContext.ReadCommitMarker(fabricIndex)) {
        ChipLogProgress(FailSafe, "Rolling back the interrupted commissioning of fabric 0x%x", fabricIndex);
        if(mFabrics.FindFabricWithIndex(fabricIndex) == nullptr) {
            FailSafeCleanup(fabricIndex, true);
        }
        mFailSafeContext.ClearCommitMarker();
    }
    // Runs on each Init, with or without a marker, so the device doesn't come up with the
    // fail-safe still recorded as armed.
    DeviceLayer::ConfigurationMgr().SetFailSafeArmed(false);
}

// Undoes an unfinished commissioning, either when the fail-safe timer expires or at startup after
// a power loss. The revert must come before the lookup, because the lookup then tells a new fabric
// from an old one. Say AddNOC made fabric 3: the revert drops it, the lookup returns null, and its
// access entries, groups and sessions are deleted. A fabric that is still in the table after the
// revert keeps all of them.
void Server::FailSafeCleanup(FabricIndex fabricIndex, bool addNocInvoked) {
    mFabrics.RevertPendingFabricData();
    if(addNocInvoked && IsValidFabricIndex(fabricIndex) && mFabrics.FindFabricWithIndex(fabricIndex) == nullptr) {
        mAccessControl->DeleteAllEntriesForFabric(fabricIndex);
        mGroupsProvider->RemoveFabric(fabricIndex);
        mSessions.ExpireAllSessionsForFabric(fabricIndex);
    }
    // Cleared last: if power fails during the deletions, a marker that was set is still there, and
    // the next Init repeats the rollback.
    mFailSafeContext.ClearCommitMarker();
}

// The platform takes a plain function and an integer, so the Server pointer travels as the
// argument. Init and Shutdown must pass the same function and argument, or the handler isn't
// removed.
void Server::OnPlatformEventWrapper(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
    reinterpret_cast<Server*>(arg)->OnPlatformEvent(event);
}

// The rollback runs before the event is passed on, so the commissioning window manager and the
// network already find the fabric table reverted.
void Server::OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event) {
    if(event->Type == DeviceLayer::DeviceEventType::kFailSafeTimerExpired) {
        FailSafeCleanup(event->FailSafeTimerExpired.fabricIndex, event->FailSafeTimerExpired.addNocCommandHasBeenInvoked);
    }
    mCommissioningWindowManager.OnPlatformEvent(event);
    mNetwork.OnPlatformEvent(*this, event);
}

// Makes the new fabric permanent before the fail-safe is disarmed. If the commit fails, the method
// returns with the fail-safe still armed, so its expiry can still roll the fabric back. An error
// from PostEvent at the end is different: by then the commit has been made and stays.
CHIP_ERROR Server::CommissioningComplete(NodeId peerNodeId, FabricIndex fabricIndex) {
    if(mFabrics.IsPendingFabricDataPresent()) {
        ReturnErrorOnFailure(mFabrics.CommitPendingFabricData());
    }
    mFailSafeContext.DisarmFailSafe();
    // PASE sessions serve commissioning alone, so they end here; operational sessions stay open.
    mSessions.ExpireAllPASESessions();
    DeviceLayer::ChipDeviceEvent event;
    memset(&event, 0, sizeof(event));
    event.Type = DeviceLayer::DeviceEventType::kCommissioningComplete;
    // The 64-bit node ID is split into two 32-bit halves: 0x0000000500000007 gives nodeIdHigh 5
    // and nodeIdLow 7.
    event.CommissioningComplete.nodeIdHigh = static_cast<uint32_t>(peerNodeId >> 32);
    event.CommissioningComplete.nodeIdLow = static_cast<uint32_t>(peerNodeId);
    event.CommissioningComplete.fabricIndex = fabricIndex;
    return DeviceLayer::PlatformMgr().PostEvent(&event);
}

void Server::ScheduleFactoryReset() {
    // Deferred to the Matter event loop, so the caller's current work, such as sending a response,
    // can finish first. The lambda has to convert to a plain function pointer and can't capture
    // anything, which is why it fetches the server through GetInstance.
    DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t) {
        Server& server = GetInstance();
        // A server that isn't initialized has no fabrics or sessions to end, so only the
        // platform's own reset runs.
        if(server.mInitialized) {
            server.mFailSafeContext.DisarmFailSafe();
            server.mFabrics.DeleteAllFabrics();
            server.mCommissioningWindowManager.CloseCommissioningWindow();
            server.mSessions.ExpireAllSessions();
        }
        DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
    });
}

// Called by the fabric table, where Init registered the delegate. It removes what other components
// keep for the fabric, so that a later fabric given the same index doesn't inherit access rights,
// groups or subscriptions.
void Server::ServerFabricDelegate::OnFabricRemoved(const FabricTable& table, FabricIndex fabricIndex) {
    (void)table;
    Server& server = GetInstance();
    server.mAccessControl->DeleteAllEntriesForFabric(fabricIndex);
    server.mGroupsProvider->RemoveFabric(fabricIndex);
    // The fabric's sessions end once the work in hand is done: a RemoveFabric over one of them
    // still gets its response (the fabric's access entries are gone already).
    DeviceLayer::PlatformMgr().ScheduleWork(
        [](intptr_t index) { GetInstance().mSessions.ExpireAllSessionsForFabric(static_cast<FabricIndex>(index)); },
        static_cast<intptr_t>(fabricIndex));
    if(server.mSubscriptionResumptionStorage != nullptr) {
        server.mSubscriptionResumptionStorage->DeleteAll(fabricIndex);
    }
    // Only a window that the removed fabric opened is closed. One opened by another fabric, or
    // without an opener, stays open.
    const Optional<FabricIndex>& opener = server.mCommissioningWindowManager.GetOpenerFabricIndex();
    if(opener.HasValue() && opener.Value() == fabricIndex) {
        server.mCommissioningWindowManager.CloseCommissioningWindow();
    }
}

// --- Resumption storage -------------------------------------------------------------------------

CHIP_ERROR SimpleSessionResumptionStorage::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    return CHIP_NO_ERROR;
}

// Keeps one record for each pair of fabric and peer, so saving again for the same peer replaces
// the earlier one. The ID must have its exact size, while the secret may be shorter than its
// maximum.
CHIP_ERROR SimpleSessionResumptionStorage::Save(FabricIndex fabric, NodeId peer, ByteSpan resumptionId,
                                                ByteSpan sharedSecret) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(resumptionId.size() == kResumptionIdSize && sharedSecret.size() <= kSharedSecretSize,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // The 8 extra bytes are the TLV overhead: one each for the structure's start and end, and
    // three (control, tag, length) for each of the two byte strings, 1 + 3 + 3 + 1.
    uint8_t record[8 + kResumptionIdSize + kSharedSecretSize];
    TLV::TLVWriter writer;
    writer.Init(record, sizeof(record));
    TLV::TLVType outer;
    CHIP_ERROR err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    // Errors are carried in err instead of returned at once, so every path reaches the line that
    // wipes the secret from the stack.
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(0), resumptionId);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(1), sharedSecret);
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    if(err.IsSuccess()) {
        err = mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::FabricSession(fabric, peer).KeyName(), record,
                                        static_cast<uint16_t>(writer.GetLengthWritten()));
    }
    Crypto::ClearSecretData(record, sizeof(record));
    return err;
}

// Reads back what Save wrote, expecting the same tags in the same order. A peer without a record
// gives the storage's own error.
CHIP_ERROR SimpleSessionResumptionStorage::FindByPeer(FabricIndex fabric, NodeId peer, MutableByteSpan& resumptionId,
                                                      MutableByteSpan& sharedSecret) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t record[8 + kResumptionIdSize + kSharedSecretSize];
    uint16_t size = sizeof(record);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::FabricSession(fabric, peer).KeyName(), record, size));
    TLV::TLVReader reader;
    reader.Init(record, size);
    TLV::TLVType outer;
    ByteSpan id, secret;
    CHIP_ERROR err = reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag());
    if(err.IsSuccess()) err = reader.EnterContainer(outer);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(0));
    if(err.IsSuccess()) err = reader.Get(id);
    if(err.IsSuccess()) err = reader.Next(TLV::ContextTag(1));
    if(err.IsSuccess()) err = reader.Get(secret);
    // id and secret point into record, so they must be copied before it is wiped. The ID is copied
    // first: if only the secret's buffer is too small, resumptionId has already changed when the
    // error is returned.
    if(err.IsSuccess() && (!CopySpanToMutableSpan(id, resumptionId) || !CopySpanToMutableSpan(secret, sharedSecret))) {
        err = CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    Crypto::ClearSecretData(record, sizeof(record));
    return err;
}

CHIP_ERROR SimpleSessionResumptionStorage::Delete(FabricIndex fabric, NodeId peer) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mStorage->SyncDeleteKeyValue(DefaultStorageKeyAllocator::FabricSession(fabric, peer).KeyName());
}

CHIP_ERROR SimpleSubscriptionResumptionStorage::Init(PersistentStorageDelegate* storage) {
    VerifyOrReturnError(storage != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    mStorage = storage;
    return CHIP_NO_ERROR;
}

// Reads the whole list, which lives under a single key. infos must have room for kMaxSubscriptions
// entries and mStorage must be set; the public callers check the latter. On an error the contents
// of infos and count aren't usable.
CHIP_ERROR SimpleSubscriptionResumptionStorage::Load(SubscriptionInfo* infos, size_t& count) const {
    count = 0;
    uint8_t buffer[kMaxSubscriptions * 32 + 8];
    uint16_t size = sizeof(buffer);
    CHIP_ERROR err = mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::SubscriptionResumption(0).KeyName(), buffer, size);
    // Nothing stored yet is the normal first state and counts as an empty list.
    if(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
        return CHIP_NO_ERROR;
    }
    ReturnErrorOnFailure(err);
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType list, item;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    // The fields are read by position as well as tag, so this loop and the one in Store have to
    // change together.
    while((err = reader.Next()).IsSuccess() && count < kMaxSubscriptions) {
        SubscriptionInfo& info = infos[count++];
        ReturnErrorOnFailure(reader.EnterContainer(item));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(0)));
        ReturnErrorOnFailure(reader.Get(info.nodeId));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(1)));
        ReturnErrorOnFailure(reader.Get(info.fabricIndex));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(2)));
        ReturnErrorOnFailure(reader.Get(info.subscriptionId));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(3)));
        ReturnErrorOnFailure(reader.Get(info.minInterval));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(4)));
        ReturnErrorOnFailure(reader.Get(info.maxInterval));
        ReturnErrorOnFailure(reader.ExitContainer(item));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR SimpleSubscriptionResumptionStorage::Store(const SubscriptionInfo* infos, size_t count) {
    StorageKeyName key = DefaultStorageKeyAllocator::SubscriptionResumption(0);
    // An empty list is stored as no key at all, which Load reads as zero entries. Deleting a key
    // that isn't there counts as success, so clearing twice is fine.
    if(count == 0) {
        CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key.KeyName());
        return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
    }
    uint8_t buffer[kMaxSubscriptions * 32 + 8];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType list, item;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    for(size_t i = 0; i < count; i++) {
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), infos[i].nodeId));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), infos[i].fabricIndex));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(2), infos[i].subscriptionId));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(3), infos[i].minInterval));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(4), infos[i].maxInterval));
        ReturnErrorOnFailure(writer.EndContainer(item));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    return mStorage->SyncSetKeyValue(key.KeyName(), buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Node, fabric and subscription ID together identify an entry. Since the search comes before the
// capacity check, a full list can still update an entry it holds, and only a new one fails with
// CHIP_ERROR_NO_MEMORY.
CHIP_ERROR SimpleSubscriptionResumptionStorage::Save(const SubscriptionInfo& info) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    SubscriptionInfo infos[kMaxSubscriptions];
    size_t count;
    ReturnErrorOnFailure(Load(infos, count));
    for(size_t i = 0; i < count; i++) {
        if(infos[i].nodeId == info.nodeId && infos[i].fabricIndex == info.fabricIndex &&
           infos[i].subscriptionId == info.subscriptionId) {
            infos[i] = info;
            return Store(infos, count);
        }
    }
    VerifyOrReturnError(count < kMaxSubscriptions, CHIP_ERROR_NO_MEMORY);
    infos[count++] = info;
    return Store(infos, count);
}

// Missing storage or an unreadable list counts as zero, so a caller can't tell an error from an
// empty list.
size_t SimpleSubscriptionResumptionStorage::Count() const {
    SubscriptionInfo infos[kMaxSubscriptions];
    size_t count = 0;
    return mStorage != nullptr && Load(infos, count).IsSuccess() ? count : 0;
}

// Each call loads the list again, and an index is just a position in it. After entry 0 is deleted,
// the former entry 1 is found at index 0, so a loop that deletes must allow for the shift.
CHIP_ERROR SimpleSubscriptionResumptionStorage::Get(size_t index, SubscriptionInfo& info) const {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    SubscriptionInfo infos[kMaxSubscriptions];
    size_t count;
    ReturnErrorOnFailure(Load(infos, count));
    VerifyOrReturnError(index < count, CHIP_ERROR_NOT_FOUND);
    info = infos[index];
    return CHIP_NO_ERROR;
}

CHIP_ERROR SimpleSubscriptionResumptionStorage::Delete(NodeId nodeId, FabricIndex fabricIndex, uint32_t subscriptionId) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    SubscriptionInfo infos[kMaxSubscriptions];
    size_t count, kept = 0;
    ReturnErrorOnFailure(Load(infos, count));
    for(size_t i = 0; i < count; i++) {
        if(!(infos[i].nodeId == nodeId && infos[i].fabricIndex == fabricIndex && infos[i].subscriptionId == subscriptionId)) {
            // kept never runs ahead of i, so an entry is overwritten only after it has been looked
            // at. With three entries and the second deleted, entry 2 moves to position 1 and kept
            // ends at 2.
            infos[kept++] = infos[i];
        }
    }
    return Store(infos, kept);
}

// The same compaction as in Delete, matching on the fabric alone. Removing the last entries makes
// Store delete the key.
CHIP_ERROR SimpleSubscriptionResumptionStorage::DeleteAll(FabricIndex fabricIndex) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    SubscriptionInfo infos[kMaxSubscriptions];
    size_t count, kept = 0;
    ReturnErrorOnFailure(Load(infos, count));
    for(size_t i = 0; i < count; i++) {
        if(infos[i].fabricIndex != fabricIndex) {
            infos[kept++] = infos[i];
        }
    }
    return Store(infos, kept);
}

}  // namespace chip
