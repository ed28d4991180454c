// The Ble channel as the host sees it: frames of a 14-byte header and data (little-endian),
// System frames for the peripheral's commands and status, Service frames carrying data packs of
// characteristic items for the six GATT services, whose structure is fixed by the device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace hostlink::ble {

constexpr size_t kHeaderSize = 14;
// The largest frame the host may send (and the device sends).
constexpr size_t kFrameLimit = 1004;
constexpr size_t kItemHeaderSize = 9;
constexpr size_t kStatusSize = 19;

enum class Source : uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class FrameType : uint8_t { Unknown = 0, Request = 1, Response = 2 };

enum class SystemCommand : uint8_t {
    Unknown = 0,
    Init = 1,
    Deinit = 2,
    Enable = 3,
    Disable = 4,
    GetStatus = 5,
    SetStatus = 6,
    ForgetPairing = 7,
};

enum class ServiceCommand : uint8_t { Unknown = 0, Init = 1, Deinit = 2, Run = 3, Update = 4 };

enum class Status : uint8_t {
    Reset = 0,
    Initialization = 1,
    Ready = 2,
    Advertising = 3,
    Connectable = 4,
    Connected = 5,
    Error = 6,
};

// "reset", "ready", "advertising", "connectable" (advertising to the bonded central only),
// "connected", "error"; "status N" for other values.
std::string status_name(uint8_t status);
const char* system_command_name(uint8_t command);
const char* service_command_name(uint8_t command);

struct Frame {
    bool result = true;
    uint8_t command = 0;
    uint16_t service_index = 0;
    uint32_t num = 0;
    Source source = Source::Unknown;
    FrameType frame_type = FrameType::Unknown;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> encode_frame(const Frame& frame);
// False (with the reason) for fewer bytes than the header says, or a header shorter than 14.
bool decode_frame(const uint8_t* bytes, size_t size, Frame* frame, std::string* error);

// One characteristic item of a data pack.
struct Item {
    uint16_t index = 0;
    FrameType frame_type = FrameType::Request;  // Request: a value; Response: an acknowledgement
    uint32_t seq_num = 0;
    std::vector<uint8_t> value;
};

std::vector<uint8_t> encode_pack(const std::vector<Item>& items);
// Reads the items; the zero tail the device leaves after its acknowledgements is allowed.
bool decode_pack(const std::vector<uint8_t>& data, std::vector<Item>* items, std::string* error);

// The status payload: the status and the connected central's address ("" when nobody is).
struct StatusReport {
    uint8_t status = 0;
    std::string address;
};
std::vector<uint8_t> encode_status(const StatusReport& report);
bool decode_status(const std::vector<uint8_t>& data, StatusReport* report, std::string* error);

// The device's GATT structure.
constexpr uint8_t kPropertyRead = 0x02;
constexpr uint8_t kPropertyWrite = 0x08;
constexpr uint8_t kPropertyNotify = 0x10;
constexpr uint8_t kPropertyIndicate = 0x20;

struct CharacteristicInfo {
    const char* name;
    const char* uuid;     // "2A00" or the 128-bit form
    uint8_t properties;
    uint8_t capacity;     // largest value; 0: the first value fixes it (at most 255)
};

struct ServiceInfo {
    const char* name;
    const char* uuid;
    std::vector<CharacteristicInfo> characteristics;  // by index
};

constexpr size_t kServiceCount = 6;
const std::vector<ServiceInfo>& services();
// By name (case-insensitive) or UUID; false when nothing matches.
bool find_service(const std::string& key, size_t* index);
bool find_characteristic(size_t service, const std::string& key, size_t* index);
// "read, notify".
std::string properties_text(uint8_t properties);

}  // namespace hostlink::ble
