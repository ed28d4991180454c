// Decoding of data-model values from the TLV element a reader is positioned on.
#pragma once

#include <type_traits>

#include "app/data-model/List.h"
#include "app/data-model/Nullable.h"
#include "lib/core/Optional.h"
#include "lib/core/TLV.h"
#include "lib/support/BitFlags.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace DataModel {

template <typename X, std::enable_if_t<std::is_integral<X>::value, int> = 0>
CHIP_ERROR Decode(TLV::TLVReader& reader, X& x) {
    return reader.Get(x);
}

template <typename X, std::enable_if_t<std::is_enum<X>::value, int> = 0>
CHIP_ERROR Decode(TLV::TLVReader& reader, X& x) {
    std::underlying_type_t<X> value;
    ReturnErrorOnFailure(reader.Get(value));
    x = static_cast<X>(value);
    return CHIP_NO_ERROR;
}

template <typename X, typename S>
CHIP_ERROR Decode(TLV::TLVReader& reader, BitFlags<X, S>& x) {
    S value;
    ReturnErrorOnFailure(reader.Get(value));
    x.SetRaw(value);
    return CHIP_NO_ERROR;
}

inline CHIP_ERROR Decode(TLV::TLVReader& reader, ByteSpan& x) {
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
    return reader.Get(x);
}

inline CHIP_ERROR Decode(TLV::TLVReader& reader, CharSpan& x) {
    return reader.Get(x);
}

template <typename X, std::enable_if_t<std::is_class<X>::value &&
                                           std::is_same<decltype(std::declval<X&>().Decode(std::declval<TLV::TLVReader&>())),
                                                        CHIP_ERROR>::value,
                                       int> = 0>
CHIP_ERROR Decode(TLV::TLVReader& reader, X& x) {
    return x.Decode(reader);
}

template <typename X>
CHIP_ERROR Decode(TLV::TLVReader& reader, Nullable<X>& x) {
    if(reader.GetType() == TLV::kTLVType_Null) {
        x.SetNull();
        return CHIP_NO_ERROR;
    }
    return Decode(reader, x.SetNonNull());
}

template <typename X>
CHIP_ERROR Decode(TLV::TLVReader& reader, Optional<X>& x) {
    return Decode(reader, x.Emplace());
}

// A list: an iterator over the TLV array, each item decoded as it is reached.
template <typename T>
class DecodableList {
public:
    DecodableList() { mReader.Init(nullptr, 0); }

    // Keeps a reader on the array (the element the reader is positioned on).
    CHIP_ERROR SetReader(const TLV::TLVReader& reader) {
        if(reader.GetType() != TLV::kTLVType_Array) {
            return CHIP_ERROR_WRONG_TLV_TYPE;
        }
        mReader = reader;
        mHaveList = true;
        return CHIP_NO_ERROR;
    }
    void SetEmpty() { mHaveList = false; }

    class Iterator {
    public:
        explicit Iterator(const TLV::TLVReader& reader, bool haveList) {
            if(haveList) {
                TLV::TLVReader copy = reader;
                mStatus = copy.OpenContainer(mReader);
            } else {
                mDone = true;
            }
        }
        // The next item; false at the end or on an error (see GetStatus).
        bool Next() {
            if(mDone || !mStatus.IsSuccess()) {
                return false;
            }
            CHIP_ERROR err = mReader.Next();
            if(err == CHIP_END_OF_TLV) {
                mDone = true;
                return false;
            }
            if(err.IsSuccess()) {
                err = DataModel::Decode(mReader, mValue);
            }
            mStatus = err;
            return err.IsSuccess();
        }
        const T& GetValue() const { return mValue; }
        CHIP_ERROR GetStatus() const { return mStatus; }

    private:
        TLV::TLVReader mReader;
        T mValue{};
        CHIP_ERROR mStatus;
        bool mDone = false;
    };

    Iterator begin() const { return Iterator(mReader, mHaveList); }
    // Walks the whole list once to count it; the error of a bad item ends the count.
    CHIP_ERROR ComputeSize(size_t* size) const {
        size_t count = 0;
        Iterator it = begin();
        while(it.Next()) {
            count++;
        }
        *size = count;
        return it.GetStatus();
    }

private:
    TLV::TLVReader mReader;
    bool mHaveList = false;
};

template <typename X>
CHIP_ERROR Decode(TLV::TLVReader& reader, DecodableList<X>& x) {
    return x.SetReader(reader);
}

// Walks a structure: each element with a context tag goes to `field(tagNumber)`, which decodes it
// or skips it; the result is the walk's status (success at the end of the structure).
template <typename FieldHandler>
CHIP_ERROR DecodeStruct(TLV::TLVReader& reader, FieldHandler field) {
    TLV::TLVType outer;
    VerifyOrReturnError(reader.GetType() == TLV::kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while((err = reader.Next()).IsSuccess()) {
        TLV::Tag tag = reader.GetTag();
        if(!TLV::IsContextTag(tag)) {
            continue;
        }
        ReturnErrorOnFailure(field(static_cast<uint8_t>(TLV::TagNumFromTag(tag))));
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    return reader.ExitContainer(outer);
}

}  // namespace DataModel
}  // namespace app
}  // namespace chip
