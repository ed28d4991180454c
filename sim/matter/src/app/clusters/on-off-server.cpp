// The On/Off cluster server.
#include "app/clusters/on-off-server/on-off-server.h"

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app-common/zap-generated/callback.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using namespace chip::app::Clusters::OnOff;
using chip::Protocols::InteractionModel::Status;

namespace {

// Switches endpoints on and off and runs the timed-on and off-wait countdowns. The callbacks at
// the end forward commands to one OnOffServer instance, whose methods work on the attributes of
// the endpoint they are given. Plain on, off and toggle pass through setOnOffValue, which also
// adjusts the lighting attributes, while the timed command, the countdown and start-up write OnOff
// directly. A one-shot timer per endpoint calls updateOnOffTimeCommand, which starts it again as
// long as there is something left to count. Each tick takes one unit, so OnTime and OffWaitTime
// are in tenths of a second.
constexpr uint32_t kTimerIntervalMs = 100;

void OnTimerTick(System::Layer* layer, void* appState) {
    (void)layer;
    OnOffServer::Instance().updateOnOffTimeCommand(static_cast<EndpointId>(reinterpret_cast<uintptr_t>(appState)));
}

// The endpoint is carried in the pointer value itself, and OnTimerTick converts it back. The
// pointer must never be dereferenced.
void* EndpointAsState(EndpointId endpoint) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint));
}

}  // namespace

OnOffServer& OnOffServer::Instance() {
    // Built on first use and shared by all endpoints.
    static OnOffServer instance;
    return instance;
}

bool OnOffServer::SupportsLighting(EndpointId endpoint) {
    uint32_t features = 0;
    // A feature map that cannot be read counts as no lighting support, so the lighting-only
    // commands are then refused.
    return Attributes::FeatureMap::Get(endpoint, &features) == Status::Success &&
           (features & static_cast<uint32_t>(Feature::kLighting)) != 0;
}

// The timer fires once and is identified by callback and endpoint, so endpoints count
// independently and scheduling again replaces the pending tick.
void OnOffServer::ScheduleTimer(EndpointId endpoint) {
    DeviceLayer::SystemLayer().StartTimer(System::Clock::Milliseconds32(kTimerIntervalMs), OnTimerTick,
                                          EndpointAsState(endpoint));
}

void OnOffServer::CancelTimer(EndpointId endpoint) {
    DeviceLayer::SystemLayer().CancelTimer(OnTimerTick, EndpointAsState(endpoint));
}

Status OnOffServer::getOnOffValue(EndpointId endpoint, bool* currentOnOffValue) {
    Status status = Attributes::OnOff::Get(endpoint, currentOnOffValue);
    if(status != Status::Success) {
        ChipLogProgress(Zcl, "ERR: reading on/off %x", static_cast<unsigned>(status));
    }
    return status;
}

// Works out the target from the command and the current value, then updates the lighting
// attributes before OnOff. Without a readable current value nothing is written, as Toggle and the
// no-change test both depend on it.
Status OnOffServer::setOnOffValue(EndpointId endpoint, CommandId command, bool initiatedByLevelChange) {
    (void)initiatedByLevelChange;
    bool current = false;
    Status status = getOnOffValue(endpoint, &current);
    if(status != Status::Success) {
        return status;
    }
    bool target;
    if(command == Commands::On::Id) {
        target = true;
    } else if(command == Commands::Off::Id) {
        target = false;
    } else if(command == Commands::Toggle::Id) {
        target = !current;
    } else {
        return Status::UnsupportedCommand;
    }
    // A request for the present state succeeds without touching any timing attribute, so On sent
    // to a light that is already on leaves a running OnTime as it is.
    if(target == current) {
        return Status::Success;
    }
    bool lighting = SupportsLighting(endpoint);
    if(target) {
        if(lighting) {
            uint16_t onTime = 0;
            Attributes::OnTime::Get(endpoint, &onTime);
            // With no on-time set, the light is being switched on without a time limit, so a
            // leftover off-wait is cleared. A non-zero OnTime keeps OffWaitTime.
            if(onTime == 0) {
                Attributes::OffWaitTime::Set(endpoint, 0);
            }
            Attributes::GlobalSceneControl::Set(endpoint, true);
        }
    } else if(lighting) {
        // Going off ends the timed-on period, but OffWaitTime is kept. After a timed On with an
        // off-wait of 50, a pending tick goes on to count those 50 down while the light is off.
        Attributes::OnTime::Set(endpoint, 0);
    }
    // OnOff is written last, so whoever reacts to its change finds the other attributes already
    // updated.
    return Attributes::OnOff::Set(endpoint, target);
}

bool OnOffServer::offCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath) {
    commandObj->AddStatus(commandPath, setOnOffValue(commandPath.mEndpointId, Commands::Off::Id, false));
    return true;
}

