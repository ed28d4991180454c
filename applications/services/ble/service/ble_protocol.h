// The BLE channel's protocol: one frame per host-link frame, a 14-byte header and its data.
// System frames carry the peripheral's commands and status reports, Service frames the values of
// the six GATT services (data packs, ble_service.h). Little-endian and packed; every field is a
// fixed-width integer, so the layout does not depend on the compiler's enumeration sizes.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum {
    BleServiceStatusReset = 0,
    BleServiceStatusInitialization = 1,  // never set
    BleServiceStatusReady = 2,
    BleServiceStatusAdvertising = 3,  // advertising, no bond stored
    BleServiceStatusConnectable = 4,  // advertising to the bonded central only
    BleServiceStatusConnected = 5,
    BleServiceStatusError = 6,
    BleServiceStatusCount = 7,
} BleServiceStatus;

typedef enum {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
    BleIntercomFrameSourceCount = 3,
} BleIntercomFrameSource;

typedef enum {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
    BleIntercomFrameTypeCount = 3,
} BleIntercomFrameType;

typedef enum {
    BleCommandUnknown = 0,
    BleCommandInit = 1,
    BleCommandDeinit = 2,
    BleCommandEnable = 3,
    BleCommandDisable = 4,
    BleCommandGetStatus = 5,
    BleCommandSetStatus = 6,
    BleCommandForgetPairing = 7,
    BleCommandCount = 8,
} BleSystemCommand;

typedef enum {
    BleServiceIndexGenericAccess = 0,
    BleServiceIndexGenericAttribute = 1,
    BleServiceIndexDeviceInfo = 2,
    BleServiceIndexBattery = 3,
    BleServiceIndexNordicUart = 4,
    BleServiceIndexHm10Uart = 5,
    BleServiceIndexCount = 6,
} BleServiceIndex;

typedef enum {
    BleServiceCommandUnknown = 0,
    BleServiceCommandInit = 1,
    BleServiceCommandDeinit = 2,
    BleServiceCommandRun = 3,
    BleServiceCommandUpdate = 4,
    BleServiceCommandCount = 5,
} BleServiceCommandEnum;

#define BLE_INTERCOM_FRAME_HEADER_SIZE 14u
// One frame travels in one link frame.
#define BLE_INTERCOM_FRAME_MAX_SIZE 1019u
#define BLE_INTERCOM_FRAME_MAX_DATA_SIZE (BLE_INTERCOM_FRAME_MAX_SIZE - BLE_INTERCOM_FRAME_HEADER_SIZE)
// The largest frame either side may send: the host's limit, and the co-processor keeps its own
// frames within it too.
#define BLE_INTERCOM_FRAME_LIMIT 1004u

typedef struct __attribute__((packed)) {
    uint8_t result;          // responses: success; service frames from the host: 0 reports an error
    uint8_t command;         // BleSystemCommand or BleServiceCommandEnum
    uint16_t service_index;  // BleServiceIndex (service frames), 0 in system frames
    uint32_t num;            // the sending service's sequence number (service frames)
    uint8_t source;          // BleIntercomFrameSource
    uint8_t frame_type;      // BleIntercomFrameType
    uint32_t data_size;
    uint8_t data[BLE_INTERCOM_FRAME_MAX_DATA_SIZE];
} BleIntercomFrameGeneric;

static_assert(sizeof(BleIntercomFrameGeneric) == BLE_INTERCOM_FRAME_MAX_SIZE, "BLE frame: 1,019 bytes");
static_assert(offsetof(BleIntercomFrameGeneric, data) == BLE_INTERCOM_FRAME_HEADER_SIZE, "BLE frame header: 14 bytes");

// The status payload of GetStatus answers and SetStatus reports: the status and the connected
// central's address as "AA:BB:CC:DD:EE:FF" with its NUL, or 18 zero bytes.
#define BLE_ADDRESS_TEXT_SIZE 18u
typedef struct __attribute__((packed)) {
    uint8_t status;
    uint8_t remote_device_address[BLE_ADDRESS_TEXT_SIZE];
} BleStatusPayload;

static_assert(sizeof(BleStatusPayload) == 19, "BLE status payload: 19 bytes");

// The data of Init and Update frames: a count, then that many characteristic items.
typedef struct __attribute__((packed)) {
    uint32_t char_count;
} BleIntercomServiceData;

// One characteristic item: this header, then data_size value bytes.
typedef struct __attribute__((packed)) {
    uint16_t index;       // the characteristic's intercom_index
    uint16_t data_size;
    uint8_t frame_type;   // Request: a new value follows; Response: acknowledges the other side's
    uint32_t seq_num;     // the sender's count of completed exchanges of this characteristic
} BleCharacteristicDataHeader;

static_assert(sizeof(BleIntercomServiceData) == 4, "data pack count: 4 bytes");
static_assert(sizeof(BleCharacteristicDataHeader) == 9, "characteristic item header: 9 bytes");
