// The Matter service: makes the device a Matter on/off light for the host. It owns the Matter
// server, serves the Matter channel of the host link (Initialization with the certification
// declaration and hardware version, the switch state and its start-up behaviour, factory reset,
// commissioning with the pairing codes) and reports the switch's changes, the commissioning
// progress and the fabric count. Its thread is the Matter event-loop thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Service entry: builds the service, brings the Matter server up and runs the Matter event loop.
int32_t matter_srv(void* arg);

// Inserts hyphens into an 11- or 21-digit manual pairing code in place (groups of 4 and 3
// alternately: 4-3-4, or 4-3-4-3-4-3); an empty string is left alone. buf_size must be at least 27.
void matter_hyphenate_manual_code(char* buffer, size_t buf_size);
