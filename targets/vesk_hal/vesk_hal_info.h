// The co-processor's description as an ordered list of key/value pairs: the firmware it runs, the
// network processor's firmware and MAC addresses, the security configuration recorded in the
// chip's boot record, and whether the key storage holds the complete provisioned key set. Every
// key starts with the part "sl"; the caller picks the character that joins the parts.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "toolbox/property.h"
#include "vesk/core/vesk_string.h"

// The network processor's facts, each "unknown" until read.
typedef struct {
    VeskString* firmware_version;
    VeskString* mac_ble;
    VeskString* mac_wifi;
} VeskHalInfoNwp;

// The SiWx917 master boot record (496 bytes), read in place.
typedef struct {
    uint8_t bytes[496];
} VeskHalInfo917Mbr;

// The fields the description uses, as (byte, first bit, bit count) of the record.
typedef enum : uint8_t {
    VeskHalInfoMbrFieldTaSecureBootEnable,
    VeskHalInfoMbrFieldTaAntiRollBack,
    VeskHalInfoMbrFieldTaDigitalSignatureValidation,
    VeskHalInfoMbrFieldM4AntiRollBack,
    VeskHalInfoMbrFieldM4DigitalSignatureValidation,
    VeskHalInfoMbrFieldTaEncryptFirmware,
    VeskHalInfoMbrFieldM4SecureBootEnable,
    VeskHalInfoMbrFieldM4EncryptFirmware,
    VeskHalInfoMbrFieldDisableTaJtag,
    VeskHalInfoMbrFieldDisableM4Jtag,
    VeskHalInfoMbrFieldDisableM4AccessFrmTassSec,
    VeskHalInfoMbrFieldM4FwEncryptionMode,
    VeskHalInfoMbrFieldMbrVariant,
    VeskHalInfoMbrFieldMax,
} VeskHalInfoMbrField;

// The key verification behind "sl.enclave.valid": the application registers it (it belongs to the
// crypto backup service); without one the pair reads "false".
typedef bool (*VeskHalInfoEnclaveCheck)(void);
void vesk_hal_info_set_enclave_check(VeskHalInfoEnclaveCheck check);

// Emits every pair in order, synchronously in the calling thread; `last` is true for the final
// pair only. Nothing when the build has no version record. Slow: up to ten rounds of network
// processor queries and a full key-storage check; never from interrupts.
void vesk_hal_info_get(PropertyValueCallback out, char sep, void* context);

VeskHalInfoNwp* vesk_hal_info_nwp_alloc(void);
void vesk_hal_info_nwp_free(VeskHalInfoNwp* nwp);
// Waits for the record "wifi", then reads the three facts, up to ten rounds until all succeed.
void vesk_hal_info_get_nwp(VeskHalInfoNwp* nwp);
// Each one network processor query; false (and the string unchanged) when it fails.
bool vesk_hal_info_get_nwp_version(VeskString* string);
bool vesk_hal_info_get_nwp_ble_mac(VeskString* string);
bool vesk_hal_info_get_nwp_wifi_mac(VeskString* string);

// 0 and 0.
void vesk_hal_info_get_api_version(uint16_t* major, uint16_t* minor);
// "none", "ctr", "xts" for 0 to 2, "unknown" for anything else.
const char* vesk_hal_info_get_encryption_mode(uint8_t mode);

// The boot record as the application core reads it, and one of its fields.
const VeskHalInfo917Mbr* vesk_hal_info_get_mbr(void);
uint8_t vesk_hal_info_mbr_field(const VeskHalInfo917Mbr* mbr, VeskHalInfoMbrField field);
