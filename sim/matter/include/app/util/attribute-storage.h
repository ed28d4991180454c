// The attribute store: the endpoints of the generated configuration, the attribute values held
// in RAM (non-volatile ones restored from and saved to persistent storage), data versions, and
// the reads and writes the cluster servers and the interaction model make.
#pragma once

#include <stdint.h>

#include "app/ConcreteAttributePath.h"
#include "app/util/af-types.h"
#include "lib/core/CHIPError.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/support/Span.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace app {

// Told of every attribute change (the interaction model's reporting registers one).
class AttributeChangeListener {
public:
    virtual ~AttributeChangeListener() = default;
    virtual void OnAttributeChanged(const ConcreteAttributePath& path) = 0;
};

}  // namespace app
}  // namespace chip

// Sets up the fixed endpoints: values to their defaults, non-volatile ones restored from
// `storage`, random initial data versions, then each cluster's init functions.
void emberAfEndpointConfigure(chip::PersistentStorageDelegate* storage);
// Runs the shutdown functions of the clusters that have one.
void emberAfEndpointShutdown();

uint16_t emberAfEndpointCount();
chip::EndpointId emberAfEndpointFromIndex(uint16_t index);
// The endpoint's index, or 0xFFFF.
uint16_t emberAfIndexFromEndpoint(chip::EndpointId endpoint);
bool emberAfEndpointIsEnabled(chip::EndpointId endpoint);
const EmberAfEndpointType* emberAfFindEndpointType(chip::EndpointId endpoint);
const EmberAfCluster* emberAfFindServerCluster(chip::EndpointId endpoint, chip::ClusterId cluster);
bool emberAfContainsServer(chip::EndpointId endpoint, chip::ClusterId cluster);
const EmberAfAttributeMetadata* emberAfLocateAttributeMetadata(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                               chip::AttributeId attribute);
chip::Span<const EmberAfDeviceType> emberAfDeviceTypeListFromEndpoint(chip::EndpointId endpoint);
chip::EndpointId emberAfParentEndpointFromIndex(uint16_t index);
bool emberAfCommandIsAccepted(const EmberAfCluster* cluster, chip::CommandId command);

// The cluster instance's data version; null for a cluster that does not exist.
chip::DataVersion* emberAfDataVersionStorage(const chip::app::ConcreteClusterPath& path);
// A change outside the store (an external attribute): new data version and listeners told.
void MatterReportingAttributeChangeCallback(chip::EndpointId endpoint, chip::ClusterId cluster, chip::AttributeId attribute);
void emberAfAddAttributeChangeListener(chip::app::AttributeChangeListener* listener);
void emberAfRemoveAttributeChangeListener(chip::app::AttributeChangeListener* listener);

// The stored bytes of a RAM attribute (strings with their length prefix). Success, or
// UnsupportedEndpoint/Cluster/Attribute, UnsupportedRead for an external one, ResourceExhausted
// when `size` is too small.
chip::Protocols::InteractionModel::Status emberAfReadAttribute(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                               chip::AttributeId attribute, uint8_t* dataPtr,
                                                               uint16_t readLength);
// Writes the value's stored bytes; the type must be the attribute's. A min/max attribute is
// range-checked (ConstraintError; null passes for a nullable one). A changed value gets a new data
// version, is saved when non-volatile and is announced (the cluster's attribute-changed function,
// MatterPostAttributeChangeCallback, the listeners).
chip::Protocols::InteractionModel::Status emberAfWriteAttribute(chip::EndpointId endpoint, chip::ClusterId cluster,
                                                                chip::AttributeId attribute, const uint8_t* dataPtr,
                                                                EmberAfAttributeType dataType);

// The size in bytes of a value of a fixed-size type; 0 for strings and structures.
uint16_t emberAfAttributeSize(EmberAfAttributeType type);
bool emberAfIsStringAttributeType(EmberAfAttributeType type);
// The null marker of a nullable attribute of the type is its largest value (0xFF for booleans).
bool emberAfIsNullValue(const EmberAfAttributeMetadata& metadata, const uint8_t* data);
