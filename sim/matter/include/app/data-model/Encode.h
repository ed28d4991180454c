// Encoding of data-model values in TLV: integers, booleans, enumerations (as their number),
// bitmaps, strings, nullables (null), optionals (nothing when absent), lists (arrays) and
// structures (their own Encode).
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

// bool also counts as integral, so the condition excludes it and leaves it to the overload that
// calls PutBoolean.
template <typename X, std::enable_if_t<std::is_integral<X>::value && !std::is_same<X, bool>::value, int> = 0>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, X x) {
    return writer.Put(tag, x);
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, bool x) {
    return writer.PutBoolean(tag, x);
}

template <typename X, std::enable_if_t<std::is_enum<X>::value, int> = 0>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, X x) {
    // The cast selects Put by the enum's underlying type, so an enum over uint8_t is written as a
    // uint8_t; a number with no enumerator is written as it stands.
    return writer.Put(tag, static_cast<std::underlying_type_t<X>>(x));
}

template <typename X, typename S>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, BitFlags<X, S> x) {
    return writer.Put(tag, x.Raw());
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, ByteSpan x) {
    return writer.Put(tag, x);
}

inline CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, CharSpan x) {
    return writer.Put(tag, x);
}

// Structures: anything with `Encode(TLVWriter&, Tag) const`.
template <typename X, std::enable_if_t<std::is_class<X>::value &&
                                           std::is_same<decltype(std::declval<X>().Encode(std::declval<TLV::TLVWriter&>(),
                                                                                          TLV::AnonymousTag())),
                                                        CHIP_ERROR>::value,
                                       int> = 0>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const X& x) {
    // This overload takes part only when the member call returns exactly CHIP_ERROR; the tag is
    // passed on for the structure to apply to itself.
    return x.Encode(writer, tag);
}

template <typename X>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const List<X>& list) {
    TLV::TLVType outer;
    // outer receives the type of the enclosing container, which EndContainer needs to return the
    // writer to it. An empty list still writes an array, with nothing in it.
    ReturnErrorOnFailure(writer.StartContainer(tag, TLV::kTLVType_Array, outer));
    for(auto& item : list) {
        // TLV array elements carry no tag of their own. The item's type picks the overload, and
        // the first error ends the loop.
        ReturnErrorOnFailure(Encode(writer, TLV::AnonymousTag(), item));
    }
    return writer.EndContainer(outer);
}

template <typename X>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const Nullable<X>& x) {
    // Null is written as an element under the same tag, so the reader can tell it from an absent
    // field.
    if(x.IsNull()) {
        return writer.PutNull(tag);
    }
    return Encode(writer, tag, x.Value());
}

template <typename X>
CHIP_ERROR Encode(TLV::TLVWriter& writer, TLV::Tag tag, const Optional<X>& x) {
    if(!x.HasValue()) {
        // Absence is a success that writes nothing. An Optional<Nullable<uint8_t>> thus has three
        // outcomes: no element when empty, a TLV null when it holds Null, and a number when it
        // holds 5.
        return CHIP_NO_ERROR;
    }
    return Encode(writer, tag, x.Value());
}


}  // namespace DataModel
}  // namespace app
}  // namespace chip
