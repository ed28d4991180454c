// The stack's logging: each line belongs to a module (a short name) and a category. Lines are
// formatted by the platform's log sink (chip::Logging::Platform::LogV), which decides where they
// go and at which level.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {

enum LogModule : uint8_t {
    kLogModule_NotSpecified = 0,
    kLogModule_Inet,
    kLogModule_Ble,
    kLogModule_MessageLayer,
    kLogModule_SecurityManager,
    kLogModule_ExchangeManager,
    kLogModule_TLV,
    kLogModule_ASN1,
    kLogModule_Crypto,
    kLogModule_Controller,
    kLogModule_Alarm,
    kLogModule_SecureChannel,
    kLogModule_BDX,
    kLogModule_DataManagement,
    kLogModule_DeviceControl,
    kLogModule_DeviceDescription,
    kLogModule_Echo,
    kLogModule_FabricProvisioning,
    kLogModule_NetworkProvisioning,
    kLogModule_ServiceDirectory,
    kLogModule_ServiceProvisioning,
    kLogModule_SoftwareUpdate,
    kLogModule_FailSafe,
    kLogModule_TimeService,
    kLogModule_Heartbeat,
    kLogModule_chipSystemLayer,
    kLogModule_EventLogging,
    kLogModule_Support,
    kLogModule_chipTool,
    kLogModule_Zcl,
    kLogModule_Shell,
    kLogModule_DeviceLayer,
    kLogModule_SetupPayload,
    kLogModule_AppServer,
    kLogModule_Discovery,
    kLogModule_InteractionModel,
    kLogModule_Test,
    kLogModule_OperationalSessionSetup,
    kLogModule_Automation,
    kLogModule_CASESessionManager,
    kLogModule_ICD,
    kLogModule_Max
};

enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

// The short name of a module as it appears in log lines ("DL", "ZCL", ...).
const char* GetModuleName(LogModule module);

void Log(LogModule module, LogCategory category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogV(LogModule module, LogCategory category, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace Logging
}  // namespace chip

#define ChipLogError(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Error, MSG, ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Progress, MSG, ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...) \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Detail, MSG, ##__VA_ARGS__)
#define ChipLogAutomation(MSG, ...)                                                                       \
    ::chip::Logging::Log(::chip::Logging::kLogModule_Automation, ::chip::Logging::kLogCategory_Automation, \
                         MSG, ##__VA_ARGS__)

// Arguments for "%s" of an error: its short text.
#define ErrorStr(err) ((err).Format())
// Arguments for "0x%08lx" of an error: its integer.
#define ChipErrorFormat() "0x%08lx"
#define ChipErrorArg(err) static_cast<unsigned long>((err).AsInteger())
