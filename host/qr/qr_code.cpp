/*
 * Encodes a text as a QR symbol in byte mode, versions 1 to 10, and draws a symbol as lines of
 * half-block characters. qr_encode() picks the smallest version that fits, codewords() builds the
 * bytes with their error correction, and a Grid takes first the fixed patterns and then the data.
 * The order matters, because data placement and masking skip the cells that the patterns have
 * marked as function cells. All eight masks are then tried on copies, and the one with the lowest
 * penalty is kept.
 */
#include "host/qr/qr_code.h"

#include <stdlib.h>

#include <algorithm>

namespace hostqr {

namespace {

// Both tables below are indexed by version up to this limit, so raising it needs a new row in
// each.
constexpr int kMaxVersion = 10;

// Level M: error-correction codewords per block, then the two groups' block counts and data
// codewords per block.
struct BlockLayout {
    int ec_per_block;
    int blocks1, data1;
    int blocks2, data2;
};
const BlockLayout kLayouts[kMaxVersion + 1] = {
    {0, 0, 0, 0, 0},     {10, 1, 16, 0, 0},  {16, 1, 28, 0, 0},  {26, 1, 44, 0, 0},
    {18, 2, 32, 0, 0},   {24, 2, 43, 0, 0},  {16, 4, 27, 0, 0},  {18, 4, 31, 0, 0},
    {22, 2, 38, 2, 39},  {22, 3, 36, 2, 37}, {26, 4, 43, 1, 44},
};
// Alignment pattern centres per version (the same list for rows and columns).
const std::vector<int> kAlignment[kMaxVersion + 1] = {
    {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50},
};

int data_capacity(int version) {
    const BlockLayout& l = kLayouts[version];
    // Version 10 holds 4 * 43 + 1 * 44 = 216 data codewords; its five blocks add 26
    // error-correction codewords each.
    return l.blocks1 * l.data1 + l.blocks2 * l.data2;
}

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
    int result = 0;
    for(int i = 7; i >= 0; i--) {
        // Doubles the result and, if bit 7 was set, folds it back into a byte. For 0x80 times 2
        // the shift gives 0x100, and XOR with 0x11D leaves 0x1D.
        result = (result << 1) ^ ((result >> 7) * 0x11D);
        result ^= ((b >> i) & 1) * a;
    }
    return uint8_t(result);
}

// Coefficients of the generator polynomial of `degree`, highest power first (its leading 1 left
// out).
std::vector<uint8_t> rs_generator(int degree) {
    std::vector<uint8_t> g(size_t(degree), 0);
    g[size_t(degree) - 1] = 1;
    uint8_t root = 1;
    for(int i = 0; i < degree; i++) {
        // Multiplies the polynomial by (x + root), with roots 1, 2, 4 and so on. g[j + 1] must
        // still hold its old value, so j runs upward. Degree 2 goes from {0, 1} to {1, 1} to {3,
        // 2}, which is x^2 + 3x + 2.
        for(size_t j = 0; j < g.size(); j++) {
            g[j] = gf_multiply(g[j], root);
            if(j + 1 < g.size()) g[j] ^= g[j + 1];
        }
        root = gf_multiply(root, 2);
    }
    return g;
}

// Polynomial long division, one data byte at a time. The remainder has as many bytes as the
// generator and is the block's error correction.
std::vector<uint8_t> rs_remainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator) {
    std::vector<uint8_t> rest(generator.size(), 0);
    for(uint8_t b : data) {
        // Taken before the shift below drops rest[0].
        uint8_t factor = b ^ rest[0];
        rest.erase(rest.begin());
        rest.push_back(0);
        for(size_t i = 0; i < rest.size(); i++) rest[i] ^= gf_multiply(generator[i], factor);
    }
    return rest;
}

