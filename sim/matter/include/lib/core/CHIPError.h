// Error values of the Matter stack.
//
// A CHIP_ERROR is a 32-bit value: the range in bits 24 to 31 and a range-specific value in bits
// 0 to 23. Errors of the stack itself (range SDK) carry a part in bits 8 to 10 (core, inet,
// device layer, ASN.1, BLE, interaction-model global status, cluster status, application) and a
// code in bits 0 to 7, so the core's timeout is 0x32 and the device layer's "configuration value
// not found" is 0x201. Other ranges wrap the status of the platform below (the runtime's status
// in the OS range, lwIP's err_t in the LwIP range). Success is 0.
#pragma once

#include <stdint.h>

namespace chip {

class ChipError {
public:
    using StorageType = uint32_t;
    using ValueType = uint32_t;

    enum class Range : uint8_t {
        kSDK = 0x0,
        kOS = 0x1,
        kPOSIX = 0x2,
        kLwIP = 0x3,
        kOpenThread = 0x4,
        kPlatform = 0x5,
        kLastRange = kPlatform,
    };

    enum class SdkPart : uint8_t {
        kCore = 0,
        kInet = 1,
        kDevice = 2,
        kASN1 = 3,
        kBLE = 4,
        kIMGlobalStatus = 5,
        kIMClusterStatus = 6,
        kApplication = 7,
    };

    constexpr ChipError() : mError(0) {}
    constexpr ChipError(Range range, ValueType value)
        : mError((static_cast<StorageType>(range) << kRangeStart) | (value & kValueMask)) {}
    constexpr ChipError(SdkPart part, uint8_t code)
        : mError((static_cast<StorageType>(part) << kSdkPartStart) | code) {}

    // The stored integer, the form in which errors are logged ("0x%lx").
    constexpr StorageType AsInteger() const { return mError; }
    constexpr bool IsSuccess() const { return mError == 0; }
    constexpr Range GetRange() const { return static_cast<Range>(mError >> kRangeStart); }
    constexpr ValueType GetValue() const { return mError & kValueMask; }
    constexpr bool IsRange(Range range) const { return GetRange() == range; }
    constexpr bool IsPart(SdkPart part) const {
        return IsRange(Range::kSDK) && ((mError >> kSdkPartStart) & 0x7) == static_cast<StorageType>(part);
    }
    // The code within an SDK part (the interaction-model status of a kIMGlobalStatus error).
    constexpr uint8_t GetSdkCode() const { return static_cast<uint8_t>(mError & 0xFF); }

    constexpr bool operator==(const ChipError& other) const { return mError == other.mError; }
    constexpr bool operator!=(const ChipError& other) const { return mError != other.mError; }

    // A short text for logs: the error's name where known, else its number ("0x000000AC").
    const char* Format() const;

    static constexpr ChipError FromInteger(StorageType value) { return ChipError(value); }

private:
    explicit constexpr ChipError(StorageType raw) : mError(raw) {}

    static constexpr unsigned kRangeStart = 24;
    static constexpr StorageType kValueMask = 0x00FFFFFFu;
    static constexpr unsigned kSdkPartStart = 8;

    StorageType mError;
};

}  // namespace chip

using CHIP_ERROR = ::chip::ChipError;

#define CHIP_SDK_ERROR(part, code) (::chip::ChipError(::chip::ChipError::SdkPart::part, (code)))
#define CHIP_CORE_ERROR(code) CHIP_SDK_ERROR(kCore, (code))
#define CHIP_DEVICE_ERROR(code) CHIP_SDK_ERROR(kDevice, (code))
#define CHIP_IM_GLOBAL_STATUS(status) \
    CHIP_SDK_ERROR(kIMGlobalStatus, static_cast<uint8_t>(::chip::Protocols::InteractionModel::Status::status))
#define CHIP_IM_GLOBAL_STATUS_VALUE(value) CHIP_SDK_ERROR(kIMGlobalStatus, static_cast<uint8_t>(value))
#define CHIP_IM_CLUSTER_STATUS(value) CHIP_SDK_ERROR(kIMClusterStatus, static_cast<uint8_t>(value))
#define CHIP_ERROR_OS(value) (::chip::ChipError(::chip::ChipError::Range::kOS, static_cast<uint32_t>(value)))
#define CHIP_ERROR_LWIP(value) (::chip::ChipError(::chip::ChipError::Range::kLwIP, static_cast<uint32_t>(value)))

#define CHIP_NO_ERROR (::chip::ChipError())

