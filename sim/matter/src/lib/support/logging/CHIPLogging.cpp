// The stack's log entry: hands each line with its module's short name to the platform's sink.
#include "lib/support/logging/CHIPLogging.h"

#include "platform/logging/LogV.h"

namespace chip {
namespace Logging {

namespace {

const char* const kModuleNames[kLogModule_Max] = {
    "-",   "IN",  "BLE", "ML",  "SM",  "EM",  "TLV", "ASN", "CR",  "CTL", "AL",  "SC",  "BDX", "DMG",
    "DC",  "DD",  "ECH", "FP",  "NP",  "SD",  "SP",  "SWU", "FS",  "TS",  "HB",  "CSL", "EVL", "SPT",
    "TOO", "ZCL", "SH",  "DL",  "SPL", "SVR", "DIS", "IM",  "TST", "OSS", "ATM", "CSM", "ICD",
};

}  // namespace

const char* GetModuleName(LogModule module) {
    return module < kLogModule_Max ? kModuleNames[module] : kModuleNames[0];
}

void LogV(LogModule module, LogCategory category, const char* format, va_list args) {
    Platform::LogV(GetModuleName(module), category, format, args);
}

void Log(LogModule module, LogCategory category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(module, category, format, args);
    va_end(args);
}

}  // namespace Logging
}  // namespace chip
