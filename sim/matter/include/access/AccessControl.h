// Access control: the entries per fabric (privilege, authentication mode, subjects, targets)
// and the check of a request against them, as the standard's privilege-granting algorithm
// defines it. A PASE session (commissioning) is granted Administer implicitly. Entries are kept
// in persistent storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "access/SubjectDescriptor.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip {
namespace Access {

#define CHIP_ERROR_ACCESS_DENIED CHIP_SDK_ERROR(kCore, 0xC0)

struct RequestPath {
    ClusterId cluster = kInvalidClusterId;
    EndpointId endpoint = kInvalidEndpointId;
};

class AccessControl {
public:
    static constexpr size_t kMaxEntriesPerFabric = 4;
    static constexpr size_t kMaxSubjectsPerEntry = 4;
    static constexpr size_t kMaxTargetsPerEntry = 3;
    static constexpr size_t kMaxFabrics = 5;

    struct Target {
        static constexpr uint8_t kCluster = 1;
        static constexpr uint8_t kEndpoint = 2;
        static constexpr uint8_t kDeviceType = 4;
        uint8_t flags = 0;
        ClusterId cluster = 0;
        EndpointId endpoint = 0;
        DeviceTypeId deviceType = 0;
    };

    struct Entry {
        FabricIndex fabricIndex = kUndefinedFabricIndex;
        Privilege privilege = Privilege::kView;
        AuthMode authMode = AuthMode::kCase;
        uint8_t subjectCount = 0;
        NodeId subjects[kMaxSubjectsPerEntry] = {};
        uint8_t targetCount = 0;
        Target targets[kMaxTargetsPerEntry] = {};
    };

    // Loads the entries of every fabric from storage.
    CHIP_ERROR Init(PersistentStorageDelegate* storage);
    void Finish();

    // CHIP_NO_ERROR when granted, CHIP_ERROR_ACCESS_DENIED otherwise.
    CHIP_ERROR Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege requested) const;

    // The entries of one fabric, in order.
    size_t EntryCount(FabricIndex fabric) const;
    CHIP_ERROR ReadEntry(FabricIndex fabric, size_t index, Entry& entry) const;
    // Appends an entry for its fabric; CHIP_ERROR_NO_MEMORY beyond the per-fabric limit,
    // CHIP_ERROR_INVALID_ARGUMENT for an entry the standard does not allow.
    CHIP_ERROR CreateEntry(const Entry& entry, size_t* index = nullptr);
    // Replaces all entries of the fabric (the ACL attribute written as a whole).
    CHIP_ERROR ReplaceEntries(FabricIndex fabric, const Entry* entries, size_t count);
    CHIP_ERROR DeleteAllEntriesForFabric(FabricIndex fabric);
    static bool IsValid(const Entry& entry);

private:
    CHIP_ERROR SaveFabric(FabricIndex fabric);
    CHIP_ERROR LoadFabric(FabricIndex fabric);
    static bool Grants(const Entry& entry, const SubjectDescriptor& subject, const RequestPath& path, Privilege requested);

    PersistentStorageDelegate* mStorage = nullptr;
    Entry mEntries[kMaxFabrics * kMaxEntriesPerFabric] = {};
    size_t mEntryCount = 0;
};

AccessControl& GetAccessControl();

}  // namespace Access
}  // namespace chip