bool OnOffServer::onCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath) {
    commandObj->AddStatus(commandPath, setOnOffValue(commandPath.mEndpointId, Commands::On::Id, false));
    return true;
}

bool OnOffServer::toggleCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath) {
    commandObj->AddStatus(commandPath, setOnOffValue(commandPath.mEndpointId, Commands::Toggle::Id, false));
    return true;
}

// Off with an effect: the global scene is no longer in control; the light goes off (the
// effect's fading is the light's own business).
bool OnOffServer::offWithEffectCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                       const Commands::OffWithEffect::DecodableType& commandData) {
    (void)commandData;
    EndpointId endpoint = commandPath.mEndpointId;
    Status status = Status::Success;
    if(SupportsLighting(endpoint)) {
        bool globalSceneControl = false;
        Attributes::GlobalSceneControl::Get(endpoint, &globalSceneControl);
        // Clearing the flag is what lets a later onWithRecallGlobalSceneCommand act. It happens
        // even if the light is already off, when setOnOffValue changes nothing.
        if(globalSceneControl) {
            Attributes::GlobalSceneControl::Set(endpoint, false);
        }
        status = setOnOffValue(endpoint, Commands::Off::Id, false);
    } else {
        status = Status::UnsupportedCommand;
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}

bool OnOffServer::onWithRecallGlobalSceneCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath) {
    EndpointId endpoint = commandPath.mEndpointId;
    if(!SupportsLighting(endpoint)) {
        commandObj->AddStatus(commandPath, Status::UnsupportedCommand);
        return true;
    }
    // Starting from true means that a failed read is treated as nothing to recall.
    bool globalSceneControl = true;
    Attributes::GlobalSceneControl::Get(endpoint, &globalSceneControl);
    if(globalSceneControl) {
        // Nothing to recall: the global scene is in control already.
        commandObj->AddStatus(commandPath, Status::Success);
        return true;
    }
    // Set here explicitly because setOnOffValue returns early, without setting the flag, when the
    // light is already on.
    Attributes::GlobalSceneControl::Set(endpoint, true);
    commandObj->AddStatus(commandPath, setOnOffValue(endpoint, Commands::On::Id, false));
    return true;
}

bool OnOffServer::onWithTimedOffCommand(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                        const Commands::OnWithTimedOff::DecodableType& commandData) {
    EndpointId endpoint = commandPath.mEndpointId;
    if(!SupportsLighting(endpoint)) {
        commandObj->AddStatus(commandPath, Status::UnsupportedCommand);
        return true;
    }
    bool isOn = false;
    uint16_t currentOnTime = 0, currentOffWaitTime = 0;
    Attributes::OnOff::Get(endpoint, &isOn);
    Attributes::OnTime::Get(endpoint, &currentOnTime);
    Attributes::OffWaitTime::Get(endpoint, &currentOffWaitTime);
    // With this option a light that is off stays off: the client gets Success, and neither the
    // times nor the timer change.
    if(commandData.onOffControl.Has(OnOffControlBitmap::kAcceptOnlyWhenOn) && !isOn) {
        commandObj->AddStatus(commandPath, Status::Success);
        return true;
    }
    // During an off-wait the light is not switched on, and the wait can only get shorter. With 50
    // left, a request for 30 gives 30 and a request for 80 keeps 50. The requested on-time is
    // ignored.
    if(currentOffWaitTime > 0 && !isOn) {
        uint16_t newOffWaitTime = currentOffWaitTime < commandData.offWaitTime ? currentOffWaitTime : commandData.offWaitTime;
        Attributes::OffWaitTime::Set(endpoint, newOffWaitTime);
    } else {
        // An on-time already running can only be extended: with 100 left, a request for 60 keeps
        // 100 and a request for 150 gives 150. The off-wait is simply replaced.
        uint16_t newOnTime = currentOnTime > commandData.onTime ? currentOnTime : commandData.onTime;
        Attributes::OnTime::Set(endpoint, newOnTime);
        Attributes::OffWaitTime::Set(endpoint, commandData.offWaitTime);
        // OnTime stays as set: the light is on by this command, not by a plain On.
        bool current = false;
        Attributes::OnOff::Get(endpoint, &current);
        if(!current) {
            // As in setOnOffValue, the flag is set only when the light really goes from off to on.
            Attributes::GlobalSceneControl::Set(endpoint, true);
            Attributes::OnOff::Set(endpoint, true);
        }
    }
    // Both branches start the timer without checking the values; the first tick decides whether
    // there is anything to count.
    ScheduleTimer(endpoint);
    commandObj->AddStatus(commandPath, Status::Success);
    return true;
}

