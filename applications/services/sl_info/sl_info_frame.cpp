/*
 * Builds a report frame by clearing it whole and then copying each string into its fixed field.
 */
#include "applications/services/sl_info/sl_info.h"

#include <string.h>

#include "vesk/core/vesk_check.h"

static void sl_info_field(char* field, const char* text) {
    size_t length = strlen(text);
    // A text of 200 characters is cut to 128, and its NUL lands at index 128, the field's last
    // byte.
    if(length > SL_INFO_FIELD_SIZE - 1) length = SL_INFO_FIELD_SIZE - 1;
    memcpy(field, text, length);
    field[length] = '\0';
}

void sl_info_frame_fill(SlInfoIntercomFrame* frame, const char* key, const char* value, bool last) {
    vesk_check(frame != NULL && key != NULL && value != NULL);
    // The bytes behind each terminator are sent too, so they must not hold leftovers from the
    // caller's stack.
    memset(frame, 0, sizeof(*frame));
    sl_info_field(frame->key, key);
    sl_info_field(frame->value, value);
    frame->is_last = last ? 1 : 0;
}
