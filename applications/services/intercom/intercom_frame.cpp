/*
 * Builds, checks and prints link frames. Building stores the header and payload first and then the
 * check computed over them; validation recomputes that same checksum on a frame and compares. Both
 * go through one checksum function, so a change to the covered range affects sending and receiving
 * alike. Nothing is kept between calls: each function works only on the memory it is given.
 */
#include "applications/services/intercom/intercom_frame.h"

#include <string.h>

#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_string.h"

// Payload bytes per line of a frame dump.
#define INTERCOM_DUMP_BYTES_PER_LINE 32u

uint16_t intercom_crc16_update(uint16_t crc, const uint8_t* data, size_t size) {
    uint16_t c = crc;
    for(size_t i = 0; i < size; i++) {
        // The polynomial's low part is x^2 + x + 1, so the table entry for x is x ^ 2x ^ 4x.
        uint16_t x = (uint16_t)(data[i] ^ (c >> 8));
        // x is at most 0xFF, so its largest shift, 0x3FC, fits in 16 bits and needs no further
        // reduction. Starting from 0, the byte 0x01 gives 1 ^ 2 ^ 4 = 7.
        c = (uint16_t)((c << 8) ^ x ^ (x << 1) ^ (x << 2));
    }
    return c;
}

uint16_t intercom_frame_get_checksum(const IntercomFrame* frame) {
    vesk_check(frame);
    uint16_t data_size = frame->data_size;
    vesk_check(data_size <= INTERCOM_FRAME_DATA_SIZE);
    return intercom_crc16_update(0, (const uint8_t*)frame, INTERCOM_FRAME_HEADER_SIZE + data_size);
}

bool intercom_frame_is_valid(const IntercomFrame* frame) {
    vesk_check(frame);
    // Tested first because the checksum function halts on an oversized count, whereas a damaged
    // frame should merely be reported as invalid.
    if(frame->data_size > INTERCOM_FRAME_DATA_SIZE) {
        return false;
    }
    return frame->check == intercom_frame_get_checksum(frame);
}

size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t data_size) {
    vesk_check(frame);
    vesk_check(data || data_size == 0);
    size_t taken = data_size < INTERCOM_FRAME_DATA_SIZE ? data_size : INTERCOM_FRAME_DATA_SIZE;
    frame->channel_id = channel_id;
    frame->data_size = (uint16_t)taken;
    if(taken > 0) {
        memcpy(frame->data, data, taken);
    }
    frame->check = intercom_frame_get_checksum(frame);
    return taken;
}

void intercom_dump_frame(const IntercomFrame* frame) {
    vesk_check(frame);
    uint8_t channel_id = frame->channel_id;
    uint16_t data_size = frame->data_size;
    uint16_t check = frame->check;
    VeskString* text = vesk_string_alloc_printf("chan : %hhu\r\nsize : %hu\r\ndata : \r\n", channel_id, data_size);
    // A line at a time: a formatted call for each of the 1,019 bytes costs far more than the dump.
    static const char digits[] = "0123456789ABCDEF";
    // Three characters per byte, plus the leading line break and the terminator: 32 * 3 + 3 = 99.
    char line[INTERCOM_DUMP_BYTES_PER_LINE * 3 + 3];
    // 1,019 bytes make 31 full lines and a last one of 27; the inner loop's first condition ends
    // that one early.
    for(size_t start = 0; start < INTERCOM_FRAME_DATA_SIZE; start += INTERCOM_DUMP_BYTES_PER_LINE) {
        size_t at = 0;
        if(start > 0) {
            line[at++] = '\r';
            line[at++] = '\n';
        }
        for(size_t i = start; i < INTERCOM_FRAME_DATA_SIZE && i < start + INTERCOM_DUMP_BYTES_PER_LINE; i++) {
            line[at++] = digits[frame->data[i] >> 4];
            line[at++] = digits[frame->data[i] & 0xFu];
            line[at++] = ' ';
        }
        line[at] = '\0';
        vesk_string_cat_str(text, line);
    }
    vesk_string_cat_printf(text, "\r\ncheck: 0x%04X\r\n", check);
    vesk_log_tx((const uint8_t*)vesk_string_get_cstr(text), vesk_string_size(text));
    vesk_string_free(text);
}
