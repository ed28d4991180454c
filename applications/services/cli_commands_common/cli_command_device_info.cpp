// device_info: the device-information registry's properties, one "key: value" a line.
#include <stdio.h>

#include "applications/services/cli_commands_common/cli_commands_common.h"
#include "applications/services/device_info/device_info.h"
#include "vesk/core/vesk_record.h"

// Pads the key to 30 columns so that the colons line up; a longer key is not cut but moves its
// colon to the right.
static void cli_command_device_info_print(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

void cli_command_device_info(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    DeviceInfo* dev_info = (DeviceInfo*)vesk_record_open(DEVICE_INFO_RECORD_NAME);
    // Lines are printed from the callback, one per property, with no list built here.
    device_info_query(dev_info, cli_command_device_info_print, '_', NULL);
    vesk_record_close(DEVICE_INFO_RECORD_NAME);
}
