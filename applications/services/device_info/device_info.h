// The device-information registry: providers register segments of key/value properties, and a
// query hands every property of every segment, in registration order, to one printer. The
// start-up hook publishes it as the record "device_info" with the device's own description
// (the board layer's information keys) as its provider.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "toolbox/property.h"
#include "vesk/core/vesk_mutex.h"

#define DEVICE_INFO_RECORD_NAME "device_info"

// A provider: emits its properties to `out` (passing `print_context` on), keys joined by `sep`.
typedef void (*DeviceInfoCallback)(PropertyValueCallback out, char sep, void* segment_context, void* print_context);

typedef struct {
    DeviceInfoCallback callback;
    void* context;
} DeviceInfoSegment;

typedef struct {
    VeskMutex* mutex;
    DeviceInfoSegment* segments;  // in registration order
    size_t segments_count;
} DeviceInfo;

// What the filter between a provider and the printer needs.
typedef struct {
    PropertyValueCallback print_callback;
    void* print_context;
    bool is_last_segment;
} DeviceInfoFilterContext;

DeviceInfo* device_info_alloc(void);
// Appends a provider (under the mutex).
void device_info_register_segment(DeviceInfo* dev_info, DeviceInfoCallback callback, void* context);
// Under the mutex, calls every provider in order; a property reaches `print_callback` with `last`
// true only when it is the last one of the last provider.
void device_info_query(DeviceInfo* dev_info, PropertyValueCallback print_callback, char separator, void* print_context);

// The start-up hook.
void device_info_on_system_start(void);
