// External attributes: a cluster server registers an AttributeAccessInterface for its cluster
// (on one endpoint or all) and produces and consumes the values itself. Encoders and decoders
// carry the TLV writer or reader and the requesting subject.
#pragma once

#include "access/SubjectDescriptor.h"
#include "app/ConcreteAttributePath.h"
#include "app/data-model/Decode.h"
#include "app/data-model/Encode.h"
#include "lib/core/Optional.h"
#include "lib/core/TLV.h"

namespace chip {
namespace app {

class AttributeValueEncoder {
public:
    AttributeValueEncoder(TLV::TLVWriter& writer, TLV::Tag tag, const Access::SubjectDescriptor& subject)
        : mWriter(writer), mTag(tag), mSubject(subject) {}

    template <typename T>
    CHIP_ERROR Encode(const T& value) {
        mTriedEncode = true;
        return DataModel::Encode(mWriter, mTag, value);
    }
    CHIP_ERROR EncodeNull() {
        mTriedEncode = true;
        return mWriter.PutNull(mTag);
    }
    CHIP_ERROR EncodeEmptyList() {
        mTriedEncode = true;
        TLV::TLVType outer;
        ReturnErrorOnFailure(mWriter.StartContainer(mTag, TLV::kTLVType_Array, outer));
        return mWriter.EndContainer(outer);
    }

    class ListEncodeHelper {
    public:
        explicit ListEncodeHelper(TLV::TLVWriter& writer) : mWriter(writer) {}
        template <typename T>
        CHIP_ERROR Encode(const T& item) const {
            return DataModel::Encode(mWriter, TLV::AnonymousTag(), item);
        }

    private:
        TLV::TLVWriter& mWriter;
    };

    // `body(const ListEncodeHelper&)` encodes the items.
    template <typename ListBody>
    CHIP_ERROR EncodeList(ListBody body) {
        mTriedEncode = true;
        TLV::TLVType outer;
        ReturnErrorOnFailure(mWriter.StartContainer(mTag, TLV::kTLVType_Array, outer));
        ReturnErrorOnFailure(body(ListEncodeHelper(mWriter)));
        return mWriter.EndContainer(outer);
    }

    bool TriedEncode() const { return mTriedEncode; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return mSubject; }
    FabricIndex AccessingFabricIndex() const { return mSubject.fabricIndex; }

private:
    TLV::TLVWriter& mWriter;
    TLV::Tag mTag;
    const Access::SubjectDescriptor& mSubject;
    bool mTriedEncode = false;
};

class AttributeValueDecoder {
public:
    AttributeValueDecoder(TLV::TLVReader& reader, const Access::SubjectDescriptor& subject)
        : mReader(reader), mSubject(subject) {}

    template <typename T>
    CHIP_ERROR Decode(T& value) {
        mTriedDecode = true;
        return DataModel::Decode(mReader, value);
    }
    bool WillDecodeNull() const { return mReader.GetType() == TLV::kTLVType_Null; }
    bool TriedDecode() const { return mTriedDecode; }
    const Access::SubjectDescriptor& GetSubjectDescriptor() const { return mSubject; }
    FabricIndex AccessingFabricIndex() const { return mSubject.fabricIndex; }
    TLV::TLVReader& GetReader() { return mReader; }

private:
    TLV::TLVReader& mReader;
    const Access::SubjectDescriptor& mSubject;
    bool mTriedDecode = false;
};

class AttributeAccessInterface {
public:
    AttributeAccessInterface(Optional<EndpointId> endpoint, ClusterId cluster) : mEndpoint(endpoint), mCluster(cluster) {}
    virtual ~AttributeAccessInterface() = default;

    // Reads the value; an encoder left untried means "not handled here" (the store answers).
    virtual CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) = 0;
    // Writes the value; a decoder left untried means "not handled here".
    virtual CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) {
        (void)path;
        (void)decoder;
        return CHIP_NO_ERROR;
    }

    bool Matches(EndpointId endpoint, ClusterId cluster) const {
        return cluster == mCluster && (!mEndpoint.HasValue() || mEndpoint.Value() == endpoint);
    }
    AttributeAccessInterface* GetNext() const { return mNext; }
    void SetNext(AttributeAccessInterface* next) { mNext = next; }

private:
    Optional<EndpointId> mEndpoint;
    ClusterId mCluster;
    AttributeAccessInterface* mNext = nullptr;
};

// The cluster servers' registrations; an interface for the same endpoint and cluster as one
// registered already is refused.
bool registerAttributeAccessOverride(AttributeAccessInterface* attrOverride);
void unregisterAttributeAccessOverride(AttributeAccessInterface* attrOverride);
AttributeAccessInterface* GetAttributeAccessOverride(EndpointId endpoint, ClusterId cluster);

}  // namespace app
}  // namespace chip
