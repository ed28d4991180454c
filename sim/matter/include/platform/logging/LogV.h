// The platform's log sink: every line of the stack ends here, with its module's short name, its
// category, and the message still to be formatted. The platform supplies the definition.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
