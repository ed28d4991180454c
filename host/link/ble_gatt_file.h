// The host application's GATT definition for `zorbel-host ble serve`: the values of the six
// services' characteristics and what to do with the central's writes, read from a JSON file.
//
//   {
//     "services": {
//       "Generic Access": {"Device Name": "Zorbel desk light", "Appearance": {"u16": 2176}},
//       "Battery Service": {"Battery Level": {"u8": 87}},
//       "Nordic UART": {"Uart Tx": "ready"}
//     },
//     "echo": {"Uart Rx": "Uart Tx"}
//   }
//
// Services and characteristics are named as the device names them, or by UUID (case does not
// matter); a service left out starts without values. A value is a text (its UTF-8 bytes), or
// {"text": T}, {"hex": "0a0b"}, {"u8": N}, {"u16": N}, {"u32": N} (little-endian). "echo" sends
// whatever the central writes to one characteristic on to another.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace hostlink::ble {

struct CharacteristicRef {
    size_t service = 0;
    size_t characteristic = 0;
    bool operator<(const CharacteristicRef& o) const {
        return service != o.service ? service < o.service : characteristic < o.characteristic;
    }
    bool operator==(const CharacteristicRef& o) const {
        return service == o.service && characteristic == o.characteristic;
    }
};

struct GattDefinition {
    // Values by service, then by characteristic index.
    std::map<size_t, std::map<size_t, std::vector<uint8_t>>> values;
    std::map<CharacteristicRef, CharacteristicRef> echo;
};

bool parse_gatt_definition(const std::string& text, GattDefinition* definition, std::string* error);
bool load_gatt_definition(const std::string& path, GattDefinition* definition, std::string* error);

// A characteristic by its name or UUID ("Uart Tx"), or "SERVICE/CHARACTERISTIC" where a name
// alone is ambiguous.
bool find_characteristic_ref(const std::string& key, CharacteristicRef* ref, std::string* error);

// A value as typed: text, or hex:0A0B, u8:N, u16:N, u32:N.
bool parse_value_text(const std::string& text, std::vector<uint8_t>* value, std::string* error);
// "68 69 \"hi\"": the bytes in hexadecimal, and the text when it is printable.
std::string describe_value(const std::vector<uint8_t>& value);

}  // namespace hostlink::ble
