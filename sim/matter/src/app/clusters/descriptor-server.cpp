// The Descriptor cluster on every endpoint: device types, server and client clusters, parts.
#include "app-common/zap-generated/cluster-objects.h"
#include "cluster-servers.h"
#include "app/InteractionModelEngine.h"
#include "app/util/attribute-storage.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

// Builds the Descriptor lists on every read from the endpoint tables, keeping no copy, so a change
// to the tables shows up in the next read. Each list is written through a callback that encodes
// one entry at a time and stops at the first encoding error.
class DescriptorAttrAccess : public AttributeAccessInterface {
public:
    // An empty optional endpoint registers this one object for all endpoints, so Read must take
    // the endpoint from the path.
    DescriptorAttrAccess() : AttributeAccessInterface(Optional<EndpointId>(), Descriptor::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        EndpointId endpoint = path.mEndpointId;
        switch(path.mAttributeId) {
        case Descriptor::Attributes::DeviceTypeList::Id:
            return encoder.EncodeList([endpoint](const auto& list) -> CHIP_ERROR {
                for(const EmberAfDeviceType& type : emberAfDeviceTypeListFromEndpoint(endpoint)) {
                    Descriptor::Structs::DeviceTypeStruct::Type item;
                    item.deviceType = type.deviceId;
                    item.revision = type.deviceVersion;
                    ReturnErrorOnFailure(list.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
        case Descriptor::Attributes::ServerList::Id:
            return encoder.EncodeList([endpoint](const auto& list) -> CHIP_ERROR {
                const EmberAfEndpointType* type = emberAfFindEndpointType(endpoint);
                // The null test is part of the loop condition, so an endpoint without a type gives
                // an empty list and not an error.
                for(uint8_t c = 0; type != nullptr && c < type->clusterCount; c++) {
                    if(type->cluster[c].IsServer()) {
                        ReturnErrorOnFailure(list.Encode(type->cluster[c].clusterId));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Descriptor::Attributes::ClientList::Id:
            return encoder.EncodeList([endpoint](const auto& list) -> CHIP_ERROR {
                const EmberAfEndpointType* type = emberAfFindEndpointType(endpoint);
                for(uint8_t c = 0; type != nullptr && c < type->clusterCount; c++) {
                    // The mask is tested as a bit, not compared as a whole, because a cluster
                    // entry may carry other flags too.
                    if(type->cluster[c].mask & CLUSTER_MASK_CLIENT) {
                        ReturnErrorOnFailure(list.Encode(type->cluster[c].clusterId));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Descriptor::Attributes::PartsList::Id:
            // Flat composition: the root lists every other endpoint; the others list none.
            return encoder.EncodeList([endpoint](const auto& list) -> CHIP_ERROR {
                // With endpoints 0, 1 and 2, a read on endpoint 0 lists 1 and 2, while a read on 1
                // or 2 gives an empty list.
                if(endpoint != kRootEndpointId) {
                    return CHIP_NO_ERROR;
                }
                // Indexes are positions in the endpoint table and need not equal endpoint ids,
                // hence the lookup before the comparison with the root.
                for(uint16_t i = 0; i < emberAfEndpointCount(); i++) {
                    EndpointId other = emberAfEndpointFromIndex(i);
                    if(other != kRootEndpointId) {
                        ReturnErrorOnFailure(list.Encode(other));
                    }
                }
                return CHIP_NO_ERROR;
            });
        case Globals::Attributes::FeatureMap:
            // The explicit types matter: the encoder works from the argument's C++ type, and a
            // bare literal would be encoded as a signed int. Zero means no optional features.
            return encoder.Encode(uint32_t(0));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(uint16_t(2));
        default:
            return CHIP_NO_ERROR;
        }
    }
};

}  // namespace

AttributeAccessInterface* MakeDescriptorAttrAccess() {
    return new DescriptorAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
