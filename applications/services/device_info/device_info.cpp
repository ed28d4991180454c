/*
 * Keeps a growing array of property providers behind one mutex and replays it to a single printer
 * on request. A query routes each property through a filter that carries the printer and narrows
 * the end-of-list flag. The mutex stays held for the whole walk, so a provider or printer that
 * registers or queries from the same thread would ask for a lock that thread already holds.
 */
#include "applications/services/device_info/device_info.h"

#include <stdlib.h>

#include "vesk/core/vesk_check.h"

DeviceInfo* device_info_alloc(void) {
    DeviceInfo* dev_info = (DeviceInfo*)malloc(sizeof(DeviceInfo));
    dev_info->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    return dev_info;
}

void device_info_register_segment(DeviceInfo* dev_info, DeviceInfoCallback callback, void* context) {
    vesk_check(dev_info != NULL && callback != NULL);
    vesk_check(vesk_mutex_acquire(dev_info->mutex, VeskWaitForever) == VeskStatusOk);
    // The array may move as it grows; holding the mutex until the new pointer and count are stored
    // keeps a query from walking the old block. With two segments stored, it grows to three and
    // fills index 2.
    DeviceInfoSegment* segments =
        (DeviceInfoSegment*)realloc(dev_info->segments, (dev_info->segments_count + 1) * sizeof(DeviceInfoSegment));
    segments[dev_info->segments_count].callback = callback;
    segments[dev_info->segments_count].context = context;
    dev_info->segments = segments;
    dev_info->segments_count++;
    vesk_check(vesk_mutex_release(dev_info->mutex) == VeskStatusOk);
}

static void device_info_filter(const char* key, const char* value, bool last, void* context) {
    DeviceInfoFilterContext* filter = (DeviceInfoFilterContext*)context;
    // With two providers of three properties each, the third property arrives with `last` true but
    // leaves with false; only the sixth keeps it.
    filter->print_callback(key, value, filter->is_last_segment && last, filter->print_context);
}

void device_info_query(DeviceInfo* dev_info, PropertyValueCallback print_callback, char separator, void* print_context) {
    vesk_check(dev_info != NULL && print_callback != NULL);
    vesk_check(vesk_mutex_acquire(dev_info->mutex, VeskWaitForever) == VeskStatusOk);
    DeviceInfoFilterContext filter = {print_callback, print_context, false};
    for(size_t i = 0; i < dev_info->segments_count; i++) {
        filter.is_last_segment = i + 1 == dev_info->segments_count;
        // The filter's address travels in place of the printer's context. It lives on this stack,
        // so a provider may use it only during the call.
        dev_info->segments[i].callback(device_info_filter, separator, dev_info->segments[i].context, &filter);
    }
    vesk_check(vesk_mutex_release(dev_info->mutex) == VeskStatusOk);
}
