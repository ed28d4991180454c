// Base-38 as the QR code's payload uses it: the digits, the capital letters, '-' and '.'. Every
// three bytes (a little-endian 24-bit number) become five characters, a last pair of bytes four
// characters and a last single byte two; the least significant digit comes first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {

// Writes the Base-38 text of `in` and a terminating NUL into `out`, shrinking `out` to the text's
// length (without the NUL); CHIP_ERROR_BUFFER_TOO_SMALL when it does not fit.
CHIP_ERROR base38Encode(ByteSpan in, MutableCharSpan& out);
// Characters needed for `bytes` bytes (without the NUL).
size_t base38EncodedLength(size_t bytes);
// Decodes Base-38 text into bytes, shrinking `out`; CHIP_ERROR_INVALID_INTEGER_VALUE for a
// character outside the alphabet or a chunk whose value does not fit its bytes,
// CHIP_ERROR_INVALID_STRING_LENGTH for a length that no byte count encodes to.
CHIP_ERROR base38Decode(CharSpan in, MutableByteSpan& out);

}  // namespace chip
