// The chip's keyed object store, as the firmware uses it: data objects and counter objects
// under 24-bit keys, kept in a region of flash that survives power cycles.
//
// Every operation is one call that takes the store's lock through the hooks nvm3_lockBegin() and
// nvm3_lockEnd() (nvm3_lock.h), which the application provides. A write or a deletion that the
// power interrupts leaves the object with its previous content or its new one, never damaged,
// and never touches any other object.
//
// Capacity (this device's store): 40,960 bytes of flash in 10 pages of 4,096 bytes, one page of
// which is always kept erased for compaction. Each object takes its size rounded up to 4 bytes
// plus a 12-byte header; an object is at most NVM3_MAX_OBJECT_SIZE bytes. When the pages are
// full, writing compacts the oldest page (copying what is still current to the newest page and
// erasing it); a write that cannot find room even then fails with ECODE_NVM3_ERR_STORAGE_FULL
// and changes nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Ecode_t;
typedef uint32_t nvm3_ObjectKey_t;

typedef struct nvm3_Handle nvm3_Handle_t;

#define ECODE_NVM3_OK ((Ecode_t)0)
#define ECODE_NVM3_ERR_BASE ((Ecode_t)0xF000E000u)
#define ECODE_NVM3_ERR_NOT_OPENED (ECODE_NVM3_ERR_BASE | 0x01u)           // not initialised
#define ECODE_NVM3_ERR_INIT_FAILED (ECODE_NVM3_ERR_BASE | 0x02u)          // the flash could not be opened
#define ECODE_NVM3_ERR_PARAMETER (ECODE_NVM3_ERR_BASE | 0x03u)            // a null pointer
#define ECODE_NVM3_ERR_KEY_INVALID (ECODE_NVM3_ERR_BASE | 0x04u)          // key above NVM3_KEY_MAX
#define ECODE_NVM3_ERR_KEY_NOT_FOUND (ECODE_NVM3_ERR_BASE | 0x05u)        // no such object
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA (ECODE_NVM3_ERR_BASE | 0x06u)   // a counter read as data
#define ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER (ECODE_NVM3_ERR_BASE | 0x07u)
#define ECODE_NVM3_ERR_WRITE_DATA_SIZE (ECODE_NVM3_ERR_BASE | 0x08u)      // above NVM3_MAX_OBJECT_SIZE
#define ECODE_NVM3_ERR_READ_DATA_SIZE (ECODE_NVM3_ERR_BASE | 0x09u)       // beyond the object's end
#define ECODE_NVM3_ERR_STORAGE_FULL (ECODE_NVM3_ERR_BASE | 0x0Au)
#define ECODE_NVM3_ERR_WRITE_FAILED (ECODE_NVM3_ERR_BASE | 0x0Bu)         // the flash refused a program
#define ECODE_NVM3_ERR_ERASE_FAILED (ECODE_NVM3_ERR_BASE | 0x0Cu)         // the flash refused an erase
#define ECODE_NVM3_ERR_READ_FAILED (ECODE_NVM3_ERR_BASE | 0x0Du)          // the flash could not be read

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

#define NVM3_KEY_MAX ((nvm3_ObjectKey_t)0xFFFFFFu)
#define NVM3_MAX_OBJECT_SIZE 4068u

// `type` receives NVM3_OBJECTTYPE_DATA or _COUNTER, `len` the data size (4 for a counter).
Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
// The first `value_len` bytes of a data object (at most its size).
Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t value_len);
// `value_len` bytes from offset `ofs` (the range must lie within the object).
Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t value_len);
// Creates or replaces a data object (a counter under the key becomes data). 0 bytes is allowed.
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t value_len);
Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value);
// Creates or replaces a counter object.
Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value);
// Adds 1 to a counter (a missing counter counts from 0); `new_value` may be null.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* new_value);
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key);
// Number of objects (data and counters).
size_t nvm3_countObjects(nvm3_Handle_t* h);
// Up to `key_list_size` keys in [key_min, key_max], ascending, into `key_list`; returns how many
// objects lie in the range (all of them, also when the list is too short).
size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* key_list, size_t key_list_size,
                        nvm3_ObjectKey_t key_min, nvm3_ObjectKey_t key_max);
// Deletes every object (erases every page).
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h);

#ifdef __cplusplus
}
#endif
