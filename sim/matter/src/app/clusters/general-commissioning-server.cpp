// The General Commissioning cluster: the fail-safe's commands (ArmFailSafe, SetRegulatoryConfig,
// CommissioningComplete), taken before the generated dispatcher, and its attributes.
#include <string.h>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "app/server/Server.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/ConfigurationManager.h"
#include "transport/SecureSession.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace GeneralCommissioning;
using Protocols::InteractionModel::Status;

// Sends the cluster's own response, which carries a commissioning error code. The handlers use it
// for outcomes of the commissioning logic, including refusals, and use AddStatus for malformed
// arguments and storage or server failures. A command must get one or the other, never both.
template <typename Response>
void Respond(CommandHandler& handler, const ConcreteCommandPath& path, CommissioningErrorEnum error) {
    Response response;
    response.errorCode = error;
    response.debugText = CharSpan();
    handler.AddResponse(path, response);
}

// Writes the breadcrumb to the ordinary attribute storage. That is why the attribute reader below
// has no case for it: the read falls through to the value stored here.
void SetBreadcrumb(uint64_t value) {
    Attributes::Breadcrumb::Set(kRootEndpointId, value);
}

// Arms, extends or ends the fail-safe for the accessing fabric. The order of the tests matters:
// ownership is settled before the expiry length is looked at, so another fabric cannot end a
// running fail-safe by sending 0. The breadcrumb changes only on the branches that leave the error
// at kOk.
void HandleArmFailSafe(CommandHandler& handler, const ConcreteCommandPath& path, const Commands::ArmFailSafe::DecodableType& data) {
    Server& server = Server::GetInstance();
    FailSafeContext& failSafe = server.GetFailSafeContext();
    FabricIndex accessingFabric = handler.GetAccessingFabricIndex();
    Transport::SecureSession* session = handler.GetSecureSession();
    // The session may be null, so it is tested before use. Without a CASE session the open-window
    // test below does not apply, and a commissioner that came in through that window can arm the
    // fail-safe.
    bool overCase = session != nullptr && session->IsCASESession();
    CommissioningErrorEnum error = CommissioningErrorEnum::kOk;
    if(failSafe.IsFailSafeBusy() || (!failSafe.IsFailSafeArmed() && overCase &&
                                      server.GetCommissioningWindowManager().IsCommissioningWindowOpen())) {
        // Another commissioner works through the open window.
        error = CommissioningErrorEnum::kBusyWithOtherAdmin;
    } else if(failSafe.IsFailSafeArmed() && !failSafe.MatchesFabricIndex(accessingFabric)) {
        // Armed already, but for a different fabric. If fabric 1 holds the fail-safe, a request
        // from fabric 2 ends here whatever expiry it asks for.
        error = CommissioningErrorEnum::kBusyWithOtherAdmin;
    } else if(data.expiryLengthSeconds == 0) {
        // An expiry of 0 asks to end the fail-safe now, so the timer's expiry is forced instead of
        // arming with a zero length.
        failSafe.ForceFailSafeTimerExpiry();
        SetBreadcrumb(data.breadcrumb);
    } else if(!failSafe.ArmFailSafe(accessingFabric, System::Clock::Seconds16(data.expiryLengthSeconds)).IsSuccess()) {
        error = CommissioningErrorEnum::kValueOutsideRange;
    } else {
        SetBreadcrumb(data.breadcrumb);
    }
    Respond<Commands::ArmFailSafeResponse::Type>(handler, path, error);
}

// Checks the request, then stores the regulatory location and the country code. Bad arguments get
// a plain ConstraintError status, while a well-formed location that the device does not support
// gets the cluster response with kValueOutsideRange.
void HandleSetRegulatoryConfig(CommandHandler& handler, const ConcreteCommandPath& path,
                               const Commands::SetRegulatoryConfig::DecodableType& data) {
    if(data.newRegulatoryConfig == RegulatoryLocationTypeEnum::kUnknownEnumValue || data.countryCode.size() != 2) {
        handler.AddStatus(path, Status::ConstraintError);
        return;
    }
    uint8_t capability = 0;
    DeviceLayer::ConfigurationMgr().GetLocationCapability(capability);
    CommissioningErrorEnum error = CommissioningErrorEnum::kOk;
    // A capability of kIndoorOutdoor accepts each known location; otherwise the request must equal
    // the capability. A device with kIndoor therefore refuses both kOutdoor and kIndoorOutdoor.
    if(capability != static_cast<uint8_t>(RegulatoryLocationTypeEnum::kIndoorOutdoor) &&
       static_cast<uint8_t>(data.newRegulatoryConfig) != capability) {
        error = CommissioningErrorEnum::kValueOutsideRange;
    } else if(!DeviceLayer::ConfigurationMgr().StoreRegulatoryLocation(static_cast<uint8_t>(data.newRegulatoryConfig)).IsSuccess() ||
              !DeviceLayer::ConfigurationMgr().StoreCountryCode(data.countryCode.data(), data.countryCode.size()).IsSuccess()) {
        handler.AddStatus(path, Status::Failure);
        return;
    } else {
        SetBreadcrumb(data.breadcrumb);
    }
    Respond<Commands::SetRegulatoryConfigResponse::Type>(handler, path, error);
}

