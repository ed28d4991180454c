/*
 * Writes a network processor's version record as dotted text, with the security number ahead of
 * the patch number.
 */
#include "formatters/sl_rps_format.h"

#include "vesk/core/vesk_check.h"

void sl_rps_format_nwp_version(VeskString* string, const SlRpsNwpVersion* version) {
    vesk_check(string != NULL && version != NULL);
    // %x does not pad, so ROM 0x0E adds one digit, "e".
    vesk_string_printf(string, "%x%x.%u.%u.%u.%u.%u.%u", version->chip_id, version->rom_id, version->major,
                       version->minor, version->security, version->patch, version->customer_id, version->build);
}
