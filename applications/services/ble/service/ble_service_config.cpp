// The structure of the six GATT services: fixed here, their content comes from the host.
#include "applications/services/ble/service/ble_service.h"

// Each use in the tables stands beside a size that matches the member it sets: 2 with UUID16, 16
// with UUID128. Change both together.
#define UUID16(value) {.Char_UUID_16 = (value)}
#define UUID128(...) {.Char_UUID_128 = {__VA_ARGS__}}

// 6E4000xx-B5A3-F393-E0A9-E50E24DCCA9E
#define NORDIC_UART_UUID(low) \
    UUID128(0x6E, 0x40, 0x00, (low), 0xB5, 0xA3, 0xF3, 0x93, 0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E)
// 0000xxxx-0000-1000-8000-00805F9B34FB
#define BASE_UUID(high, low) \
    UUID128(0x00, 0x00, (high), (low), 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB)

static bool ble_service_init_nothing(BleServiceObject* service) {
    (void)service;
    return true;
}

static const BleCharacteristicConfig generic_access_chars[] = {
    {0, UUID16(0x2A00), 2, BLE_CHAR_PROPERTY_READ, 0, "Device Name"},
    {1, UUID16(0x2A01), 2, BLE_CHAR_PROPERTY_READ, 0, "Appearance"},
};

// Indicate only, with no read: a central learns of a change only after enabling indications in the
// descriptor.
static const BleCharacteristicConfig generic_attribute_chars[] = {
    {0, UUID16(0x2A05), 2, BLE_CHAR_PROPERTY_INDICATE, 4, "Service Changed"},
};

static const BleCharacteristicConfig device_info_chars[] = {
    {0, UUID16(0x2A25), 2, BLE_CHAR_PROPERTY_READ, 0, "Serial Number"},
    {1, UUID16(0x2A27), 2, BLE_CHAR_PROPERTY_READ, 0, "Hardware Revision"},
    {2, UUID16(0x2A26), 2, BLE_CHAR_PROPERTY_READ, 0, "Software Revision"},
};

static const BleCharacteristicConfig battery_chars[] = {
    {0, UUID16(0x2A19), 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 1, "Battery Level"},
    {1, UUID16(0x2BED), 2, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 3, "Battery Status"},
};

// Rx and Tx are named from the device's side: the central writes Rx, and Tx carries data to it. Tx
// uses indications, which the central must acknowledge one by one.
static const BleCharacteristicConfig nordic_uart_chars[] = {
    {0, NORDIC_UART_UUID(0x02), 16, BLE_CHAR_PROPERTY_WRITE, 237, "Uart Rx"},
    {1, NORDIC_UART_UUID(0x03), 16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_INDICATE, 237, "Uart Tx"},
    {2, NORDIC_UART_UUID(0x04), 16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, 4, "Uart Cnt"},
};

// Tx here uses notifications, which go unacknowledged, unlike the Nordic Tx. The 16-bit values are
// spelled out on the base UUID, so 0xFFE2 becomes 0000FFE2-0000-1000-8000-00805F9B34FB with size
// 16.
static const BleCharacteristicConfig hm10_uart_chars[] = {
    {0, BASE_UUID(0xFF, 0xE2), 16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_WRITE, 237, "HM10 Rx"},
    {1, BASE_UUID(0xFF, 0xE1), 16, BLE_CHAR_PROPERTY_READ | BLE_CHAR_PROPERTY_NOTIFY, 237, "HM10 Tx"},
};

// Works on real arrays only, since a pointer would give the wrong quotient. The cast fits
// char_count, so a table may hold at most 255 rows; nordic_uart_chars gives 3.
#define COUNT_OF(array) (uint8_t)(sizeof(array) / sizeof((array)[0]))

// A row's position must equal its BleServiceIndex value. A missing row would still compile and
// leave a zeroed entry with no characteristics, while a surplus one is rejected.
const BleServiceConfig service_config[BleServiceIndexCount] = {
    {UUID16(0x1800), 2, BleServiceIndexGenericAccess, COUNT_OF(generic_access_chars), generic_access_chars,
     "Generic Access", ble_service_generic_access_init, nullptr},
    {UUID16(0x1801), 2, BleServiceIndexGenericAttribute, COUNT_OF(generic_attribute_chars), generic_attribute_chars,
     "Generic Attribute", ble_service_init_nothing, nullptr},
    {UUID16(0x180A), 2, BleServiceIndexDeviceInfo, COUNT_OF(device_info_chars), device_info_chars,
     "Device Information", ble_service_init_nothing, nullptr},
    {UUID16(0x180F), 2, BleServiceIndexBattery, COUNT_OF(battery_chars), battery_chars, "Battery Service",
     ble_service_init_nothing, nullptr},
    {NORDIC_UART_UUID(0x01), 16, BleServiceIndexNordicUart, COUNT_OF(nordic_uart_chars), nordic_uart_chars,
     "Nordic UART", ble_service_init_nothing, nullptr},
    {BASE_UUID(0xFF, 0xE0), 16, BleServiceIndexHm10Uart, COUNT_OF(hm10_uart_chars), hm10_uart_chars, "HM10 UART",
     ble_service_init_nothing, nullptr},
};
