// The firmware's memory image: its writable data (sections fw_data and fw_bss of the firmware
// image) can be restored to the state it had at process start, which is what a reset does to
// the chip's RAM. Stopping the kernel and restoring the image is a power cycle.
#pragma once

#include <stddef.h>

// Restores fw_data to its initial contents and zeroes fw_bss. Only while no firmware code runs.
void sim_image_reset(void);
// True when the address lies in the firmware's writable data.
bool sim_image_contains(const void* address);
size_t sim_image_data_size(void);
size_t sim_image_bss_size(void);
