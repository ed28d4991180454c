// Names of the stack's errors for log lines.
#include "lib/core/CHIPError.h"

#include <stdio.h>

namespace chip {

namespace {

struct ErrorName {
    uint32_t value;
    const char* name;
};

const ErrorName kErrorNames[] = {
    {0x00, "Success"},
    {0x03, "Incorrect state"},
    {0x0B, "No memory"},
    {0x13, "Integrity check failed"},
    {0x19, "Buffer too small"},
    {0x22, "End of TLV"},
    {0x23, "TLV underrun"},
    {0x24, "Invalid TLV element"},
    {0x25, "Invalid TLV tag"},
    {0x27, "Wrong TLV type"},
    {0x2D, "Not implemented"},
    {0x2F, "Invalid argument"},
    {0x32, "Timeout"},
    {0x6C, "Unsupported feature"},
    {0x9F, "Persisted storage failed"},
    {0xA0, "Value not found in the persisted storage"},
    {0xAC, "Internal error"},
    {0x201, "Config not found"},
};

}  // namespace

const char* ChipError::Format() const {
    for(const ErrorName& entry : kErrorNames) {
        if(entry.value == mError) {
            return entry.name;
        }
    }
    // One simulated processor runs firmware code at a time, so one buffer serves every caller
    // until its next call.
    static char text[12];
    snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(mError));
    return text;
}

}  // namespace chip
