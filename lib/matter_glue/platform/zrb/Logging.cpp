// The Matter stack's log sink: each line goes to the system log under the tag "Matter", its
// module's name in brackets at the start, at a level chosen by its category.
#include <stdio.h>

#include "lib/support/logging/CHIPLogging.h"
#include "platform/logging/LogV.h"
#include "vesk/core/vesk_log.h"

namespace chip {
namespace Logging {
namespace Platform {

namespace {

// Long enough for every line the stack writes; longer ones are cut.
constexpr size_t kLineSize = 256;

VeskLogLevel LevelOf(uint8_t category) {
    switch(category) {
    case kLogCategory_Error:
        return VeskLogLevelError;
    case kLogCategory_Detail:
        return VeskLogLevelDebug;
    default:
        return VeskLogLevelInfo;
    }
}

}  // namespace

void LogV(const char* module, uint8_t category, const char* format, va_list args) {
    char line[kLineSize];
    // The backspace takes back the blank that the system log puts after the tag.
    int prefix = snprintf(line, sizeof(line), "\b[%s] ", module);
    if(prefix < 0 || static_cast<size_t>(prefix) >= sizeof(line)) {
        prefix = 0;
    }
    vsnprintf(line + prefix, sizeof(line) - static_cast<size_t>(prefix), format, args);
    vesk_log_print_format(LevelOf(category), "Matter", "%s", line);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
