// A cluster server that takes its commands itself (before the generated dispatcher): it
// registers for a cluster (on one endpoint or all) and answers through the command handler.
#pragma once

#include "app/CommandHandler.h"
#include "lib/core/Optional.h"

namespace chip {
namespace app {

class CommandHandlerInterface {
public:
    struct HandlerContext {
        HandlerContext(CommandHandler& handler, const ConcreteCommandPath& path, TLV::TLVReader& payload)
            : mCommandHandler(handler), mRequestPath(path), mPayload(payload) {}
        CommandHandler& mCommandHandler;
        const ConcreteCommandPath& mRequestPath;
        TLV::TLVReader& mPayload;
        bool mCommandHandled = false;

        void SetCommandHandled() { mCommandHandled = true; }
    };

    CommandHandlerInterface(Optional<EndpointId> endpoint, ClusterId cluster) : mEndpoint(endpoint), mCluster(cluster) {}
    virtual ~CommandHandlerInterface() = default;

    // Handles the command (SetCommandHandled) or leaves it to the generated dispatcher.
    virtual void InvokeCommand(HandlerContext& context) = 0;

    bool Matches(EndpointId endpoint, ClusterId cluster) const {
        return cluster == mCluster && (!mEndpoint.HasValue() || mEndpoint.Value() == endpoint);
    }
    CommandHandlerInterface* GetNext() const { return mNext; }
    void SetNext(CommandHandlerInterface* next) { mNext = next; }

private:
    Optional<EndpointId> mEndpoint;
    ClusterId mCluster;
    CommandHandlerInterface* mNext = nullptr;
};

}  // namespace app
}  // namespace chip
