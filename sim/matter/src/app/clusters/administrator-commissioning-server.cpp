// The Administrator Commissioning cluster: the window's status and the enhanced window.
#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "app/server/Server.h"
#include "lib/support/logging/CHIPLogging.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace AdministratorCommissioning;

// Read-only view of the commissioning window on the root endpoint. Values are fetched from the
// CommissioningWindowManager on each read, so nothing here has to be updated when the window opens
// or closes.
class AdministratorCommissioningAttrAccess : public AttributeAccessInterface {
public:
    AdministratorCommissioningAttrAccess()
        : AttributeAccessInterface(MakeOptional(kRootEndpointId), AdministratorCommissioning::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        CommissioningWindowManager& window = Server::GetInstance().GetCommissioningWindowManager();
        switch(path.mAttributeId) {
        case Attributes::WindowStatus::Id:
            return encoder.Encode(static_cast<uint8_t>(window.CommissioningWindowStatusForCluster()));
        case Attributes::AdminFabricIndex::Id:
            // Null tells the client that no opening fabric is known. The vendor ID below is tested
            // separately, so each of the two attributes can be null on its own account.
            if(window.GetOpenerFabricIndex().HasValue()) {
                return encoder.Encode(window.GetOpenerFabricIndex().Value());
            }
            return encoder.EncodeNull();
        case Attributes::AdminVendorId::Id:
            if(window.GetOpenerVendorId().HasValue()) {
                return encoder.Encode(static_cast<uint16_t>(window.GetOpenerVendorId().Value()));
            }
            return encoder.EncodeNull();
        default:
            return CHIP_NO_ERROR;
        }
    }
};

}  // namespace

AttributeAccessInterface* MakeAdministratorCommissioningAttrAccess() {
    return new AdministratorCommissioningAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters::AdministratorCommissioning;

// Opens an enhanced window, for which the client supplies a passcode verifier instead of the
// passcode itself. Checks run in order: busy, timeout, then PAKE parameters, and the first failure
// decides the answer. Every path adds exactly one status and returns true, which tells the
// dispatcher that the command has been answered.
bool emberAfAdministratorCommissioningClusterOpenCommissioningWindowCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const Commands::OpenCommissioningWindow::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    CommissioningWindowManager& window = server.GetCommissioningWindowManager();
    // An armed fail-safe counts as busy even with the window closed, since it marks a
    // configuration change still in progress.
    if(window.IsCommissioningWindowOpen() || server.GetFailSafeContext().IsFailSafeArmed()) {
        commandObj->AddClusterSpecificFailure(commandPath, static_cast<uint8_t>(StatusCode::kBusy));
        return true;
    }
    // Both bounds are inclusive. A bad timeout gets the general InvalidCommand status, whereas the
    // busy and PAKE failures use the cluster's own codes.
    if(commandData.commissioningTimeout < CommissioningWindowManager::kMinCommissioningTimeoutSeconds ||
       commandData.commissioningTimeout > CommissioningWindowManager::kMaxCommissioningTimeoutSeconds) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    Crypto::Spake2pVerifier verifier;
    // Deserialize comes first because it also fills verifier, which is used when the window is
    // opened. The discriminator is a 12-bit value, so 4095 is accepted and 4096 is refused.
    if(!verifier.Deserialize(commandData.PAKEPasscodeVerifier).IsSuccess() ||
       commandData.salt.size() < Crypto::kSpake2p_Min_PBKDF_Salt_Length ||
       commandData.salt.size() > Crypto::kSpake2p_Max_PBKDF_Salt_Length ||
       commandData.iterations < Crypto::kSpake2p_Min_PBKDF_Iterations ||
       commandData.iterations > Crypto::kSpake2p_Max_PBKDF_Iterations || commandData.discriminator > 0xFFF) {
        commandObj->AddClusterSpecificFailure(commandPath, static_cast<uint8_t>(StatusCode::kPAKEParameterError));
        return true;
    }
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    const FabricInfo* info = server.GetFabricTable().FindFabricWithIndex(fabric);
    // The accessing fabric may not be in the table, in which case the lookup gives null and the
    // window is opened with VendorId::NotSpecified.
    VendorId vendor = info != nullptr ? info->GetVendorId() : VendorId::NotSpecified;
    CHIP_ERROR err = window.OpenEnhancedCommissioningWindow(System::Clock::Seconds32(commandData.commissioningTimeout),
                                                            commandData.discriminator, verifier, commandData.iterations,
                                                            commandData.salt, fabric, vendor);
    commandObj->AddStatus(commandPath, err.IsSuccess() ? Status::Success : Status::Failure);
    return true;
}

// Ends the open window early. With no window open it answers kWindowNotOpen and returns before
// touching the fail-safe, so this command can't cancel a fail-safe that was armed without a
// window.
bool emberAfAdministratorCommissioningClusterRevokeCommissioningCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const Commands::RevokeCommissioning::DecodableType& commandData) {
    (void)commandData;
    Server& server = Server::GetInstance();
    if(!server.GetCommissioningWindowManager().IsCommissioningWindowOpen()) {
        commandObj->AddClusterSpecificFailure(commandPath, static_cast<uint8_t>(StatusCode::kWindowNotOpen));
        return true;
    }
    // Expires the fail-safe before closing the window, so that commissioning already under way is
    // ended too, not just the chance to start a new one. Neither call's outcome is examined, and
    // the client gets Success once both have run.
    server.GetFailSafeContext().ForceFailSafeTimerExpiry();
    server.GetCommissioningWindowManager().CloseCommissioningWindow();
    commandObj->AddStatus(commandPath, Status::Success);
    return true;
}
