// QR symbols in byte mode at error-correction level M, versions 1 to 10 (up to 213 bytes of
// text), and their drawing with the terminal's half-block characters.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace hostqr {

struct QrSymbol {
    int version = 0;  // 0: the text did not fit
    int size = 0;     // modules per side: 17 + 4 * version
    int mask = 0;
    std::vector<uint8_t> dark;  // size * size, row by row; 1 for a dark module

    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)] != 0; }
};

// The smallest symbol that holds `text`; version 0 when it is longer than 213 bytes.
QrSymbol qr_encode(const std::string& text);

// The symbol with a quiet zone of four modules, two rows of modules per line: the light modules
// drawn in the terminal's text colour (full, upper and lower half blocks) and the dark ones left
// in its background, which suits the usual light text on a dark background.
std::string qr_draw(const QrSymbol& symbol);

}  // namespace hostqr
