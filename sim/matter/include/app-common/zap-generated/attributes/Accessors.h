// Typed access to the attributes the cluster servers keep in the attribute store; each returns
// the store's status. The application's data model supplies them.
#pragma once

#include <stdint.h>

#include "app-common/zap-generated/cluster-enums.h"
#include "app/data-model/Nullable.h"
#include "lib/core/DataModelTypes.h"
#include "lib/support/BitFlags.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {

using StatusType = Protocols::InteractionModel::Status;

namespace Identify {
namespace Attributes {
namespace IdentifyTime {
StatusType Get(EndpointId endpoint, uint16_t* value);
StatusType Set(EndpointId endpoint, uint16_t value);
}  // namespace IdentifyTime
namespace IdentifyType {
StatusType Set(EndpointId endpoint, IdentifyTypeEnum value);
}  // namespace IdentifyType
}  // namespace Attributes
}  // namespace Identify

namespace Groups {
namespace Attributes {
namespace NameSupport {
StatusType Set(EndpointId endpoint, BitFlags<NameSupportBitmap> value);
}  // namespace NameSupport
namespace FeatureMap {
StatusType Set(EndpointId endpoint, uint32_t value);
}  // namespace FeatureMap
}  // namespace Attributes
}  // namespace Groups

namespace OnOff {
namespace Attributes {
namespace OnOff {
StatusType Get(EndpointId endpoint, bool* value);
StatusType Set(EndpointId endpoint, bool value);
}  // namespace OnOff
namespace GlobalSceneControl {
StatusType Get(EndpointId endpoint, bool* value);
StatusType Set(EndpointId endpoint, bool value);
}  // namespace GlobalSceneControl
namespace OnTime {
StatusType Get(EndpointId endpoint, uint16_t* value);
StatusType Set(EndpointId endpoint, uint16_t value);
}  // namespace OnTime
namespace OffWaitTime {
StatusType Get(EndpointId endpoint, uint16_t* value);
StatusType Set(EndpointId endpoint, uint16_t value);
}  // namespace OffWaitTime
namespace StartUpOnOff {
StatusType Get(EndpointId endpoint, DataModel::Nullable<StartUpOnOffEnum>& value);
StatusType Set(EndpointId endpoint, StartUpOnOffEnum value);
StatusType SetNull(EndpointId endpoint);
}  // namespace StartUpOnOff
namespace FeatureMap {
StatusType Get(EndpointId endpoint, uint32_t* value);
}  // namespace FeatureMap
}  // namespace Attributes
}  // namespace OnOff

namespace GeneralCommissioning {
namespace Attributes {
namespace Breadcrumb {
StatusType Set(EndpointId endpoint, uint64_t value);
}  // namespace Breadcrumb
}  // namespace Attributes
}  // namespace GeneralCommissioning

}  // namespace Clusters
}  // namespace app
}  // namespace chip
