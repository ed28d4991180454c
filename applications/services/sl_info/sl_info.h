// The chip-information report: once per boot, when the host link is up, the device's description
// goes to the host on the SlInfo channel, one property per frame. Nothing is received on it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SL_INFO_FIELD_SIZE 129u

// One property: key and value NUL-terminated, cut to 128 characters; `is_last` 1 on the last one.
typedef struct __attribute__((packed)) {
    char key[SL_INFO_FIELD_SIZE];
    char value[SL_INFO_FIELD_SIZE];
    uint8_t is_last;
} SlInfoIntercomFrame;

static_assert(sizeof(SlInfoIntercomFrame) == 259, "a report frame is 259 bytes");

// Fills one frame.
void sl_info_frame_fill(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last);

// The start-up hook.
void sl_info_on_system_start(void);
