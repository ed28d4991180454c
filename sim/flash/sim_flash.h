// A NOR flash part as the stand-ins that keep data use it (the object store, the network
// processor's common flash): erased bytes read 0xFF, a program can only clear bits (the result is
// the old content AND the new data), an erase sets a whole sector back to 0xFF.
//
// Backed by a file of the flash's size (written through at every program and erase, so that a
// killed process leaves exactly the operations that had completed) or by memory alone (tests).
//
// Power-loss injection: sim_flash_cut_power_after(flash, n) lets the n-th program or erase from
// then on be torn (a program writes only a prefix of its bytes, an erase clears only the start
// of its sector) and every operation after it fail without touching the flash, as if the power
// had gone during that operation. The torn length is picked from the operation's number, so
// each cut point tears at its own place, and the same cut tears the same way every run.
//
// Concurrency: the host calls of one flash are serialised by its own lock.
#pragma once

#include <stdint.h>

#include <string>

typedef struct SimFlash SimFlash;

typedef enum {
    SimFlashResultOk = 0,
    SimFlashResultOutOfRange = 1,  // the range leaves the flash, or an erase is not sector-aligned
    SimFlashResultPowerCut = 2,    // the power had gone: nothing was done
    SimFlashResultTorn = 3,        // the power went during this operation: it is partly done
    SimFlashResultIoError = 4,     // the backing file could not be written
} SimFlashResult;

// Opens (or creates, erased, with mode 0600) the file at `path` as a flash of `size` bytes with
// sectors of `sector_size` bytes. An existing file of another size is refused. Null and a message
// in `error` on failure.
SimFlash* sim_flash_open_file(const char* path, uint32_t size, uint32_t sector_size, std::string* error);
// A flash in memory only, erased.
SimFlash* sim_flash_open_memory(uint32_t size, uint32_t sector_size);
void sim_flash_close(SimFlash* flash);

uint32_t sim_flash_size(const SimFlash* flash);
uint32_t sim_flash_sector_size(const SimFlash* flash);

// Reads work while the power is cut as well (the image is what a restart will find).
SimFlashResult sim_flash_read(SimFlash* flash, uint32_t address, void* data, uint32_t length);
SimFlashResult sim_flash_program(SimFlash* flash, uint32_t address, const void* data, uint32_t length);
// Erases the sectors of [address, address + length); both must be multiples of the sector size.
// One operation per sector, in address order.
SimFlashResult sim_flash_erase(SimFlash* flash, uint32_t address, uint32_t length);

// Power-loss injection: the n-th program or erase after this call (1 is the next one) is torn.
// 0 switches the injection off.
void sim_flash_cut_power_after(SimFlash* flash, uint64_t n);
// Whether the power has been cut; the flash refuses every change until sim_flash_restore_power.
bool sim_flash_power_is_cut(const SimFlash* flash);
// The power is back (a boot after the cut): changes work again, no cut is pending.
void sim_flash_restore_power(SimFlash* flash);
// Programs and erases (sectors) carried out or torn since the flash was opened.
uint64_t sim_flash_operation_count(const SimFlash* flash);

// The whole image (size bytes) and a replacement of it, for tests and campaigns.
std::string sim_flash_image(const SimFlash* flash);
void sim_flash_set_image(SimFlash* flash, const std::string& image);
