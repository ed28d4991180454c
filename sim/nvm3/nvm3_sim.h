// The object store stand-in's own controls, for the simulation and its tests (the firmware
// sees only include/).
//
// Layout on flash: pages of 4,096 bytes. A page in use starts with a 16-byte header (magic,
// sequence number, a reserved word, CRC-32 of the first 12 bytes); a page of all 0xFF is free.
// Entries follow the header back to back, each a 12-byte header (key in the low 24 bits and the
// kind in the high byte of the first word; the data length; CRC-32 over the two first words and
// the data) and the data padded with 0xFF to a multiple of 4. Kinds: data, counter, deletion.
// The newest entry of a key, in page-sequence and then position order, is the object.
//
// Interrupted operations, found when the store is opened: a page whose header is not valid and
// that is not all 0xFF (a torn page header, a torn erase) is erased again; an entry whose CRC
// does not match ends its page (in the newest page, no entry is appended behind it: the next
// write starts a new page), so a torn write reads as if it had not happened.
#pragma once

#include <stdint.h>

#include <string>

#include "nvm3.h"
#include "sim/flash/sim_flash.h"

// This device's region.
constexpr uint32_t kNvm3SimRegionSize = 40960;
constexpr uint32_t kNvm3SimPageSize = 4096;

// Backs the default instance with the file at `path` (created erased when missing, mode 0600),
// replacing any earlier backing. False and a message in `error` when it cannot be opened.
bool nvm3_sim_use_file(const char* path, std::string* error);
// Backs the default instance with a flash that the caller owns and keeps open (tests: an
// in-memory flash, power-loss injection). Null goes back to the stand-in's own memory flash.
void nvm3_sim_use_flash(SimFlash* flash);
// The flash behind the default instance (the stand-in's memory flash when nothing was given).
SimFlash* nvm3_sim_default_flash(void);

// A separate instance on `flash` (of kNvm3SimRegionSize bytes), opened as nvm3_initDefault opens
// the default one. Null and the error in `status` when it cannot be opened.
nvm3_Handle_t* nvm3_sim_open(SimFlash* flash, Ecode_t* status);
void nvm3_sim_close(nvm3_Handle_t* handle);

// Figures of an open instance.
struct Nvm3SimStats {
    uint32_t pages_used;
    uint32_t pages_free;
    uint64_t compactions;  // pages compacted since opened
    size_t live_bytes;     // flash taken by the current objects, headers and padding included
};
Nvm3SimStats nvm3_sim_stats(nvm3_Handle_t* handle);
