// Key/value reports: keys built from parts joined by a separator, values given as text or
// formatted, each pair handed to a callback.
#pragma once

#include <stddef.h>

#include "vesk/core/vesk_string.h"

// Receives one pair; `last` is true for the final pair of a whole listing.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    VeskString* key;  // reused for every pair
    VeskString* value;
    PropertyValueCallback out;
    char sep;  // between key parts; '\0' joins them without separator
    bool last;
    void* context;
} PropertyValueContext;

// Builds the key from the first `nparts` arguments (texts). With `fmt` the remaining arguments
// are formatted with it into the value; without, the next argument is the value text. Then
// calls ctx->out(key, value, ctx->last, ctx->context).
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);
