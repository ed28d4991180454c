// Access control entries and the privilege-granting check.
#include "access/AccessControl.h"

#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"

namespace chip {
namespace Access {

namespace {

// The instance that GetAccessControl hands out. Init fills it from storage, and Finish empties it
// without touching what is stored.
AccessControl sAccessControl;

// Whether `granted` includes `requested` (Administer > Manage > Operate > View; ProxyView
// includes View only).
bool Includes(Privilege granted, Privilege requested) {
    // Equality comes first, so the switch needs no case for View, and ProxyView granted for
    // ProxyView also ends here.
    if(granted == requested) {
        return true;
    }
    switch(granted) {
    case Privilege::kAdminister:
        return true;
    // Manage does not include ProxyView: apart from an exact match, only Administer grants that.
    case Privilege::kManage:
        return requested == Privilege::kOperate || requested == Privilege::kView;
    case Privilege::kOperate:
        return requested == Privilege::kView;
    case Privilege::kProxyView:
        return requested == Privilege::kView;
    default:
        return false;
    }
}

// CASE authenticated tag subjects: identifier equal, the subject's version at least the entry's.
bool SubjectMatches(NodeId entrySubject, const SubjectDescriptor& subject) {
    if(IsCASEAuthTagNodeId(entrySubject)) {
        CASEAuthTag entryTag = CASEAuthTagFromNodeId(entrySubject);
        for(CASEAuthTag tag : subject.cats) {
            // A zero tag is an empty slot. The upper 16 bits are the identifier and the lower 16
            // the version: an entry tag 0x00010002 accepts a subject tag 0x00010003 (same
            // identifier, 3 >= 2) but refuses 0x00010001 and 0x00020002.
            if(tag != 0 && (tag >> 16) == (entryTag >> 16) && (tag & 0xFFFF) >= (entryTag & 0xFFFF)) {
                return true;
            }
        }
        return false;
    }
    return entrySubject == subject.subject;
}

// Context tags of the stored form, shared by SaveFabric and LoadFabric. Changing a value makes
// lists that are already stored unreadable.
constexpr uint8_t kTagPrivilege = 1;
constexpr uint8_t kTagAuthMode = 2;
constexpr uint8_t kTagSubjects = 3;
constexpr uint8_t kTagTargets = 4;
// These number the fields of the nested target structure, a tag space of its own, so 1 to 3 do not
// clash with the entry's tags above.
constexpr uint8_t kTagTargetFlags = 0;
constexpr uint8_t kTagTargetCluster = 1;
constexpr uint8_t kTagTargetEndpoint = 2;
constexpr uint8_t kTagTargetDeviceType = 3;

}  // namespace

AccessControl& GetAccessControl() {
    return sAccessControl;
}

// CreateEntry and ReplaceEntries pass their entries through this check before they change the
// table, so Grants and SaveFabric can rely on its limits for them.
bool AccessControl::IsValid(const Entry& entry) {
    if(!IsValidFabricIndex(entry.fabricIndex)) {
        return false;
    }
    // PASE and internal device access need no entries, since Check grants them before it looks at
    // the table.
    if(entry.authMode != AuthMode::kCase && entry.authMode != AuthMode::kGroup) {
        return false;
    }
    // Administer only over CASE; group subjects are group ids.
    if(entry.authMode == AuthMode::kGroup && entry.privilege == Privilege::kAdminister) {
        return false;
    }
    // Must come before the loops below, which use these counts to index the fixed arrays.
    if(entry.subjectCount > kMaxSubjectsPerEntry || entry.targetCount > kMaxTargetsPerEntry) {
        return false;
    }
    for(uint8_t i = 0; i < entry.subjectCount; i++) {
        NodeId s = entry.subjects[i];
        // A CASE subject is a node id or a tag whose version is not 0, so the tag 0x00010000 is
        // refused. A group subject must lie in 1 to 0xFFFF.
        bool ok = entry.authMode == AuthMode::kCase ? (IsOperationalNodeId(s) || (IsCASEAuthTagNodeId(s) && (s & 0xFFFF) != 0))
                                                    : s != 0 && s <= 0xFFFF;
        if(!ok) {
            return false;
        }
    }
    for(uint8_t i = 0; i < entry.targetCount; i++) {
        const Target& t = entry.targets[i];
        bool hasCluster = t.flags & Target::kCluster, hasEndpoint = t.flags & Target::kEndpoint,
             hasDevice = t.flags & Target::kDeviceType;
        // Grants treats each missing flag as "matches anything", so a target without flags would
        // cover every path. Endpoint and device type both choose the endpoint and therefore
        // exclude each other.
        if(t.flags == 0 || (hasEndpoint && hasDevice)) {
            return false;
        }
        (void)hasCluster;
    }
    return true;
}

// One entry must satisfy every condition by itself: fabric, authentication mode, privilege,
// subject and target. Partial matches from several entries are not combined.
bool AccessControl::Grants(const Entry& entry, const SubjectDescriptor& subject, const RequestPath& path,
                           Privilege requested) {
    if(entry.fabricIndex != subject.fabricIndex || entry.authMode != subject.authMode) {
        return false;
    }
    if(!Includes(entry.privilege, requested)) {
        return false;
    }
    // An empty subject list matches any subject of the entry's fabric and authentication mode.
    if(entry.subjectCount > 0) {
        bool found = false;
        for(uint8_t i = 0; i < entry.subjectCount && !found; i++) {
            found = SubjectMatches(entry.subjects[i], subject);
        }
        if(!found) {
            return false;
        }
    }
    // An empty target list covers every path. Otherwise one matching target is enough.
    if(entry.targetCount > 0) {
        bool found = false;
        for(uint8_t i = 0; i < entry.targetCount && !found; i++) {
            const Target& t = entry.targets[i];
            // A field whose flag is not set is a wildcard: a target with only kCluster set and
            // cluster 6 matches cluster 6 on any endpoint.
            bool clusterOk = !(t.flags & Target::kCluster) || t.cluster == path.cluster;
            bool endpointOk = !(t.flags & Target::kEndpoint) || t.endpoint == path.endpoint;
            // Device-type targets name endpoints by their type; this node's endpoints are fixed,
            // so such a target grants nothing here.
            bool deviceOk = !(t.flags & Target::kDeviceType);
            found = clusterOk && endpointOk && deviceOk;
        }
        if(!found) {
            return false;
        }
    }
    return true;
}

// Entries can only grant, never deny, so the first match decides and the order of the table does
// not affect the result. With no match, an empty table included, access is denied.
CHIP_ERROR AccessControl::Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege requested) const {
    // A commissioning session over PASE is an administrator until commissioning ends.
    if(subject.authMode == AuthMode::kPase) {
        return CHIP_NO_ERROR;
    }
    if(subject.authMode == AuthMode::kInternalDeviceAccess) {
        return CHIP_NO_ERROR;
    }
    for(size_t i = 0; i < mEntryCount; i++) {
        if(Grants(mEntries[i], subject, path, requested)) {
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_ACCESS_DENIED;
}

// The storage pointer must be set before the loop, because LoadFabric refuses to run without it.
// The count is reset because LoadFabric appends to the table.
CHIP_ERROR AccessControl::Init(PersistentStorageDelegate* storage) {
    mStorage = storage;
    mEntryCount = 0;
    for(FabricIndex f = kMinValidFabricIndex; f <= kMaxValidFabricIndex; f++) {
        CHIP_ERROR err = LoadFabric(f);
        // A fabric without entries has no key, since SaveFabric deletes it, so "not found" is a
        // normal result here. Other errors stop the start-up.
        if(!err.IsSuccess() && err != CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND) {
            return err;
        }
        // Leaves before f++, so the loop would end even if the maximum were the largest value
        // FabricIndex can hold, where the increment would wrap round.
        if(f == kMaxValidFabricIndex) {
            break;
        }
    }
    return CHIP_NO_ERROR;
}

// Clears memory only. Until the next Init, SaveFabric and LoadFabric return
// CHIP_ERROR_INCORRECT_STATE.
void AccessControl::Finish() {
    mStorage = nullptr;
    mEntryCount = 0;
}

size_t AccessControl::EntryCount(FabricIndex fabric) const {
    size_t count = 0;
    for(size_t i = 0; i < mEntryCount; i++) {
        count += mEntries[i].fabricIndex == fabric ? 1 : 0;
    }
    return count;
}

// `index` counts within the fabric, not within the whole table: if the slots belong to fabrics 1,
// 2, 1, then index 1 of fabric 1 is the third slot. When nothing is found, `entry` is left as it
// was.
CHIP_ERROR AccessControl::ReadEntry(FabricIndex fabric, size_t index, Entry& entry) const {
    for(size_t i = 0; i < mEntryCount; i++) {
        if(mEntries[i].fabricIndex == fabric) {
            if(index == 0) {
                entry = mEntries[i];
                return CHIP_NO_ERROR;
            }
            index--;
        }
    }
    return CHIP_ERROR_NOT_FOUND;
}

CHIP_ERROR AccessControl::CreateEntry(const Entry& entry, size_t* index) {
    VerifyOrReturnError(IsValid(entry), CHIP_ERROR_INVALID_ARGUMENT);
    // Counted before the entry is appended, so this is also the new entry's index as ReadEntry
    // counts it.
    size_t existing = EntryCount(entry.fabricIndex);
    // Two limits apply: the fabric's own quota and the room in the table that all fabrics share.
    VerifyOrReturnError(existing < kMaxEntriesPerFabric && mEntryCount < ArraySize(mEntries), CHIP_ERROR_NO_MEMORY);
    mEntries[mEntryCount++] = entry;
    if(index != nullptr) {
        *index = existing;
    }
    return SaveFabric(entry.fabricIndex);
}

CHIP_ERROR AccessControl::ReplaceEntries(FabricIndex fabric, const Entry* entries, size_t count) {
    VerifyOrReturnError(count <= kMaxEntriesPerFabric, CHIP_ERROR_NO_MEMORY);
    // The whole list is checked before the table is touched, so one bad entry or one of another
    // fabric rejects the call.
    for(size_t i = 0; i < count; i++) {
        VerifyOrReturnError(entries[i].fabricIndex == fabric && IsValid(entries[i]), CHIP_ERROR_INVALID_ARGUMENT);
    }
    // Moves the other fabrics' entries to the front in their old order. `kept` never passes `i`,
    // so no unread slot is overwritten: with slots of fabrics 1, 2, 1, 3 and fabric 1 replaced, 2
    // and 3 move to slots 0 and 1.
    size_t kept = 0;
    for(size_t i = 0; i < mEntryCount; i++) {
        if(mEntries[i].fabricIndex != fabric) {
            mEntries[kept++] = mEntries[i];
        }
    }
    VerifyOrReturnError(kept + count <= ArraySize(mEntries), CHIP_ERROR_NO_MEMORY);
    mEntryCount = kept;
    for(size_t i = 0; i < count; i++) {
        mEntries[mEntryCount++] = entries[i];
    }
    return SaveFabric(fabric);
}

CHIP_ERROR AccessControl::DeleteAllEntriesForFabric(FabricIndex fabric) {
    // With a count of 0 the null pointer is not read, and SaveFabric then finds no entries and
    // deletes the key.
    return ReplaceEntries(fabric, nullptr, 0);
}

// A fabric's entries are one TLV list under the fabric's ACL key; none: the key is deleted.
CHIP_ERROR AccessControl::SaveFabric(FabricIndex fabric) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    StorageKeyName key = DefaultStorageKeyAllocator::AccessControlAclEntry(fabric, 0);
    if(EntryCount(fabric) == 0) {
        CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key.KeyName());
        // A key that is already absent is the wanted outcome, so clearing a fabric that had
        // nothing stored succeeds.
        return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND ? CHIP_NO_ERROR : err;
    }
    // This caps a fabric's encoded list. If it does not fit, the writer's error returns before
    // storage is written. LoadFabric's buffer must be at least as large.
    uint8_t buffer[512];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    // Each variable holds the enclosing container's type until the matching EndContainer, so every
    // nesting level needs its own. `inner` serves twice because the subject and target lists
    // follow one another.
    TLV::TLVType list, item, inner, target;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Array, list));
    for(size_t i = 0; i < mEntryCount; i++) {
        const Entry& e = mEntries[i];
        if(e.fabricIndex != fabric) {
            continue;
        }
        ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, item));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagPrivilege), static_cast<uint8_t>(e.privilege)));
        ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagAuthMode), static_cast<uint8_t>(e.authMode)));
        // Written even when empty, because LoadFabric expects both lists in this order.
        ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kTagSubjects), TLV::kTLVType_Array, inner));
        for(uint8_t s = 0; s < e.subjectCount; s++) {
            ReturnErrorOnFailure(writer.Put(TLV::AnonymousTag(), e.subjects[s]));
        }
        ReturnErrorOnFailure(writer.EndContainer(inner));
        ReturnErrorOnFailure(writer.StartContainer(TLV::ContextTag(kTagTargets), TLV::kTLVType_Array, inner));
        for(uint8_t t = 0; t < e.targetCount; t++) {
            ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, target));
            // All four fields are written whatever the flags say, so the reader can step through
            // them in a fixed order.
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagTargetFlags), e.targets[t].flags));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagTargetCluster), e.targets[t].cluster));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagTargetEndpoint), e.targets[t].endpoint));
            ReturnErrorOnFailure(writer.Put(TLV::ContextTag(kTagTargetDeviceType), e.targets[t].deviceType));
            ReturnErrorOnFailure(writer.EndContainer(target));
        }
        ReturnErrorOnFailure(writer.EndContainer(inner));
        ReturnErrorOnFailure(writer.EndContainer(item));
    }
    ReturnErrorOnFailure(writer.EndContainer(list));
    return mStorage->SyncSetKeyValue(key.KeyName(), buffer, static_cast<uint16_t>(writer.GetLengthWritten()));
}

