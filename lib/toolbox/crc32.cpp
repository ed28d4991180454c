#include "toolbox/crc32.h"

// One nibble at a time, low nibble first: a 16-entry table instead of 256.
static const uint32_t crc32_nibble_table[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u, 0x4DB26158u, 0x5005713Cu,
    0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu, 0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = (const uint8_t*)buffer;
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc = crc32_nibble_table[(crc ^ bytes[i]) & 0x0Fu] ^ (crc >> 4);
        crc = crc32_nibble_table[(crc ^ (bytes[i] >> 4)) & 0x0Fu] ^ (crc >> 4);
    }
    return ~crc;
}