// One tick counts either OnTime or OffWaitTime, depending on whether the light is on, so the
// off-wait stands still while it is on. Returning without ScheduleTimer ends the countdown.
void OnOffServer::updateOnOffTimeCommand(EndpointId endpoint) {
    bool isOn = false;
    uint16_t onTime = 0, offWaitTime = 0;
    Attributes::OnOff::Get(endpoint, &isOn);
    Attributes::OnTime::Get(endpoint, &onTime);
    Attributes::OffWaitTime::Get(endpoint, &offWaitTime);
    if(isOn) {
        // This value is not counted down, so the light stays on and the ticks stop.
        if(onTime == 0xFFFF) {
            return;
        }
        // The guard keeps an on-time of 0 from wrapping round to 65535.
        if(onTime > 0) {
            onTime--;
            Attributes::OnTime::Set(endpoint, onTime);
        }
        // The time has run out. From OnTime 3 the ticks write 2, 1 and 0, and the light goes off
        // on the third, about 300 ms after the start. OffWaitTime is cleared, so no off-wait
        // follows an expiry.
        if(onTime == 0) {
            Attributes::OffWaitTime::Set(endpoint, 0);
            Attributes::OnOff::Set(endpoint, false);
            return;
        }
    } else {
        // Neither value is counted: 0 means no wait is running, and 0xFFFF is left as it stands.
        if(offWaitTime == 0 || offWaitTime == 0xFFFF) {
            return;
        }
        offWaitTime--;
        Attributes::OffWaitTime::Set(endpoint, offWaitTime);
        if(offWaitTime == 0) {
            return;
        }
    }
    // Reached only while the active count is still above 0; the timer fires once, so each tick
    // must ask for the next.
    ScheduleTimer(endpoint);
}

// The start-up behaviour: StartUpOnOff (when not null) decides the value restored from storage.
void OnOffServer::initOnOffServer(EndpointId endpoint) {
    DataModel::Nullable<StartUpOnOffEnum> startUp;
    // A null or unreadable setting leaves the stored OnOff value in force.
    if(Attributes::StartUpOnOff::Get(endpoint, startUp) != Status::Success || startUp.IsNull()) {
        return;
    }
    bool current = false;
    if(getOnOffValue(endpoint, &current) != Status::Success) {
        return;
    }
    bool target = current;
    switch(startUp.Value()) {
    case StartUpOnOffEnum::kOff:
        target = false;
        break;
    case StartUpOnOffEnum::kOn:
        target = true;
        break;
    case StartUpOnOffEnum::kToggle:
        // Toggles against the restored value: a light that was on before the restart comes up off.
        target = !current;
        break;
    default:
        return;
    }
    // Writes only a real change. The write bypasses setOnOffValue, so OnTime, OffWaitTime and
    // GlobalSceneControl keep their values.
    if(target != current) {
        Attributes::OnOff::Set(endpoint, target);
    }
}

void OnOffServer::shutdownOnOffServer(EndpointId endpoint) {
    // Drops a pending tick so that the countdown does not run on for an endpoint that has been
    // shut down.
    CancelTimer(endpoint);
}

void emberAfOnOffClusterServerInitCallback(EndpointId endpoint) {
    OnOffServer::Instance().initOnOffServer(endpoint);
}

void MatterOnOffClusterServerShutdownCallback(EndpointId endpoint) {
    OnOffServer::Instance().shutdownOnOffServer(endpoint);
}

// The command's data has nothing the server needs, so only the path is passed on; the same holds
// for On, Toggle and the global scene recall.
bool emberAfOnOffClusterOffCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                    const Commands::Off::DecodableType& commandData) {
    (void)commandData;
    return OnOffServer::Instance().offCommand(commandObj, commandPath);
}

bool emberAfOnOffClusterOnCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                   const Commands::On::DecodableType& commandData) {
    (void)commandData;
    return OnOffServer::Instance().onCommand(commandObj, commandPath);
}

bool emberAfOnOffClusterToggleCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                       const Commands::Toggle::DecodableType& commandData) {
    (void)commandData;
    return OnOffServer::Instance().toggleCommand(commandObj, commandPath);
}

bool emberAfOnOffClusterOffWithEffectCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                              const Commands::OffWithEffect::DecodableType& commandData) {
    return OnOffServer::Instance().offWithEffectCommand(commandObj, commandPath, commandData);
}

bool emberAfOnOffClusterOnWithRecallGlobalSceneCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                        const Commands::OnWithRecallGlobalScene::DecodableType& commandData) {
    (void)commandData;
    return OnOffServer::Instance().onWithRecallGlobalSceneCommand(commandObj, commandPath);
}

// The data is passed along because it holds the option bits and both times that the command works
// with.
bool emberAfOnOffClusterOnWithTimedOffCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                               const Commands::OnWithTimedOff::DecodableType& commandData) {
    return OnOffServer::Instance().onWithTimedOffCommand(commandObj, commandPath, commandData);
}
