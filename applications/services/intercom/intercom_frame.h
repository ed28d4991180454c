// Host link frames: the one fixed-size unit that crosses the link in both directions once the
// two sides are synchronised. There is no start marker and no length on the wire beyond the
// fixed size: both sides count 1,024-byte frames from the end of the handshake on.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Logical channels. The value of IntercomChannelIdMax is the channel of the link's own meta frames.
typedef enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11,
} IntercomChannelId;

#define INTERCOM_FRAME_SIZE 1024u
// Payload capacity of one frame.
#define INTERCOM_FRAME_DATA_SIZE 1019u
// Bytes in front of the payload: the channel and the payload size.
#define INTERCOM_FRAME_HEADER_SIZE 3u

// Packed, little-endian, exactly INTERCOM_FRAME_SIZE bytes. Only the first data_size bytes of
// data are meaningful and covered by the check; the rest may hold anything.
typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "IntercomFrame must be 1,024 bytes");

// CRC-16 (polynomial 0x0007, initial value 0, most significant bit first, no reflection, no final
// XOR) continued from `crc` over `size` bytes.
uint16_t intercom_crc16_update(uint16_t crc, const uint8_t* data, size_t size);

// The checksum of the frame's first 3 + data_size bytes. data_size must be at most 1,019.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);

// data_size is at most 1,019 and check equals the checksum. The channel is not looked at.
bool intercom_frame_is_valid(const IntercomFrame* frame);

// Copies at most 1,019 bytes of `data` into the frame, stores the copied count, the channel and
// the check; returns the copied count. Payload bytes beyond the copied count are left as they are.
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t data_size);

// Writes a readable dump of the frame (channel, size, all 1,019 payload bytes, check) to the log
// output in one piece.
void intercom_dump_frame(const IntercomFrame* frame);
