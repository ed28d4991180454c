// The building blocks of the payload codecs: a structure is a list of fields (context tag and
// member); encoding writes them in order (absent optionals omitted), decoding walks the
// structure's elements and decodes those whose tag is a field id, skipping the rest.
// Enumerations read from the wire pass EnsureKnownEnumValue.
#pragma once

#include <type_traits>

#include "app-common/zap-generated/cluster-enums.h"
#include "app/data-model/Decode.h"
#include "app/data-model/Encode.h"

namespace chip {
namespace app {
namespace Clusters {
namespace Codec {

template <typename T>
struct Field {
    uint8_t id;
    T* value;
};

template <typename T>
Field<T> F(uint8_t id, T& value) {
    return Field<T>{id, &value};
}

template <typename E>
constexpr bool kIsClusterEnum =
    std::is_same_v<E, Identify::EffectIdentifierEnum> || requires { EnumKnownMax<E>::value; };

// Maps unknown enumeration values (also inside nullables and optionals) to the unknown value.
template <typename T>
void MakeKnown(T& value) {
    if constexpr(std::is_enum_v<T>) {
        if constexpr(kIsClusterEnum<T>) {
            value = EnsureKnownEnumValue(value);
        }
    }
}
template <typename T>
void MakeKnown(DataModel::Nullable<T>& value) {
    if(!value.IsNull()) {
        MakeKnown(value.Value());
    }
}
template <typename T>
void MakeKnown(Optional<T>& value) {
    if(value.HasValue()) {
        MakeKnown(value.Value());
    }
}

template <typename T>
CHIP_ERROR DecodeField(TLV::TLVReader& reader, T& value) {
    ReturnErrorOnFailure(DataModel::Decode(reader, value));
    MakeKnown(value);
    return CHIP_NO_ERROR;
}

template <typename... Fields>
CHIP_ERROR EncodeStruct(TLV::TLVWriter& writer, TLV::Tag tag, Fields... fields) {
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Structure, outer));
    CHIP_ERROR err = CHIP_NO_ERROR;
    [[maybe_unused]] auto encodeOne = [&writer, &err](auto field) {
        if(err.IsSuccess()) {
            err = DataModel::Encode(writer, TLV::ContextTag(field.id), *field.value);
        }
    };
    (encodeOne(fields), ...);
    ReturnErrorOnFailure(err);
    return writer.EndContainer(outer);
}

template <typename... Fields>
CHIP_ERROR DecodeStruct(TLV::TLVReader& reader, Fields... fields) {
    return DataModel::DecodeStruct(reader, [&reader, fields...](uint8_t id) -> CHIP_ERROR {
        CHIP_ERROR err = CHIP_NO_ERROR;
        bool matched = false;
        [[maybe_unused]] auto decodeOne = [&reader, &err, &matched, id](auto field) {
            if(!matched && id == field.id) {
                matched = true;
                err = DecodeField(reader, *field.value);
            }
        };
        (decodeOne(fields), ...);
        return err;
    });
}

}  // namespace Codec
}  // namespace Clusters
}  // namespace app
}  // namespace chip
