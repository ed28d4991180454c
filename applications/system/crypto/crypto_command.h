// The `crypto` command: provisioning and inspection of key storage from the command line. It
// writes given keys, generates keys and certificate requests on the device, reads, lists and
// dumps stored records, wipes a partition and switches the storage between read-only and
// read-write. Its output is read by people and by host tooling, which takes the lines "RET: 0"
// (success) and "RET: 1" (failure) as the end of a step. Every line ends with CR LF.
//
// Arguments are words separated by blanks: partition (decimal, 0 Main or 1 User), type (decimal
// key type), id (hexadecimal), wrap (hexadecimal, non-zero wraps), size (decimal), readonly
// (decimal, 0 or 1). A number must be the whole word.
#pragma once

#include "containers/pipe.h"
#include "targets/vesk_hal/vesk_hal_crypto_key.h"
#include "vesk/core/vesk_string.h"

// The longest key a write takes.
#define CRYPTO_COMMAND_WRITE_MAX_SIZE 996u
// The subject of a request when none is given.
#define CRYPTO_COMMAND_DEFAULT_SUBJECT "CN=Default Subject, O=Default Org, C=Default Country"

void crypto_command(PipeSide* pipe, VeskString* args, void* context);

// The enumerator name of a key type, "Unknown type" for other values.
const char* crypto_command_show_type(uint32_t type);
