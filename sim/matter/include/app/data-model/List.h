// Lists of the data model: List<T> to encode (a span of items), DecodableList<T> to decode
// (an iterator over a TLV array that decodes each item as it goes).
#pragma once

#include "lib/core/TLV.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace DataModel {

template <typename T>
using List = Span<T>;

template <typename T>
CHIP_ERROR Decode(TLV::TLVReader& reader, T& x);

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
                err = Decode(mReader, mValue);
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

}  // namespace DataModel
}  // namespace app
}  // namespace chip
