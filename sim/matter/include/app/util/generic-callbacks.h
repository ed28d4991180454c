// The hooks the application supplies to the data model.
#pragma once

#include <stdint.h>

#include "app/CommandHandler.h"
#include "app/ConcreteAttributePath.h"
#include "lib/core/TLV.h"

// After every attribute change in the store (type and size of the new value, its bytes).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t type,
                                       uint16_t size, uint8_t* value);
// When a cluster instance's endpoint is initialised.
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId clusterId);

namespace chip {
namespace app {
// A command on an existing cluster instance that no handler of the stack's own has taken.
void DispatchSingleClusterCommand(const ConcreteCommandPath& aCommandPath, TLV::TLVReader& aReader,
                                  CommandHandler* apCommandObj);
}  // namespace app
}  // namespace chip
