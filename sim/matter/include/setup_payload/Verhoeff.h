// The Verhoeff check digit over decimal digits, as the manual pairing code carries it: it finds
// every single-digit error and every swap of neighbouring digits.
#pragma once

#include <stddef.h>

namespace chip {

class Verhoeff10 {
public:
    // The check character ('0' to '9') of `digits`, or 0 when a character is not a digit.
    static char ComputeCheckChar(const char* digits, size_t length);
    // Whether the last character of `text` is the check character of those before it.
    static bool ValidateCheckChar(const char* text, size_t length);
};

}  // namespace chip
