// The network processor's security side, as the simulation and its tests control it: its common
// flash, its internal wrapping key, and fault injection (the firmware sees only ../include/).
//
// State folder files: "nwp-flash.bin" (the common flash, 20,480 bytes) and "nwp-wrap.key" (the
// internal key, 32 random bytes made once per state folder). Both mode 0600; the key is never
// logged and leaves the stand-in in no other way. Without a state folder the flash lives in
// memory and the key is made afresh for the process.
#pragma once

#include <stdint.h>

#include <string>

#include "sim/flash/sim_flash.h"
#include "sl_status.h"

// Opens the state folder's files (creating them when missing). False and a message in `error`
// when they cannot be opened or the key file is damaged.
bool nwp_security_sim_use_state_folder(const char* dir, std::string* error);
// The common flash from now on; the caller owns it. Null goes back to the stand-in's own.
void nwp_security_sim_use_flash(SimFlash* flash);
SimFlash* nwp_security_sim_flash(void);

// At each power-on of the co-processor: the generator forgets its key and the entropy check,
// pending fault injections are dropped, wrapping is offered again.
void nwp_security_sim_power_on(void);

// Commands that fault injection can make fail.
typedef enum {
    NwpSimCommandFlashRead,
    NwpSimCommandFlashWrite,
    NwpSimCommandFlashErase,
    NwpSimCommandAes,
    NwpSimCommandEcdsa,
    NwpSimCommandWrap,
    NwpSimCommandTrngEntropy,
    NwpSimCommandTrngProgramKey,
    NwpSimCommandTrngRandom,
    NwpSimCommandCount,
} NwpSimCommand;

// The next `count` commands of the kind answer `status` and do nothing else.
void nwp_security_sim_fail_next(NwpSimCommand command, sl_status_t status, uint32_t count);
// The next common-flash write stores one bit wrong although the processor reports success (a
// weak flash cell that its own check does not catch).
void nwp_security_sim_corrupt_next_write(void);
// A processor firmware without key wrapping (every wrap answers SL_STATUS_SI91X_KEY_WRAP_NOT_SUPPORTED).
void nwp_security_sim_set_wrap_supported(bool supported);
// The master boot record the chip was made with (SL_SI91X_MBR_SIZE bytes); by default every
// security feature is off and the variant is 0x01.
void nwp_security_sim_set_mbr(const uint8_t* bytes);
void nwp_security_sim_reset_mbr(void);

// Commands carried out (or refused) so far, by kind.
uint64_t nwp_security_sim_command_count(NwpSimCommand command);
