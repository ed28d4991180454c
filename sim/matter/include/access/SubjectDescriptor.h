// Who makes a request: how the session was authenticated, on which fabric, as which node (and
// with which CASE authenticated tags).
#pragma once

#include <stddef.h>

#include "access/Privilege.h"
#include "lib/core/DataModelTypes.h"

namespace chip {
namespace Access {

constexpr size_t kMaxSubjectCATs = 3;

struct SubjectDescriptor {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    AuthMode authMode = AuthMode::kNone;
    NodeId subject = kUndefinedNodeId;
    CASEAuthTag cats[kMaxSubjectCATs] = {};
    bool isCommissioning = false;
};

}  // namespace Access
}  // namespace chip
