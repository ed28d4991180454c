// The Identify cluster server: a device identifies itself (here by blinking its status light)
// while IdentifyTime counts down from what a commissioner wrote or the Identify command set;
// TriggerEffect runs an effect. The application binds an Identify object to the endpoint.
#pragma once

#include <stdint.h>

#include "app-common/zap-generated/cluster-enums.h"
#include "lib/core/DataModelTypes.h"

struct Identify {
    using onIdentifyStartCb = void (*)(Identify* identify);
    using onIdentifyStopCb = onIdentifyStartCb;
    using onEffectIdentifierCb = onIdentifyStartCb;

    Identify(chip::EndpointId endpoint, onIdentifyStartCb onIdentifyStart, onIdentifyStopCb onIdentifyStop,
             chip::app::Clusters::Identify::IdentifyTypeEnum identifyType, onEffectIdentifierCb onEffectIdentifier = nullptr,
             chip::app::Clusters::Identify::EffectIdentifierEnum effectIdentifier =
                 chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
             chip::app::Clusters::Identify::EffectVariantEnum effectVariant =
                 chip::app::Clusters::Identify::EffectVariantEnum::kDefault);
    ~Identify();

    chip::EndpointId mEndpoint;
    onIdentifyStartCb mOnIdentifyStart;
    onIdentifyStopCb mOnIdentifyStop;
    chip::app::Clusters::Identify::IdentifyTypeEnum mIdentifyType;
    onEffectIdentifierCb mOnEffectIdentifier;
    chip::app::Clusters::Identify::EffectIdentifierEnum mCurrentEffectIdentifier;
    chip::app::Clusters::Identify::EffectIdentifierEnum mTargetEffectIdentifier;
    chip::app::Clusters::Identify::EffectVariantEnum mEffectVariant;
    bool mActive = false;
    Identify* mNext = nullptr;
};
