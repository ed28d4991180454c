// Records: the runtime's service directory. A service publishes a pointer to its instance under a
// text name; any thread obtains it by name, waiting until the owner has published it, so services
// may start in any order. Records are never destroyed.
#pragma once

#include "vesk/core/vesk_base.h"

// Bits of a record's event flag.
typedef enum {
    VeskRecordFlagReady = 1,  // the record has data
} VeskRecordFlag;

// Creates the registry. Called once by vesk_init.
void vesk_record_init(void);

// Publishes `data` under `name` (both required) with the calling thread as owner. A name can be
// created only once: a second create stops the system.
void vesk_record_create(const char* name, void* data);

// Waits without limit until the record exists, counts one more holder and returns its data.
void* vesk_record_open(const char* name);
// The same with a timeout in ticks; null when the record did not appear in time. The name stays
// known (an entry without data) either way.
void* vesk_record_open_ex(const char* name, uint32_t timeout);

// Counts one holder less. The record must exist; closing more often than opening stops the
// system with "Closed more times than opened".
void vesk_record_close(const char* name);

// Bookkeeping of one record, for diagnostics.
typedef struct {
    VeskThreadId owner;
    void* data;
    uint16_t holders_count;
    uint16_t waiting_count;
} VeskRecordInfo;

// False when the name has never been mentioned.
bool vesk_record_get_info(const char* name, VeskRecordInfo* info);
