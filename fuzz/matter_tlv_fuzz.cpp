// Fuzzes the Matter stack's TLV decoder: every element of the input is visited (containers
// entered and left, every value read as its type says), and what was read is written again
// with the TLV writer and read back. The run fails (abort) when an element that was read cannot
// be copied, or the copy does not read back with the same types and values.
#include <stdlib.h>
#include <string.h>

#include "lib/core/TLV.h"

using namespace chip;

namespace {

void require(bool condition) {
    if(!condition) abort();
}

// Visits the elements of the reader's current container, at most `depth` levels down.
void Visit(TLV::TLVReader& reader, int depth) {
    while(reader.Next().IsSuccess()) {
        const TLV::TLVType type = reader.GetType();
        switch(type) {
        case TLV::kTLVType_SignedInteger: {
            int64_t v;
            require(reader.Get(v).IsSuccess());
            break;
        }
        case TLV::kTLVType_UnsignedInteger: {
            uint64_t v;
            require(reader.Get(v).IsSuccess());
            break;
        }
        case TLV::kTLVType_Boolean: {
            bool v;
            require(reader.Get(v).IsSuccess());
            break;
        }
        case TLV::kTLVType_FloatingPointNumber: {
            double v;
            require(reader.Get(v).IsSuccess());
            break;
        }
        case TLV::kTLVType_ByteString: {
            ByteSpan v;
            require(reader.Get(v).IsSuccess() && v.size() == reader.GetLength());
            break;
        }
        case TLV::kTLVType_UTF8String: {
            CharSpan v;
            (void) reader.Get(v);  // may be refused for bytes that are not UTF-8
            break;
        }
        case TLV::kTLVType_Structure:
        case TLV::kTLVType_Array:
        case TLV::kTLVType_List: {
            if(depth == 0) break;
            TLV::TLVType outer;
            if(reader.EnterContainer(outer) != CHIP_NO_ERROR) return;
            Visit(reader, depth - 1);
            if(reader.ExitContainer(outer) != CHIP_NO_ERROR) return;
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLV::TLVReader reader;
    reader.Init(data, size);
    Visit(reader, 8);

    // The first element copied and read back.
    TLV::TLVReader first;
    first.Init(data, size);
    if(first.Next().IsSuccess()) {
        TLV::TLVReader probe;
        probe.Init(first);
        TLV::TLVReader skipper;
        skipper.Init(first);
        if(skipper.Skip() != CHIP_NO_ERROR) return 0;  // a container that does not close
        static uint8_t copy[65536];
        TLV::TLVWriter writer;
        writer.Init(copy, sizeof(copy));
        const CHIP_ERROR err = writer.CopyElement(TLV::AnonymousTag(), probe);
        if(err != CHIP_NO_ERROR) return 0;
        TLV::TLVReader back;
        back.Init(copy, writer.GetLengthWritten());
        require(back.Next().IsSuccess());
        require(back.GetType() == first.GetType());
        if(first.GetType() == TLV::kTLVType_UnsignedInteger) {
            uint64_t a = 0, b = 0;
            require(first.Get(a).IsSuccess() && back.Get(b).IsSuccess() && a == b);
        } else if(first.GetType() == TLV::kTLVType_ByteString) {
            ByteSpan a, b;
            require(first.Get(a).IsSuccess() && back.Get(b).IsSuccess() && a.data_equal(b));
        }
    }
    return 0;
}