// Ends commissioning once the fail-safe is armed and the right peer asks. The armed test comes
// first, so without a fail-safe the answer is kNoFailSafe even over an unsuitable session.
void HandleCommissioningComplete(CommandHandler& handler, const ConcreteCommandPath& path) {
    Server& server = Server::GetInstance();
    FailSafeContext& failSafe = server.GetFailSafeContext();
    Transport::SecureSession* session = handler.GetSecureSession();
    CommissioningErrorEnum error = CommissioningErrorEnum::kOk;
    if(!failSafe.IsFailSafeArmed()) {
        // Beyond this branch the fail-safe is known to be armed, so the fabric comparison in the
        // next one has something to compare with.
        error = CommissioningErrorEnum::kNoFailSafe;
    } else if(session == nullptr || !session->IsCASESession() || !failSafe.MatchesFabricIndex(session->GetFabricIndex()) ||
              !failSafe.NocCommandHasBeenInvoked()) {
        // Commissioning completes over CASE on the fabric just added (or updated).
        error = CommissioningErrorEnum::kInvalidAuthentication;
    } else if(!server.CommissioningComplete(session->GetPeerNodeId(), session->GetFabricIndex()).IsSuccess()) {
        handler.AddStatus(path, Status::Failure);
        return;
    } else {
        // Commissioning is over, so the progress marker goes back to 0; the expiry event handler
        // below does the same when commissioning is abandoned.
        SetBreadcrumb(0);
    }
    Respond<Commands::CommissioningCompleteResponse::Type>(handler, path, error);
}

// Decodes the three commands handled here and passes them to the functions above. Each command
// follows the same path: decode, run the handler if that worked, then mark the command as handled.
class GeneralCommissioningCommands : public CommandHandlerInterface {
public:
    GeneralCommissioningCommands() : CommandHandlerInterface(MakeOptional(kRootEndpointId), GeneralCommissioning::Id) {}

    void InvokeCommand(HandlerContext& context) override {
        const ConcreteCommandPath& path = context.mRequestPath;
        CHIP_ERROR err = CHIP_NO_ERROR;
        switch(path.mCommandId) {
        case Commands::ArmFailSafe::Id: {
            Commands::ArmFailSafe::DecodableType data;
            err = data.Decode(context.mPayload);
            if(err.IsSuccess()) {
                HandleArmFailSafe(context.mCommandHandler, path, data);
            }
            break;
        }
        case Commands::SetRegulatoryConfig::Id: {
            Commands::SetRegulatoryConfig::DecodableType data;
            err = data.Decode(context.mPayload);
            if(err.IsSuccess()) {
                HandleSetRegulatoryConfig(context.mCommandHandler, path, data);
            }
            break;
        }
        case Commands::CommissioningComplete::Id: {
            Commands::CommissioningComplete::DecodableType data;
            err = data.Decode(context.mPayload);
            if(err.IsSuccess()) {
                HandleCommissioningComplete(context.mCommandHandler, path);
            }
            break;
        }
        default:
            // Returning without SetCommandHandled leaves an unrecognised command to the generated
            // dispatcher.
            return;
        }
        // Only decoding errors arrive here, since the handlers have already sent their own answers
        // and do not report back through err.
        if(!err.IsSuccess()) {
            context.mCommandHandler.AddStatus(path, Status::InvalidCommand);
        }
        // Needed after a decoding error too, as that was answered just above; otherwise the
        // dispatcher would process the command a second time.
        context.SetCommandHandled();
    }
};

// Serves the attributes whose values come from the fail-safe's constants and the configuration
// manager. Others, such as the breadcrumb, are left to the attribute storage.
class GeneralCommissioningAttrAccess : public AttributeAccessInterface {
public:
    GeneralCommissioningAttrAccess() : AttributeAccessInterface(MakeOptional(kRootEndpointId), GeneralCommissioning::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        switch(path.mAttributeId) {
        case Attributes::BasicCommissioningInfo::Id: {
            Structs::BasicCommissioningInfo::Type info;
            // Both limits come from FailSafeContext and are not repeated as numbers here, so a
            // change there is reported without touching this code.
            info.failSafeExpiryLengthSeconds = FailSafeContext::kFailSafeExpiryLengthSeconds;
            info.maxCumulativeFailsafeSeconds = FailSafeContext::kMaxCumulativeFailsafeSeconds;
            return encoder.Encode(info);
        }
        case Attributes::RegulatoryConfig::Id: {
            uint8_t location = 0;
            ReturnErrorOnFailure(DeviceLayer::ConfigurationMgr().GetRegulatoryLocation(location));
            return encoder.Encode(location);
        }
        case Attributes::LocationCapability::Id: {
            uint8_t location = 0;
            ReturnErrorOnFailure(DeviceLayer::ConfigurationMgr().GetLocationCapability(location));
            return encoder.Encode(location);
        }
        case Attributes::SupportsConcurrentConnection::Id:
            return encoder.Encode(DeviceLayer::ConfigurationMgr().SupportsConcurrentConnection());
        default:
            return CHIP_NO_ERROR;
        }
    }
};

}  // namespace

void GeneralCommissioningOnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
    (void)arg;
    // Other platform events pass through the same handler and must leave the breadcrumb alone.
    if(event->Type == DeviceLayer::DeviceEventType::kFailSafeTimerExpired) {
        SetBreadcrumb(0);
    }
}

AttributeAccessInterface* MakeGeneralCommissioningAttrAccess() {
    return new GeneralCommissioningAttrAccess();
}

CommandHandlerInterface* MakeGeneralCommissioningCommandHandler() {
    return new GeneralCommissioningCommands();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