// Packs bits into bytes, highest bit first. Writing 4 in 4 bits and then 5 in 8 bits gives 0x40,
// 0x50.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t value, int count) {
        for(int i = count - 1; i >= 0; i--) {
            if(bits % 8 == 0) bytes.push_back(0);
            if((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
};

// Mode, count, the text, terminator and padding, then the blocks' error correction,
// interleaved.
std::vector<uint8_t> codewords(const std::string& text, int version) {
    int capacity = data_capacity(version);
    BitWriter w;
    w.put(0x4, 4);
    w.put(uint32_t(text.size()), version <= 9 ? 8 : 16);
    for(unsigned char c : text) w.put(c, 8);
    size_t limit = size_t(capacity) * 8;
    // The text must fit the version, or this subtraction would wrap around. Two bytes of text in
    // version 1 use 4 + 8 + 16 = 28 bits; the terminator makes 32, and 12 padding bytes fill up
    // the 16.
    w.put(0, int(std::min<size_t>(4, limit - w.bits)));
    if(w.bits % 8 != 0) w.put(0, int(8 - w.bits % 8));
    // The XOR switches the padding between 0xEC and 0x11.
    for(uint8_t pad = 0xEC; w.bytes.size() < size_t(capacity); pad ^= 0xEC ^ 0x11) w.bytes.push_back(pad);

    const BlockLayout& l = kLayouts[version];
    std::vector<uint8_t> generator = rs_generator(l.ec_per_block);
    std::vector<std::vector<uint8_t>> data_blocks, ec_blocks;
    size_t at = 0;
    for(int b = 0; b < l.blocks1 + l.blocks2; b++) {
        size_t n = size_t(b < l.blocks1 ? l.data1 : l.data2);
        data_blocks.emplace_back(w.bytes.begin() + long(at), w.bytes.begin() + long(at + n));
        ec_blocks.push_back(rs_remainder(data_blocks.back(), generator));
        at += n;
    }
    std::vector<uint8_t> out;
    // Takes one codeword from each block in turn, which spreads local damage over several blocks.
    // In version 8 the blocks hold 38, 38, 39 and 39, so the last round takes from the longer two
    // only.
    for(size_t i = 0; i < size_t(std::max(l.data1, l.data2)); i++)
        for(const auto& block : data_blocks)
            if(i < block.size()) out.push_back(block[i]);
    for(size_t i = 0; i < size_t(l.ec_per_block); i++)
        for(const auto& block : ec_blocks) out.push_back(block[i]);
    return out;
}

// The square of modules, with a colour and a function flag for each cell. Version 1 is 21 cells
// wide and each further version adds 4. Coordinates are not checked, so callers must stay inside.
class Grid {
public:
    explicit Grid(int version) : size_(17 + 4 * version), dark_(size_t(size_ * size_), 0), function_(dark_.size(), 0) {}

    int size() const { return size_; }
    bool dark(int x, int y) const { return dark_[index(x, y)] != 0; }
    bool function(int x, int y) const { return function_[index(x, y)] != 0; }
    void set(int x, int y, bool dark) { dark_[index(x, y)] = dark ? 1 : 0; }
    void set_function(int x, int y, bool dark) {
        set(x, y, dark);
        function_[index(x, y)] = 1;
    }
    void flip(int x, int y) { dark_[index(x, y)] ^= 1; }
    const std::vector<uint8_t>& modules() const { return dark_; }

private:
    size_t index(int x, int y) const { return size_t(y) * size_t(size_) + size_t(x); }
    int size_;
    // function_ takes its size from dark_, so dark_ must stay declared before it.
    std::vector<uint8_t> dark_, function_;
};

void draw_finder(Grid& g, int cx, int cy) {
    for(int dy = -4; dy <= 4; dy++) {
        for(int dx = -4; dx <= 4; dx++) {
            int x = cx + dx, y = cy + dy;
            if(x < 0 || y < 0 || x >= g.size() || y >= g.size()) continue;
            // Distance in square rings: 0, 1 and 3 are dark, 2 is light, and 4 is the light
            // separator, of which the parts outside the symbol are skipped.
            int distance = std::max(abs(dx), abs(dy));
            g.set_function(x, y, distance != 2 && distance != 4);
        }
    }
}

void draw_format(Grid& g, int mask) {
    // Level M is 00 in the format's two level bits.
    int data = mask;
    int rest = data;
    // Computes the 10 check bits that follow the 5 data bits. The final XOR keeps mask 0, whose 15
    // bits would all be zero, from leaving the area blank.
    for(int i = 0; i < 10; i++) rest = (rest << 1) ^ ((rest >> 9) * 0x537);
    int bits = ((data << 10) | rest) ^ 0x5412;
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    int n = g.size();
    // The first copy bends around the upper left finder and steps over row and column 6, which
    // belong to the timing lines. The second is split between the other two finders.
    for(int i = 0; i <= 5; i++) g.set_function(8, i, bit(i));
    g.set_function(8, 7, bit(6));
    g.set_function(8, 8, bit(7));
    g.set_function(7, 8, bit(8));
    for(int i = 9; i < 15; i++) g.set_function(14 - i, 8, bit(i));
    for(int i = 0; i < 8; i++) g.set_function(n - 1 - i, 8, bit(i));
    for(int i = 8; i < 15; i++) g.set_function(8, n - 15 + i, bit(i));
    // This cell is dark in every symbol and carries no format bit.
    g.set_function(8, n - 8, true);
}

void draw_version(Grid& g, int version) {
    if(version < 7) return;
    int rest = version;
    // Twelve check bits for the version number, by the same shift-and-reduce method as in
    // draw_format().
    for(int i = 0; i < 12; i++) rest = (rest << 1) ^ ((rest >> 11) * 0x1F25);
    long bits = (long(version) << 12) | rest;
    for(int i = 0; i < 18; i++) {
        bool dark = ((bits >> i) & 1) != 0;
        // Two mirrored 3 by 6 blocks beside the upper right and lower left finders. In version 7,
        // 45 cells wide, the first covers columns 34 to 36 and rows 0 to 5.
        int a = g.size() - 11 + i % 3, b = i / 3;
        g.set_function(a, b, dark);
        g.set_function(b, a, dark);
    }
}

void draw_function_patterns(Grid& g, int version) {
    int n = g.size();
    // The timing lines are drawn over the full width first; the finders then overwrite their ends.
    for(int i = 0; i < n; i++) {
        g.set_function(6, i, i % 2 == 0);
        g.set_function(i, 6, i % 2 == 0);
    }
    draw_finder(g, 3, 3);
    draw_finder(g, n - 4, 3);
    draw_finder(g, 3, n - 4);
    const std::vector<int>& centres = kAlignment[version];
    size_t last = centres.empty() ? 0 : centres.size() - 1;
    for(size_t i = 0; i < centres.size(); i++) {
        for(size_t j = 0; j < centres.size(); j++) {
            // Not over the finders.
            if((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
            for(int dy = -2; dy <= 2; dy++)
                for(int dx = -2; dx <= 2; dx++)
                    g.set_function(centres[i] + dx, centres[j] + dy, std::max(abs(dx), abs(dy)) != 1);
        }
    }
    draw_format(g, 0);  // reserves the format areas; drawn again with the chosen mask
    draw_version(g, version);
}

// The zigzag from the lower right corner, two columns at a time, skipping the timing column.
void place_data(Grid& g, const std::vector<uint8_t>& data) {
    size_t i = 0;
    int n = g.size();
    for(int right = n - 1; right >= 1; right -= 2) {
        // Column 6 is the timing line. Moving to 5 keeps the remaining pairs at 5-4, 3-2 and 1-0.
        if(right == 6) right = 5;
        // The direction alternates from pair to pair. With 21 columns, right = 20 goes up, 18 goes
        // down, and the step from 8 to 5 still changes direction.
        bool upward = ((right + 1) & 2) == 0;
        for(int vert = 0; vert < n; vert++) {
            for(int j = 0; j < 2; j++) {
                int x = right - j;
                int y = upward ? n - 1 - vert : vert;
                // Cells left over once the data runs out stay light here, but are masked like the
                // others.
                if(g.function(x, y) || i >= data.size() * 8) continue;
                g.set(x, y, ((data[i / 8] >> (7 - i % 8)) & 1) != 0);
                i++;
            }
        }
    }
}

bool mask_bit(int mask, int x, int y) {
    switch(mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

void apply_mask(Grid& g, int mask) {
    for(int y = 0; y < g.size(); y++)
        for(int x = 0; x < g.size(); x++)
            if(!g.function(x, y) && mask_bit(mask, x, y)) g.flip(x, y);
}

// The standard's penalty of a finished symbol: runs, 2x2 blocks, finder-like stretches and the
// balance of dark and light.
long penalty(const Grid& g) {
    int n = g.size();
    long score = 0;
    auto line = [&](bool rows) {
        for(int a = 0; a < n; a++) {
            int run = 0;
            bool colour = false;
            std::vector<int> cells;
            for(int b = 0; b < n; b++) {
                bool d = rows ? g.dark(b, a) : g.dark(a, b);
                cells.push_back(d);
                if(b == 0 || d != colour) {
                    colour = d;
                    run = 1;
                } else if(++run == 5) {
                    score += 3;
                } else if(run > 5) {
                    score += 1;
                }
            }
            static const int kFinderLike[2][11] = {{1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1}};
            for(int b = 0; b + 11 <= n; b++)
                for(const auto& pattern : kFinderLike)
                    if(std::equal(pattern, pattern + 11, cells.begin() + b)) score += 40;
        }
    };
    line(true);
    line(false);
    long dark = 0;
    for(int y = 0; y < n; y++) {
        for(int x = 0; x < n; x++) {
            dark += g.dark(x, y);
            if(x + 1 < n && y + 1 < n) {
                bool c = g.dark(x, y);
                // Blocks may overlap: a 3 by 3 area of one colour holds four of them and costs 12.
                if(c == g.dark(x + 1, y) && c == g.dark(x, y + 1) && c == g.dark(x + 1, y + 1)) score += 3;
            }
        }
    }
    long total = long(n) * n;
    // Each full 5% by which the dark share strays from half costs 10, with an exact multiple
    // counted one step lower. For 250 dark of 441, the difference 590 rounds up to 2 totals, k is
    // 1 and the cost is 10.
    long k = (labs(dark * 20 - total * 10) + total - 1) / total - 1;
    return score + std::max(0L, k) * 10;
}

}  // namespace

QrSymbol qr_encode(const std::string& text) {
    QrSymbol symbol;
    int version = 1;
    // Mode and count take 12 bits up to version 9, 20 from version 10.
    while(version <= kMaxVersion && 4 + (version <= 9 ? 8 : 16) + 8 * text.size() > size_t(data_capacity(version)) * 8)
        version++;
    // A text over 213 bytes does not fit version 10, and the symbol is returned as constructed;
    // callers must check for that.
    if(version > kMaxVersion) return symbol;
    std::vector<uint8_t> data = codewords(text, version);
    Grid base(version);
    draw_function_patterns(base, version);
    place_data(base, data);
    long best = -1;
    for(int mask = 0; mask < 8; mask++) {
        // Each mask starts from the unmasked grid. The format bits are drawn before scoring
        // because the penalty counts them as well.
        Grid g = base;
        apply_mask(g, mask);
        draw_format(g, mask);
        long score = penalty(g);
        // On equal scores the lower mask number stays.
        if(best < 0 || score < best) {
            best = score;
            symbol.version = version;
            symbol.size = g.size();
            symbol.mask = mask;
            symbol.dark = g.modules();
        }
    }
    return symbol;
}

std::string qr_draw(const QrSymbol& symbol) {
    // The light border, four modules wide, that readers need around a symbol.
    constexpr int kQuiet = 4;
    int n = symbol.size + 2 * kQuiet;
    auto light = [&](int x, int y) {
        x -= kQuiet;
        y -= kQuiet;
        if(x < 0 || y < 0 || x >= symbol.size || y >= symbol.size) return true;
        // Light modules become the filled blocks, so the symbol reads correctly where the text is
        // lighter than its background.
        return !symbol.at(x, y);
    };
    std::string out;
    for(int y = 0; y < n; y += 2) {
        for(int x = 0; x < n; x++) {
            // Each character covers two rows. The height is odd, 29 for version 1, so the last of
            // its 15 lines has no lower row and leaves that half unfilled.
            bool top = light(x, y), bottom = y + 1 < n ? light(x, y + 1) : false;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    return out;
}

}  // namespace hostqr
