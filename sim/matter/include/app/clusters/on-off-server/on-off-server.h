// The On/Off cluster server with the Lighting feature: On, Off, Toggle and the effect commands,
// the timed-on behaviour of OnTime and OffWaitTime (tenths of a second), and StartUpOnOff
// applied when the endpoint starts.
#pragma once

#include <stdint.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "app/CommandHandler.h"
#include "protocols/interaction_model/StatusCode.h"

class OnOffServer {
public:
    static OnOffServer& Instance();

    // `command` is Off (0x00), On (0x01) or Toggle (0x02) of the cluster.
    chip::Protocols::InteractionModel::Status setOnOffValue(chip::EndpointId endpoint, chip::CommandId command,
                                                            bool initiatedByLevelChange);
    chip::Protocols::InteractionModel::Status getOnOffValue(chip::EndpointId endpoint, bool* currentOnOffValue);

    bool offCommand(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath);
    bool onCommand(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath);
    bool toggleCommand(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath);
    bool offWithEffectCommand(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath,
                              const chip::app::Clusters::OnOff::Commands::OffWithEffect::DecodableType& commandData);
    bool onWithRecallGlobalSceneCommand(chip::app::CommandHandler* commandObj,
                                        const chip::app::ConcreteCommandPath& commandPath);
    bool onWithTimedOffCommand(chip::app::CommandHandler* commandObj, const chip::app::ConcreteCommandPath& commandPath,
                               const chip::app::Clusters::OnOff::Commands::OnWithTimedOff::DecodableType& commandData);

    void initOnOffServer(chip::EndpointId endpoint);
    void shutdownOnOffServer(chip::EndpointId endpoint);

    // Counts OnTime or OffWaitTime down by one tenth of a second.
    void updateOnOffTimeCommand(chip::EndpointId endpoint);

private:
    bool SupportsLighting(chip::EndpointId endpoint);
    void ScheduleTimer(chip::EndpointId endpoint);
    void CancelTimer(chip::EndpointId endpoint);
};
