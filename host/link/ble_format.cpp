/*
 * Turns the Ble channel's structures into bytes and back, with integers little-endian whatever the
 * host's own byte order. Frames and packs nest: encode_pack builds the item list that becomes a
 * Frame's data, and encode_frame puts the header before it; the decoders go the other way and
 * check each length before reading. The table in services() gives the indexes their meaning, and
 * the find functions turn a name or UUID into such an index.
 */
#include "host/link/ble_format.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

namespace hostlink::ble {

namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for(int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Each byte is widened before its shift: a plain uint8_t promotes to int, and a top byte of 0x80
// or more shifted by 24 would not fit in it.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F can be
    // negative.
    for(char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string status_name(uint8_t status) {
    switch(Status(status)) {
    case Status::Reset: return "reset";
    case Status::Initialization: return "initialization";
    case Status::Ready: return "ready";
    case Status::Advertising: return "advertising";
    case Status::Connectable: return "connectable";
    case Status::Connected: return "connected";
    case Status::Error: return "error";
    }
    return "status " + std::to_string(status);
}

// The command byte is the position in the table, so the order of the names must follow the
// protocol's numbers: 3 gives Enable, and 8 or more gives "?".
const char* system_command_name(uint8_t command) {
    static const char* const names[] = {"Unknown", "Init", "Deinit", "Enable", "Disable", "GetStatus", "SetStatus",
                                        "ForgetPairing"};
    return command < sizeof(names) / sizeof(names[0]) ? names[command] : "?";
}

const char* service_command_name(uint8_t command) {
    static const char* const names[] = {"Unknown", "Init", "Deinit", "Run", "Update"};
    return command < sizeof(names) / sizeof(names[0]) ? names[command] : "?";
}

// The header fields add up to 14 bytes: result 1, command 1, service index 2, number 4, source 1,
// frame type 1, data size 4. decode_frame reads them at those same offsets, so the two must change
// together.
std::vector<uint8_t> encode_frame(const Frame& frame) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + frame.data.size());
    out.push_back(frame.result ? 1 : 0);
    out.push_back(frame.command);
    put_u16(out, frame.service_index);
    put_u32(out, frame.num);
    out.push_back(uint8_t(frame.source));
    out.push_back(uint8_t(frame.frame_type));
    put_u32(out, uint32_t(frame.data.size()));
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

bool decode_frame(const uint8_t* bytes, size_t size, Frame* frame, std::string* error) {
    if(size < kHeaderSize) {
        *error = "a frame of " + std::to_string(size) + " bytes is shorter than its header";
        return false;
    }
    uint32_t data_size = get_u32(bytes + 10);
    // The check above keeps this subtraction from wrapping. Bytes beyond the stated size are
    // accepted and ignored.
    if(data_size > size - kHeaderSize) {
        *error = "the header says " + std::to_string(data_size) + " data bytes, " + std::to_string(size - kHeaderSize) +
                 " came";
        return false;
    }
    frame->result = bytes[0] != 0;
    frame->command = bytes[1];
    frame->service_index = get_u16(bytes + 2);
    frame->num = get_u32(bytes + 4);
    frame->source = Source(bytes[8]);
    frame->frame_type = FrameType(bytes[9]);
    frame->data.assign(bytes + kHeaderSize, bytes + kHeaderSize + data_size);
    return true;
}

// Only Requests carry a value. An acknowledgement of item 1 with number 5 has size 0 and takes 9
// bytes, which with the 4 of the count makes a pack of 13.
std::vector<uint8_t> encode_pack(const std::vector<Item>& items) {
    std::vector<uint8_t> out;
    put_u32(out, uint32_t(items.size()));
    for(const Item& item : items) {
        bool value = item.frame_type == FrameType::Request;
        put_u16(out, item.index);
        put_u16(out, uint16_t(value ? item.value.size() : 0));
        out.push_back(uint8_t(item.frame_type));
        put_u32(out, item.seq_num);
        if(value) out.insert(out.end(), item.value.begin(), item.value.end());
    }
    return out;
}

// An error leaves the items read so far in the list, so the caller must go by the return value. A
// count of 0 is a valid, empty pack.
bool decode_pack(const std::vector<uint8_t>& data, std::vector<Item>* items, std::string* error) {
    items->clear();
    if(data.size() < 4) {
        *error = "a pack of " + std::to_string(data.size()) + " bytes has no count";
        return false;
    }
    uint32_t count = get_u32(data.data());
    size_t offset = 4;
    for(uint32_t i = 0; i < count; i++) {
        // offset never passes data.size(), as each step forward is checked first, so the
        // difference cannot wrap. A count larger than the pack can hold ends here at the first
        // missing item, with no memory reserved for it beforehand.
        if(data.size() - offset < kItemHeaderSize) {
            *error = "item " + std::to_string(i) + " of " + std::to_string(count) + " runs past the pack";
            return false;
        }
        const uint8_t* p = data.data() + offset;
        Item item;
        item.index = get_u16(p);
        uint16_t size = get_u16(p + 2);
        item.frame_type = FrameType(p[4]);
        item.seq_num = get_u32(p + 5);
        offset += kItemHeaderSize;
        if(data.size() - offset < size) {
            *error = "the value of item " + std::to_string(i) + " runs past the pack";
            return false;
        }
        item.value.assign(data.begin() + long(offset), data.begin() + long(offset + size));
        offset += size;
        items->push_back(std::move(item));
    }
    return true;
}

std::vector<uint8_t> encode_status(const StatusReport& report) {
    std::vector<uint8_t> out(kStatusSize, 0);
    out[0] = report.status;
    // At most 17 characters are copied into a report of 19 bytes: one byte is the status, and the
    // last stays zero to end the text.
    size_t n = std::min<size_t>(report.address.size(), kStatusSize - 2);
    memcpy(out.data() + 1, report.address.data(), n);
    return out;
}

bool decode_status(const std::vector<uint8_t>& data, StatusReport* report, std::string* error) {
    if(data.size() != kStatusSize) {
        *error = "a status of " + std::to_string(data.size()) + " bytes, not 19";
        return false;
    }
    report->status = data[0];
    const char* text = reinterpret_cast<const char*>(data.data() + 1);
    report->address.assign(text, strnlen(text, kStatusSize - 1));
    return true;
}

// The position of a service, and of a characteristic within it, is the index used in frames and in
// BleClient, so reordering the table changes the protocol. The last number of a characteristic is
// its capacity in bytes; 0 leaves it to the first value set.
const std::vector<ServiceInfo>& services() {
    static const std::vector<ServiceInfo> table = {
        {"Generic Access", "1800", {{"Device Name", "2A00", kPropertyRead, 0}, {"Appearance", "2A01", kPropertyRead, 0}}},
        {"Generic Attribute", "1801", {{"Service Changed", "2A05", kPropertyIndicate, 4}}},
        {"Device Information",
         "180A",
         {{"Serial Number", "2A25", kPropertyRead, 0},
          {"Hardware Revision", "2A27", kPropertyRead, 0},
          {"Software Revision", "2A26", kPropertyRead, 0}}},
        {"Battery Service",
         "180F",
         {{"Battery Level", "2A19", kPropertyRead | kPropertyNotify, 1},
          {"Battery Status", "2BED", kPropertyRead | kPropertyNotify, 3}}},
        {"Nordic UART",
         "6E400001-B5A3-F393-E0A9-E50E24DCCA9E",
         {{"Uart Rx", "6E400002-B5A3-F393-E0A9-E50E24DCCA9E", kPropertyWrite, 237},
          {"Uart Tx", "6E400003-B5A3-F393-E0A9-E50E24DCCA9E", kPropertyRead | kPropertyIndicate, 237},
          {"Uart Cnt", "6E400004-B5A3-F393-E0A9-E50E24DCCA9E", kPropertyRead | kPropertyWrite, 4}}},
        {"HM10 UART",
         "0000FFE0-0000-1000-8000-00805F9B34FB",
         {{"HM10 Rx", "0000FFE2-0000-1000-8000-00805F9B34FB", kPropertyRead | kPropertyWrite, 237},
          {"HM10 Tx", "0000FFE1-0000-1000-8000-00805F9B34FB", kPropertyRead | kPropertyNotify, 237}}},
    };
    return table;
}

// Case does not matter: "180f" and "battery service" both give 3. Without a match *index is left
// alone.
bool find_service(const std::string& key, size_t* index) {
    std::string k = lower(key);
    const std::vector<ServiceInfo>& all = services();
    for(size_t i = 0; i < all.size(); i++) {
        if(lower(all[i].name) == k || lower(all[i].uuid) == k) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool find_characteristic(size_t service, const std::string& key, size_t* index) {
    if(service >= kServiceCount) return false;
    std::string k = lower(key);
    const std::vector<CharacteristicInfo>& all = services()[service].characteristics;
    for(size_t i = 0; i < all.size(); i++) {
        if(lower(all[i].name) == k || lower(all[i].uuid) == k) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Names come in the order of the list below: Battery Level gives "read, notify", and no bits give
// an empty string.
std::string properties_text(uint8_t properties) {
    std::string out;
    const std::pair<uint8_t, const char*> names[] = {
        {kPropertyRead, "read"}, {kPropertyWrite, "write"}, {kPropertyNotify, "notify"}, {kPropertyIndicate, "indicate"}};
    for(const auto& n : names) {
        if(!(properties & n.first)) continue;
        if(!out.empty()) out += ", ";
        out += n.second;
    }
    return out;
}

}  // namespace hostlink::ble
