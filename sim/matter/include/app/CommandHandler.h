// What a command's handler answers through: a status, a cluster-specific status or a response
// of its own, and who sent the command over which session.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "access/SubjectDescriptor.h"
#include "app/ConcreteAttributePath.h"
#include "app/data-model/Encode.h"
#include "lib/core/TLV.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace Transport {
class SecureSession;
}

namespace app {

class CommandHandler {
public:
    // A value that encodes itself as TLV (a response's fields).
    class EncodableToTLV {
    public:
        virtual ~EncodableToTLV() = default;
        virtual CHIP_ERROR EncodeTo(TLV::TLVWriter& writer, TLV::Tag tag) const = 0;
    };

    virtual ~CommandHandler() = default;

    virtual void AddStatus(const ConcreteCommandPath& path, Protocols::InteractionModel::Status status,
                           const char* context = nullptr) = 0;
    virtual void AddClusterSpecificSuccess(const ConcreteCommandPath& path, uint8_t clusterStatus) = 0;
    virtual void AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t clusterStatus) = 0;
    virtual void AddResponseData(const ConcreteCommandPath& path, CommandId responseCommandId,
                                 const EncodableToTLV& encodable) = 0;

    template <typename CommandData>
    void AddResponse(const ConcreteCommandPath& path, const CommandData& data) {
        class Adapter : public EncodableToTLV {
        public:
            explicit Adapter(const CommandData& d) : mData(d) {}
            CHIP_ERROR EncodeTo(TLV::TLVWriter& writer, TLV::Tag tag) const override { return mData.Encode(writer, tag); }

        private:
            const CommandData& mData;
        };
        AddResponseData(path, CommandData::GetCommandId(), Adapter(data));
    }

    virtual Access::SubjectDescriptor GetSubjectDescriptor() const = 0;
    FabricIndex GetAccessingFabricIndex() const { return GetSubjectDescriptor().fabricIndex; }
    // The session the command came over; null when there is none.
    virtual Transport::SecureSession* GetSecureSession() const = 0;
};

// A command handler that keeps the one answer of one command: a status, or a response encoded
// as TLV (an anonymous structure). The interaction model wraps the answer into its message.
class BufferedCommandHandler : public CommandHandler {
public:
    static constexpr size_t kMaxResponseLength = 900;

    BufferedCommandHandler(const Access::SubjectDescriptor& subject, Transport::SecureSession* session)
        : mSubject(subject), mSession(session) {}

    void AddStatus(const ConcreteCommandPath& path, Protocols::InteractionModel::Status status,
                   const char* context = nullptr) override;
    void AddClusterSpecificSuccess(const ConcreteCommandPath& path, uint8_t clusterStatus) override;
    void AddClusterSpecificFailure(const ConcreteCommandPath& path, uint8_t clusterStatus) override;
    void AddResponseData(const ConcreteCommandPath& path, CommandId responseCommandId,
                         const EncodableToTLV& encodable) override;
    Access::SubjectDescriptor GetSubjectDescriptor() const override { return mSubject; }
    Transport::SecureSession* GetSecureSession() const override { return mSession; }

    bool HasAnswer() const { return mAnswers > 0; }
    // More than one answer to one command is a handler's mistake.
    size_t AnswerCount() const { return mAnswers; }
    bool HasResponse() const { return mHasResponse; }
    Protocols::InteractionModel::Status GetStatus() const { return mStatus; }
    bool HasClusterStatus() const { return mHasClusterStatus; }
    uint8_t GetClusterStatus() const { return mClusterStatus; }
    CommandId GetResponseCommandId() const { return mResponseCommandId; }
    ByteSpan GetResponse() const { return ByteSpan(mResponse, mResponseLength); }

private:
    Access::SubjectDescriptor mSubject;
    Transport::SecureSession* mSession;
    size_t mAnswers = 0;
    bool mHasResponse = false;
    Protocols::InteractionModel::Status mStatus = Protocols::InteractionModel::Status::Success;
    bool mHasClusterStatus = false;
    uint8_t mClusterStatus = 0;
    CommandId mResponseCommandId = kInvalidCommandId;
    uint8_t mResponse[kMaxResponseLength] = {};
    size_t mResponseLength = 0;
};

}  // namespace app
}  // namespace chip
