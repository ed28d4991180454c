// The Verhoeff check digit: the dihedral group D5's multiplication table, the permutation
// applied per position, and the inverses.
#include "setup_payload/Verhoeff.h"

#include <stdint.h>

namespace chip {

namespace {

const uint8_t kMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};

const uint8_t kPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
};

const uint8_t kInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

}  // namespace

char Verhoeff10::ComputeCheckChar(const char* digits, size_t length) {
    uint8_t c = 0;
    // The check digit will take position 0, so the given digits start at position 1 from the right.
    for(size_t i = 1; i <= length; i++) {
        char ch = digits[length - i];
        if(ch < '0' || ch > '9') {
            return 0;
        }
        c = kMultiply[c][kPermute[i % 8][ch - '0']];
    }
    return static_cast<char>('0' + kInverse[c]);
}

bool Verhoeff10::ValidateCheckChar(const char* text, size_t length) {
    if(length < 1) {
        return false;
    }
    char expected = ComputeCheckChar(text, length - 1);
    return expected != 0 && expected == text[length - 1];
}

}  // namespace chip
