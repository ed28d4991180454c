// The frames of the Matter channel of the host link. Every frame, in both directions, is one
// MatterIntercomFrame of exactly 538 bytes, zero-filled before it is composed; multi-byte
// fields are little-endian and enumerations one byte wide.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    MatterIntercomFrameTypeInitialization = 0,    // host to service
    MatterIntercomFrameTypeBackendReady = 1,      // service to host
    MatterIntercomFrameTypeSwitchState = 2,       // both
    MatterIntercomFrameTypeSwitchStartupMode = 3, // host to service
    MatterIntercomFrameTypeReset = 4,             // host to service
    MatterIntercomFrameTypeCommission = 5,        // host to service
    MatterIntercomFrameTypePairingCodes = 6,      // service to host
    MatterIntercomFrameTypeCommissionStatus = 7,  // service to host
    MatterIntercomFrameTypeFabricCountUpdate = 8, // service to host
    MatterIntercomFrameTypeMax = 9,
} MatterIntercomFrameType;

typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
    MatterSwitchStateMax = 3,
} MatterSwitchState;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
    MatterSwitchStartupModeMAX = 4,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
    MatterCommissioningStatusMAX = 4,
} MatterCommissioningStatus;

#define MATTER_CD_DATA_SIZE 512
#define MATTER_HW_VERSION_STR_SIZE 20
#define MATTER_QR_CODE_SIZE 256
#define MATTER_MANUAL_CODE_SIZE 27

typedef struct __attribute__((packed)) {
    uint8_t data[MATTER_CD_DATA_SIZE];  // DER-encoded certification declaration
    uint16_t length;                    // valid bytes of data
} MatterCertificateDeclaration;

typedef struct __attribute__((packed)) {
    uint8_t hardware_version_num;
    char hardware_version_str[MATTER_HW_VERSION_STR_SIZE];  // NUL-terminated
    uint8_t padding;
    MatterCertificateDeclaration cd;
} MatterIntercomInitializationFrame;

typedef struct __attribute__((packed)) {
    uint8_t state;  // MatterSwitchState
} MatterIntercomSwitchStateFrame;

typedef struct __attribute__((packed)) {
    uint8_t mode;  // MatterSwitchStartupMode
} MatterIntercomStartupModeFrame;

typedef struct __attribute__((packed)) {
    uint8_t success;  // 1 when both codes were generated
    char qr_code[MATTER_QR_CODE_SIZE];
    char manual_code[MATTER_MANUAL_CODE_SIZE];  // with hyphens
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
    uint8_t status;  // MatterCommissioningStatus
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
    uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

typedef struct __attribute__((packed)) {
    uint8_t type;  // MatterIntercomFrameType
    uint8_t padding;
    union __attribute__((packed)) {
        uint8_t payload[536];
        MatterIntercomInitializationFrame initialization;
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup_mode;
        MatterIntercomPairingCodesFrame pairing_codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count_update;
    };
} MatterIntercomFrame;

static_assert(sizeof(MatterIntercomFrame) == 538, "a Matter frame is 538 bytes");
static_assert(offsetof(MatterIntercomFrame, initialization.cd.data) == 24, "the declaration starts at offset 24");
static_assert(offsetof(MatterIntercomFrame, initialization.cd.length) == 536, "its length is at offset 536");
static_assert(offsetof(MatterIntercomFrame, pairing_codes.qr_code) == 3, "the QR code starts at offset 3");
static_assert(offsetof(MatterIntercomFrame, pairing_codes.manual_code) == 259, "the manual code starts at 259");
