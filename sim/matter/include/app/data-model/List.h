// Lists of the data model: List<T> to encode (a span of items), DecodableList<T> to decode
// (an iterator over a TLV array that decodes each item as it goes, in Decode.h).
#pragma once

#include "lib/core/TLV.h"
#include "lib/support/Span.h"

namespace chip {
namespace app {
namespace DataModel {

template <typename T>
using List = Span<T>;

// Decoded lists; defined with the decoders (Decode.h).
template <typename T>
class DecodableList;

}  // namespace DataModel
}  // namespace app
}  // namespace chip