// Core errors (part kCore).
#define CHIP_ERROR_SENDING_BLOCKED CHIP_CORE_ERROR(0x01)
#define CHIP_ERROR_CONNECTION_ABORTED CHIP_CORE_ERROR(0x02)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_MESSAGE_TOO_LONG CHIP_CORE_ERROR(0x04)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0B)
#define CHIP_ERROR_MESSAGE_INCOMPLETE CHIP_CORE_ERROR(0x0D)
#define CHIP_ERROR_UNKNOWN_KEY_TYPE CHIP_CORE_ERROR(0x0F)
#define CHIP_ERROR_KEY_NOT_FOUND CHIP_CORE_ERROR(0x10)
#define CHIP_ERROR_INVALID_UTF8 CHIP_CORE_ERROR(0x12)
#define CHIP_ERROR_INTEGRITY_CHECK_FAILED CHIP_CORE_ERROR(0x13)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_INVALID_TLV_CHAR_STRING CHIP_CORE_ERROR(0x15)
#define CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE CHIP_CORE_ERROR(0x17)
#define CHIP_ERROR_INVALID_MESSAGE_LENGTH CHIP_CORE_ERROR(0x18)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_DUPLICATE_KEY_ID CHIP_CORE_ERROR(0x1A)
#define CHIP_ERROR_WRONG_KEY_TYPE CHIP_CORE_ERROR(0x1B)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1C)
#define CHIP_ERROR_INVALID_IPK CHIP_CORE_ERROR(0x1D)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1E)
#define CHIP_ERROR_INVALID_LIST_LENGTH CHIP_CORE_ERROR(0x20)
#define CHIP_ERROR_FAILED_DEVICE_ATTESTATION CHIP_CORE_ERROR(0x21)
#define CHIP_END_OF_TLV CHIP_CORE_ERROR(0x22)
#define CHIP_ERROR_TLV_UNDERRUN CHIP_CORE_ERROR(0x23)
#define CHIP_ERROR_INVALID_TLV_ELEMENT CHIP_CORE_ERROR(0x24)
#define CHIP_ERROR_INVALID_TLV_TAG CHIP_CORE_ERROR(0x25)
#define CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG CHIP_CORE_ERROR(0x26)
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_CORE_ERROR(0x27)
#define CHIP_ERROR_TLV_CONTAINER_OPEN CHIP_CORE_ERROR(0x28)
#define CHIP_ERROR_INVALID_MESSAGE_TYPE CHIP_CORE_ERROR(0x2B)
#define CHIP_ERROR_UNEXPECTED_TLV_ELEMENT CHIP_CORE_ERROR(0x2C)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_CORE_ERROR(0x2D)
#define CHIP_ERROR_INVALID_ADDRESS CHIP_CORE_ERROR(0x2E)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2F)
#define CHIP_ERROR_TIMEOUT CHIP_CORE_ERROR(0x32)
#define CHIP_ERROR_INVALID_PASE_PARAMETER CHIP_CORE_ERROR(0x38)
#define CHIP_ERROR_UNSUPPORTED_CERT_FORMAT CHIP_CORE_ERROR(0x44)
#define CHIP_ERROR_CERT_USAGE_NOT_ALLOWED CHIP_CORE_ERROR(0x46)
#define CHIP_ERROR_CERT_EXPIRED CHIP_CORE_ERROR(0x47)
#define CHIP_ERROR_CERT_NOT_VALID_YET CHIP_CORE_ERROR(0x48)
#define CHIP_ERROR_CA_CERT_NOT_FOUND CHIP_CORE_ERROR(0x4A)
#define CHIP_ERROR_CERT_PATH_LEN_CONSTRAINT_EXCEEDED CHIP_CORE_ERROR(0x4B)
#define CHIP_ERROR_CERT_PATH_TOO_LONG CHIP_CORE_ERROR(0x4C)
#define CHIP_ERROR_CERT_NOT_TRUSTED CHIP_CORE_ERROR(0x50)
#define CHIP_ERROR_WRONG_CERT_DN CHIP_CORE_ERROR(0x52)
#define CHIP_ERROR_CERT_NOT_FOUND CHIP_CORE_ERROR(0x53)
#define CHIP_ERROR_INVALID_CASE_PARAMETER CHIP_CORE_ERROR(0x54)
#define CHIP_ERROR_CERT_LOAD_FAILED CHIP_CORE_ERROR(0x56)
#define CHIP_ERROR_INVALID_FABRIC_INDEX CHIP_CORE_ERROR(0x62)
#define CHIP_ERROR_TOO_MANY_CONNECTIONS CHIP_CORE_ERROR(0x63)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6C)
#define CHIP_ERROR_NOT_FOUND CHIP_CORE_ERROR(0x74)
#define CHIP_ERROR_FABRIC_EXISTS CHIP_CORE_ERROR(0x7D)
#define CHIP_ERROR_UNSUPPORTED_ENCRYPTION_TYPE CHIP_CORE_ERROR(0x83)
#define CHIP_ERROR_UNSUPPORTED_PLATFORM_FEATURE CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_CORE_ERROR(0x8F)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xA0)
#define CHIP_ERROR_IM_MALFORMED_COMMAND_DATA_IB CHIP_CORE_ERROR(0xA6)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xAC)
#define CHIP_ERROR_WRITE_FAILED CHIP_CORE_ERROR(0xAF)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xBF)
#define CHIP_ERROR_ENDPOINT_POOL_FULL CHIP_CORE_ERROR(0xC1)
#define CHIP_ERROR_INVALID_PUBLIC_KEY CHIP_CORE_ERROR(0xC8)

// Device-layer errors (part kDevice).
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_DEVICE_ERROR(0x01)
#define CHIP_DEVICE_ERROR_NOT_SERVICE_PROVISIONED CHIP_DEVICE_ERROR(0x02)
