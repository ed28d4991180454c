// Concrete paths of the data model: a cluster instance, an attribute, a command, an event.
#pragma once

#include "lib/core/DataModelTypes.h"

namespace chip {
namespace app {

// Small value types that name one exact target, with plain public fields and no wildcards.
// Attribute and event paths extend the endpoint and cluster pair, and the read and write paths
// extend the attribute path in turn, so each can be passed where its base is expected. A
// default-constructed path holds the invalid ids until its fields are set.
struct ConcreteClusterPath {
    ConcreteClusterPath() = default;
    ConcreteClusterPath(EndpointId endpoint, ClusterId cluster) : mEndpointId(endpoint), mClusterId(cluster) {}
    bool operator==(const ConcreteClusterPath& o) const { return mEndpointId == o.mEndpointId && mClusterId == o.mClusterId; }
    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
};

struct ConcreteAttributePath : public ConcreteClusterPath {
    ConcreteAttributePath() = default;
    ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteClusterPath(endpoint, cluster), mAttributeId(attribute) {}
    // Hides the base comparison and is not virtual, so the static type decides: (1, 6, 0) and (1,
    // 6, 1) differ here but are equal when compared as cluster paths.
    bool operator==(const ConcreteAttributePath& o) const {
        return ConcreteClusterPath::operator==(o) && mAttributeId == o.mAttributeId;
    }
    AttributeId mAttributeId = kInvalidAttributeId;
};

// A read of an attribute, possibly of one element of a list.
struct ConcreteReadAttributePath : public ConcreteAttributePath {
    ConcreteReadAttributePath() = default;
    ConcreteReadAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteAttributePath(endpoint, cluster, attribute) {}
    // Explicit, so a general attribute path becomes a read path only where the caller spells it
    // out.
    explicit ConcreteReadAttributePath(const ConcreteAttributePath& path) : ConcreteAttributePath(path) {}
};

// A write of an attribute: of the whole value, or of one list item appended.
struct ConcreteDataAttributePath : public ConcreteAttributePath {
    enum class ListOperation : uint8_t { NotList, ReplaceAll, AppendItem };
    ConcreteDataAttributePath() = default;
    ConcreteDataAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : ConcreteAttributePath(endpoint, cluster, attribute) {}
    // Copies only the three ids; mListOp stays NotList until the caller sets it.
    explicit ConcreteDataAttributePath(const ConcreteAttributePath& path) : ConcreteAttributePath(path) {}
    // Takes no part in the inherited comparison, which looks at the ids alone.
    ListOperation mListOp = ListOperation::NotList;
};

// Repeats the endpoint and cluster fields instead of deriving, so it does not convert to a
// ConcreteClusterPath.
struct ConcreteCommandPath {
    ConcreteCommandPath() = default;
    ConcreteCommandPath(EndpointId endpoint, ClusterId cluster, CommandId command)
        : mEndpointId(endpoint), mClusterId(cluster), mCommandId(command) {}
    bool operator==(const ConcreteCommandPath& o) const {
        return mEndpointId == o.mEndpointId && mClusterId == o.mClusterId && mCommandId == o.mCommandId;
    }
    EndpointId mEndpointId = kInvalidEndpointId;
    ClusterId mClusterId = kInvalidClusterId;
    CommandId mCommandId = kInvalidCommandId;
};

// Event ids have their own field, so an event path does not convert to an attribute path.
struct ConcreteEventPath : public ConcreteClusterPath {
    ConcreteEventPath() = default;
    ConcreteEventPath(EndpointId endpoint, ClusterId cluster, EventId event) : ConcreteClusterPath(endpoint, cluster), mEventId(event) {}
    EventId mEventId = kInvalidEventId;
};

}  // namespace app
}  // namespace chip
