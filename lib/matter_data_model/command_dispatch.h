// The command dispatcher of the served clusters: from a command path and its TLV payload to
// the cluster server's command callback.
#pragma once

#include "app/CommandHandler.h"
#include "app/ConcreteAttributePath.h"
#include "lib/core/TLV.h"

#define MATTER_DATA_MODEL_DISPATCHER(CLUSTER)                                                                    \
    namespace CLUSTER {                                                                                           \
    void DispatchServerCommand(CommandHandler* apCommandObj, const ConcreteCommandPath& aCommandPath,            \
                               TLV::TLVReader& aDataTlv);                                                         \
    }

namespace chip {
namespace app {
namespace Clusters {

MATTER_DATA_MODEL_DISPATCHER(Identify)
MATTER_DATA_MODEL_DISPATCHER(Groups)
MATTER_DATA_MODEL_DISPATCHER(OnOff)
MATTER_DATA_MODEL_DISPATCHER(GeneralDiagnostics)
MATTER_DATA_MODEL_DISPATCHER(AdministratorCommissioning)
MATTER_DATA_MODEL_DISPATCHER(OperationalCredentials)
MATTER_DATA_MODEL_DISPATCHER(GroupKeyManagement)

}  // namespace Clusters
}  // namespace app
}  // namespace chip

#undef MATTER_DATA_MODEL_DISPATCHER
