// The General Diagnostics cluster: network interfaces, counters, and its two commands.
#include <string.h>

#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "platform/DiagnosticDataProvider.h"
#include "system/SystemClock.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace GeneralDiagnostics;

// Serves the diagnostics attributes from the platform's diagnostic data provider. Failures are
// treated differently by attribute: no interface data gives an empty list, no uptime falls back to
// the stack's clock, and a missing reboot count fails the read.
class GeneralDiagnosticsAttrAccess : public AttributeAccessInterface {
public:
    GeneralDiagnosticsAttrAccess() : AttributeAccessInterface(MakeOptional(kRootEndpointId), GeneralDiagnostics::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        DeviceLayer::DiagnosticDataProvider& provider = DeviceLayer::GetDiagnosticDataProvider();
        switch(path.mAttributeId) {
        case Attributes::NetworkInterfaces::Id: {
            DeviceLayer::NetworkInterface* list = nullptr;
            CHIP_ERROR err = provider.GetNetworkInterfaces(&list);
            if(!err.IsSuccess()) {
                // This returns before the release below, because a failed call has handed over no
                // list to give back.
                return encoder.EncodeEmptyList();
            }
            err = encoder.EncodeList([list](const auto& items) -> CHIP_ERROR {
                for(DeviceLayer::NetworkInterface* i = list; i != nullptr; i = i->Next) {
                    // The item's address list only refers to this array, so the array must live
                    // until the item is encoded at the end of the same pass. It holds eight
                    // entries, which is the most addresses an interface may report.
                    ByteSpan addresses[8];
                    for(uint8_t a = 0; a < i->Ipv6AddressCount; a++) {
                        // An IPv6 address is 16 raw bytes; the span points into the provider's own
                        // list and copies nothing.
                        addresses[a] = ByteSpan(i->Ipv6Addresses[a], 16);
                    }
                    Structs::NetworkInterface::Type item;
                    item.name = CharSpanFromNullTerminatedString(i->Name);
                    item.isOperational = i->IsOperational;
                    item.hardwareAddress = ByteSpan(i->HardwareAddress, i->HardwareAddressLength);
                    item.IPv6Addresses = DataModel::List<const ByteSpan>(addresses, i->Ipv6AddressCount);
                    item.type = static_cast<InterfaceTypeEnum>(i->Type);
                    ReturnErrorOnFailure(items.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
            // The release waits until encoding is over, since the names, hardware addresses and
            // IPv6 spans all point into this list. The encoding result is kept in err and not
            // returned at once, so the list is released on failure as well.
            provider.ReleaseNetworkInterfaces(list);
            return err;
        }
        case Attributes::RebootCount::Id: {
            uint16_t count = 0;
            ReturnErrorOnFailure(provider.GetRebootCount(count));
            return encoder.Encode(count);
        }
        case Attributes::UpTime::Id: {
            // The time since boot, from the stack's own clock when the platform has no figure.
            uint64_t upTime = 0;
            if(!provider.GetUpTime(upTime).IsSuccess()) {
                // The clock counts milliseconds and the attribute is in seconds; the division
                // drops the remainder, so 93500 ms is reported as 93.
                upTime = System::Clock::SystemClock().GetMonotonicMilliseconds64().count() / 1000;
            }
            return encoder.Encode(upTime);
        }
        case Attributes::TestEventTriggersEnabled::Id:
            return encoder.Encode(false);
        case Globals::Attributes::FeatureMap:
            return encoder.Encode(uint32_t(0));
        case Globals::Attributes::ClusterRevision:
            return encoder.Encode(uint16_t(2));
        default:
            return CHIP_NO_ERROR;
        }
    }
};

}  // namespace

AttributeAccessInterface* MakeGeneralDiagnosticsAttrAccess() {
    return new GeneralDiagnosticsAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters::GeneralDiagnostics;

// No test event triggers are enabled on this device: every key is refused.
bool emberAfGeneralDiagnosticsClusterTestEventTriggerCallback(CommandHandler* commandObj,
                                                              const ConcreteCommandPath& commandPath,
                                                              const Commands::TestEventTrigger::DecodableType& commandData) {
    (void)commandData;
    // The refusal is sent here, and returning true tells the dispatcher that the command has been
    // answered, so it adds no status of its own.
    commandObj->AddStatus(commandPath, Status::ConstraintError);
    return true;
}

// Reports the monotonic clock and, if known, the wall clock. The two are read one after the other,
// so they are close together but not taken at one instant.
bool emberAfGeneralDiagnosticsClusterTimeSnapshotCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                          const Commands::TimeSnapshot::DecodableType& commandData) {
    (void)commandData;
    Commands::TimeSnapshotResponse::Type response;
    response.systemTimeMs = System::Clock::SystemClock().GetMonotonicMilliseconds64().count();
    System::Clock::Milliseconds64 realTime;
    if(System::Clock::SystemClock().GetClock_RealTimeMS(realTime).IsSuccess()) {
        // The field starts as null and stays so when the device has no real time, which lets a
        // client tell "unknown" from a time of 0.
        response.posixTimeMs.SetNonNull(realTime.count());
    }
    commandObj->AddResponse(commandPath, response);
    return true;
}
