// The Identify cluster server.
#include "app/clusters/identify-server/identify-server.h"

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app-common/zap-generated/callback.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

using namespace chip;
using namespace chip::app;
namespace IdentifyCluster = chip::app::Clusters::Identify;
using IdentifyCluster::EffectIdentifierEnum;
using IdentifyCluster::EffectVariantEnum;
using IdentifyCluster::IdentifyTypeEnum;
namespace Attributes = IdentifyCluster::Attributes;
namespace Commands = IdentifyCluster::Commands;
using chip::Protocols::InteractionModel::Status;

namespace {

::Identify* sIdentifies;

::Identify* Find(EndpointId endpoint) {
    // The Identify objects form a linked list through mNext, newest first, so if two share an
    // endpoint the one built last is found. Callers must handle null for an endpoint without an
    // object.
    for(::Identify* i = sIdentifies; i != nullptr; i = i->mNext) {
        if(i->mEndpoint == endpoint) {
            return i;
        }
    }
    return nullptr;
}

// The endpoint number itself travels as the timer argument, so nothing is allocated or freed.
// Cancelling matches callback and argument, so starting and cancelling must both use this
// conversion.
void* EndpointAsState(EndpointId endpoint) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint));
}

// IdentifyTime counts down once a second.
void OnIdentifyTick(System::Layer* layer, void* appState) {
    (void)layer;
    EndpointId endpoint = static_cast<EndpointId>(reinterpret_cast<uintptr_t>(appState));
    uint16_t time = 0;
    // The tick does not restart the timer itself: writing the lower time leads to the
    // attribute-changed callback, which starts the next second or stops. From 3 the writes are 2,
    // 1 and 0. A time already at 0 is left alone, so it cannot wrap to 65535.
    if(Attributes::IdentifyTime::Get(endpoint, &time) == Status::Success && time > 0) {
        Attributes::IdentifyTime::Set(endpoint, static_cast<uint16_t>(time - 1));
    }
}

// How long an effect identifies when the application gives no effect handler of its own.
uint16_t EffectSeconds(EffectIdentifierEnum effect) {
    switch(effect) {
    case EffectIdentifierEnum::kBreathe:
        return 15;
    case EffectIdentifierEnum::kOkay:
        return 2;
    case EffectIdentifierEnum::kChannelChange:
        return 8;
    default:
        return 1;
    }
}

}  // namespace

::Identify::Identify(EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
                     IdentifyTypeEnum identifyType, onEffectIdentifierCb onEffectIdentifier,
                     EffectIdentifierEnum effectIdentifier, EffectVariantEnum effectVariant)
    : mEndpoint(endpoint),
      mOnIdentifyStart(onIdentifyStart),
      mOnIdentifyStop(onIdentifyStop),
      mIdentifyType(identifyType),
      mOnEffectIdentifier(onEffectIdentifier),
      mCurrentEffectIdentifier(effectIdentifier),
      mTargetEffectIdentifier(effectIdentifier),
      mEffectVariant(effectVariant) {
    // The object links its own address into the list, so it must not move while it lives.
    mNext = sIdentifies;
    sIdentifies = this;
}

::Identify::~Identify() {
    // Walking the links rather than the objects lets the head and later entries be unlinked the
    // same way.
    for(::Identify** link = &sIdentifies; *link != nullptr; link = &(*link)->mNext) {
        if(*link == this) {
            *link = mNext;
            return;
        }
    }
}

void emberAfIdentifyClusterServerInitCallback(EndpointId endpoint) {
    ::Identify* identify = Find(endpoint);
    // The type is published only if the application has built its Identify object before this
    // callback runs.
    if(identify != nullptr) {
        Attributes::IdentifyType::Set(endpoint, identify->mIdentifyType);
    }
}

// Turns changes of IdentifyTime into start and stop calls, whether a command or the tick wrote the
// value.
void MatterIdentifyClusterServerAttributeChangedCallback(const ConcreteAttributePath& attributePath) {
    if(attributePath.mAttributeId != Attributes::IdentifyTime::Id) {
        return;
    }
    EndpointId endpoint = attributePath.mEndpointId;
    ::Identify* identify = Find(endpoint);
    uint16_t time = 0;
    if(identify == nullptr || Attributes::IdentifyTime::Get(endpoint, &time) != Status::Success) {
        return;
    }
    if(time > 0) {
        // The flag makes the start handler run once per identification, not on every countdown
        // step. It is set before the call, so a handler that writes IdentifyTime does not start
        // itself again.
        if(!identify->mActive) {
            identify->mActive = true;
            if(identify->mOnIdentifyStart != nullptr) {
                identify->mOnIdentifyStart(identify);
            }
        }
        // Starting with the same callback and argument replaces a pending timer, so a new time
        // begins with a full second.
        DeviceLayer::SystemLayer().StartTimer(System::Clock::Seconds32(1), OnIdentifyTick, EndpointAsState(endpoint));
    } else {
        DeviceLayer::SystemLayer().CancelTimer(OnIdentifyTick, EndpointAsState(endpoint));
        if(identify->mActive) {
            identify->mActive = false;
            if(identify->mOnIdentifyStop != nullptr) {
                identify->mOnIdentifyStop(identify);
            }
        }
    }
}

bool emberAfIdentifyClusterIdentifyCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                            const Commands::Identify::DecodableType& commandData) {
    // Only the attribute is written; starting, counting and stopping follow from its change. A
    // time of 0 ends identification.
    commandObj->AddStatus(commandPath, Attributes::IdentifyTime::Set(commandPath.mEndpointId, commandData.identifyTime));
    return true;
}

bool emberAfIdentifyClusterTriggerEffectCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                 const Commands::TriggerEffect::DecodableType& commandData) {
    EndpointId endpoint = commandPath.mEndpointId;
    EffectIdentifierEnum effect = commandData.effectIdentifier;
    if(effect == EffectIdentifierEnum::kUnknownEnumValue ||
       commandData.effectVariant == EffectVariantEnum::kUnknownEnumValue) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    ::Identify* identify = Find(endpoint);
    // An application handler takes over completely and IdentifyTime is not touched. The effect and
    // variant are stored first because the handler receives only the object.
    if(identify != nullptr && identify->mOnEffectIdentifier != nullptr) {
        identify->mTargetEffectIdentifier = effect;
        identify->mEffectVariant = commandData.effectVariant;
        identify->mOnEffectIdentifier(identify);
        commandObj->AddStatus(commandPath, Status::Success);
        return true;
    }
    Status status;
    if(effect == EffectIdentifierEnum::kStopEffect) {
        status = Attributes::IdentifyTime::Set(endpoint, 0);
    } else if(effect == EffectIdentifierEnum::kFinishEffect) {
        uint16_t time = 0;
        Attributes::IdentifyTime::Get(endpoint, &time);
        // Finishing shortens the time to at most one second: 30 becomes 1, while 0 stays 0 so that
        // an idle endpoint does not start identifying.
        status = Attributes::IdentifyTime::Set(endpoint, time > 1 ? 1 : time);
    } else {
        if(identify != nullptr) {
            identify->mCurrentEffectIdentifier = effect;
        }
        // Without a handler the effect is shown as ordinary identification, for example 15 seconds
        // for kBreathe.
        status = Attributes::IdentifyTime::Set(endpoint, EffectSeconds(effect));
    }
    commandObj->AddStatus(commandPath, status);
    return true;
}