CHIP_ERROR AccessControl::LoadFabric(FabricIndex fabric) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t buffer[512];
    // Passes the buffer's capacity in and receives the stored length, which then bounds the
    // reader.
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(
        mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::AccessControlAclEntry(fabric, 0).KeyName(), buffer, size));
    TLV::TLVReader reader;
    reader.Init(buffer, size);
    TLV::TLVType list, item, inner, target;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(list));
    CHIP_ERROR err;
    while((err = reader.Next()).IsSuccess()) {
        VerifyOrReturnError(mEntryCount < ArraySize(mEntries), CHIP_ERROR_NO_MEMORY);
        Entry e;
        // The fabric is not part of the stored entry; it follows from the key.
        e.fabricIndex = fabric;
        uint8_t value;
        ReturnErrorOnFailure(reader.EnterContainer(item));
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagPrivilege)));
        ReturnErrorOnFailure(reader.Get(value));
        e.privilege = static_cast<Privilege>(value);
        ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagAuthMode)));
        ReturnErrorOnFailure(reader.Get(value));
        e.authMode = static_cast<AuthMode>(value);
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(kTagSubjects)));
        ReturnErrorOnFailure(reader.EnterContainer(inner));
        // Elements beyond the array's capacity are not stored; ExitContainer skips what is left of
        // the list.
        while(reader.Next().IsSuccess() && e.subjectCount < kMaxSubjectsPerEntry) {
            ReturnErrorOnFailure(reader.Get(e.subjects[e.subjectCount++]));
        }
        ReturnErrorOnFailure(reader.ExitContainer(inner));
        ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Array, TLV::ContextTag(kTagTargets)));
        ReturnErrorOnFailure(reader.EnterContainer(inner));
        while(reader.Next().IsSuccess() && e.targetCount < kMaxTargetsPerEntry) {
            Target& t = e.targets[e.targetCount++];
            ReturnErrorOnFailure(reader.EnterContainer(target));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagTargetFlags)));
            ReturnErrorOnFailure(reader.Get(t.flags));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagTargetCluster)));
            ReturnErrorOnFailure(reader.Get(t.cluster));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagTargetEndpoint)));
            ReturnErrorOnFailure(reader.Get(t.endpoint));
            ReturnErrorOnFailure(reader.Next(TLV::ContextTag(kTagTargetDeviceType)));
            ReturnErrorOnFailure(reader.Get(t.deviceType));
            ReturnErrorOnFailure(reader.ExitContainer(target));
        }
        ReturnErrorOnFailure(reader.ExitContainer(inner));
        ReturnErrorOnFailure(reader.ExitContainer(item));
        // The entry joins the table only once it has been read completely, so an error midway
        // leaves no half-filled entry.
        mEntries[mEntryCount++] = e;
    }
    // The loop ends on any error, and only the end of the list is a normal one. Malformed data is
    // reported to Init.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(list);
}

}  // namespace Access
}  // namespace chip
