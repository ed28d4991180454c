/*
 * Turns user text into characteristic values and references: a JSON definition of initial values
 * and echo routes, a single value as typed, and a characteristic's name. Loading reads the file
 * and hands its text to the parser, which resolves names against the fixed service table and
 * checks value sizes against that table's capacities. Failures come back as false with a reason in
 * the caller's error string, and outer steps put the path or the service and characteristic in
 * front of it. The code keeps no state between calls.
 */
#include "host/link/ble_gatt_file.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/link/ble_format.h"

namespace hostlink::ble {

namespace {

using json = nlohmann::json;

// Gives -1 for a character that is no hexadecimal digit, so the caller has to test the result
// before using it.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Separators are dropped before the digits are paired, so "0a:0b", "0A 0B" and "0a0b" all give the
// bytes 0A 0B. Text without digits succeeds with an empty value; a caller that needs at least one
// byte must check that itself.
bool parse_hex(const std::string& text, std::vector<uint8_t>* value, std::string* error) {
    std::string digits;
    for(char c : text) {
        if(c == ' ' || c == ':' || c == '-') continue;
        digits.push_back(c);
    }
    if(digits.size() % 2 != 0) {
        *error = "hexadecimal '" + text + "' has an odd number of digits";
        return false;
    }
    value->clear();
    for(size_t i = 0; i < digits.size(); i += 2) {
        int high = hex_digit(digits[i]), low = hex_digit(digits[i + 1]);
        if(high < 0 || low < 0) {
            *error = "'" + text + "' is not hexadecimal";
            return false;
        }
        value->push_back(uint8_t(high * 16 + low));
    }
    return true;
}

// Replaces the value with the number's lowest bytes, low byte first: 2176 (0x0880) in two bytes
// becomes 80 08. Higher bits are dropped silently, so callers check the range first.
void put_le(std::vector<uint8_t>* value, uint64_t number, int bytes) {
    value->clear();
    for(int i = 0; i < bytes; i++) value->push_back(uint8_t(number >> (8 * i)));
}

bool parse_number(const std::string& text, uint64_t max, uint64_t* number, std::string* error) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16.
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    // The first character must be a digit because strtoull would also accept leading spaces and a
    // sign, turning "-1" into a huge number. *end catches trailing characters and errno a number
    // too large for 64 bits.
    if(text.empty() || !isdigit(static_cast<unsigned char>(text[0])) || *end || errno || n > max) {
        *error = "'" + text + "' is no number from 0 to " + std::to_string(max);
        return false;
    }
    *number = n;
    return true;
}

// Checks only the form of the value. An empty text passes here; the length is judged by
// parse_gatt_definition, which knows the characteristic's capacity.
bool json_value(const json& j, std::vector<uint8_t>* value, std::string* error) {
    if(j.is_string()) {
        std::string s = j.get<std::string>();
        value->assign(s.begin(), s.end());
        return true;
    }
    if(!j.is_object() || j.size() != 1) {
        *error = "a value is a text or one of {\"text\"}, {\"hex\"}, {\"u8\"}, {\"u16\"}, {\"u32\"}, not " + j.dump();
        return false;
    }
    const std::string kind = j.begin().key();
    const json& v = j.begin().value();
    if(kind == "text" && v.is_string()) {
        std::string s = v.get<std::string>();
        value->assign(s.begin(), s.end());
        return true;
    }
    if(kind == "hex" && v.is_string()) return parse_hex(v.get<std::string>(), value, error);
    // An unknown kind gives 0 bytes, which skips the number branch and ends in the general error
    // below.
    int bytes = kind == "u8" ? 1 : kind == "u16" ? 2 : kind == "u32" ? 4 : 0;
    // The JSON library counts negative and fractional numbers as not unsigned, so they are refused
    // rather than converted.
    if(bytes && v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        // Whatever remains above the chosen width does not fit: for u8, 255 >> 8 is 0 and passes,
        // while 256 >> 8 is 1 and is refused.
        if(n >> (8 * bytes)) {
            *error = std::to_string(n) + " does not fit " + kind;
            return false;
        }
        put_le(value, n, bytes);
        return true;
    }
    *error = "cannot read the value " + j.dump();
    return false;
}

std::string service_names() {
    std::string out;
    for(const ServiceInfo& s : services()) out += std::string(out.empty() ? "" : ", ") + s.name;
    return out;
}

std::string characteristic_names(size_t service) {
    std::string out;
    for(const CharacteristicInfo& c : services()[service].characteristics)
        out += std::string(out.empty() ? "" : ", ") + c.name;
    return out;
}

}  // namespace

// With a slash, the part before the first one selects the service and the rest is looked up only
// there. Without one, the key has to match in exactly one service.
bool find_characteristic_ref(const std::string& key, CharacteristicRef* ref, std::string* error) {
    size_t slash = key.find('/');
    if(slash != std::string::npos) {
        size_t service = 0, characteristic = 0;
        if(!find_service(key.substr(0, slash), &service)) {
            *error = "no service '" + key.substr(0, slash) + "' (" + service_names() + ")";
            return false;
        }
        if(!find_characteristic(service, key.substr(slash + 1), &characteristic)) {
            *error = std::string(services()[service].name) + " has no characteristic '" + key.substr(slash + 1) +
                     "' (" + characteristic_names(service) + ")";
            return false;
        }
        *ref = {service, characteristic};
        return true;
    }
    int found = 0;
    // The search goes on after a match to detect an ambiguous name. The reference then holds the
    // last match, so it is meaningful only when the function returns true.
    for(size_t s = 0; s < kServiceCount; s++) {
        size_t c = 0;
        if(find_characteristic(s, key, &c)) {
            *ref = {s, c};
            found++;
        }
    }
    if(found == 1) return true;
    *error = found ? "'" + key + "' names more than one characteristic: use SERVICE/CHARACTERISTIC"
                   : "no characteristic '" + key + "'";
    return false;
}

// The definition is reset once the text proves to be a JSON object and then filled entry by entry.
// A later error leaves it partly filled, so callers should use it only after true.
bool parse_gatt_definition(const std::string& text, GattDefinition* definition, std::string* error) {
    // The false argument turns parse exceptions off; bad syntax yields a discarded value, tested
    // next.
    json root = json::parse(text, nullptr, false);
    if(root.is_discarded() || !root.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    *definition = GattDefinition{};
    // Unknown top-level fields are refused before anything is read, so a misspelled "service" is
    // reported instead of silently leaving the values out.
    for(auto it = root.begin(); it != root.end(); ++it) {
        if(it.key() != "services" && it.key() != "echo") {
            *error = "unknown field '" + it.key() + "' (services, echo)";
            return false;
        }
    }
    if(root.contains("services")) {
        const json& all = root["services"];
        if(!all.is_object()) {
            *error = "\"services\" is an object of services";
            return false;
        }
        for(auto s = all.begin(); s != all.end(); ++s) {
            size_t service = 0;
            if(!find_service(s.key(), &service)) {
                *error = "no service '" + s.key() + "' (" + service_names() + ")";
                return false;
            }
            if(!s.value().is_object()) {
                *error = s.key() + ": an object of characteristics and their values";
                return false;
            }
            for(auto c = s.value().begin(); c != s.value().end(); ++c) {
                size_t characteristic = 0;
                if(!find_characteristic(service, c.key(), &characteristic)) {
                    *error = s.key() + " has no characteristic '" + c.key() + "' (" + characteristic_names(service) + ")";
                    return false;
                }
                std::vector<uint8_t> value;
                if(!json_value(c.value(), &value, error)) {
                    *error = s.key() + "/" + c.key() + ": " + *error;
                    return false;
                }
                const CharacteristicInfo& info = services()[service].characteristics[characteristic];
                // A capacity of 0 means the first value fixes the size, so only the general limit
                // of 255 bytes applies.
                size_t capacity = info.capacity ? info.capacity : 255;
                if(value.empty() || value.size() > capacity) {
                    *error = s.key() + "/" + c.key() + ": a value of 1 to " + std::to_string(capacity) + " bytes, not " +
                             std::to_string(value.size());
                    return false;
                }
                // A name and a UUID for the same characteristic reach the same slot, and the entry
                // visited later replaces the earlier one.
                definition->values[service][characteristic] = value;
            }
        }
    }
    if(root.contains("echo")) {
        const json& echo = root["echo"];
        if(!echo.is_object()) {
            *error = "\"echo\" is an object {\"FROM\": \"TO\"}";
            return false;
        }
        for(auto e = echo.begin(); e != echo.end(); ++e) {
            CharacteristicRef from, to;
            if(!find_characteristic_ref(e.key(), &from, error)) return false;
            // The type is tested first because get<std::string> would throw on another type. The
            // line below writes a message only for that case, keeping the lookup's own reason
            // otherwise.
            if(!e.value().is_string() || !find_characteristic_ref(e.value().get<std::string>(), &to, error)) {
                if(!e.value().is_string()) *error = "echo: \"" + e.key() + "\" needs a characteristic's name";
                return false;
            }
            // An echo starts with a write by the central, so a source without the write property
            // could never trigger it.
            if(!(services()[from.service].characteristics[from.characteristic].properties & kPropertyWrite)) {
                *error = "echo: the central cannot write " + e.key();
                return false;
            }
            // Keyed by the source: each source has one target, while several sources may share a
            // target.
            definition->echo[from] = to;
        }
    }
    return true;
}

bool load_gatt_definition(const std::string& path, GattDefinition* definition, std::string* error) {
    std::ifstream in(path);
    if(!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if(!parse_gatt_definition(text.str(), definition, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// The prefixes are matched in lower case and only at the start; everything else is taken as text
// byte for byte, including an empty string. Text that itself begins with "hex:" or "u8:" has to be
// given in hexadecimal.
bool parse_value_text(const std::string& text, std::vector<uint8_t>* value, std::string* error) {
    if(text.rfind("hex:", 0) == 0) return parse_hex(text.substr(4), value, error);
    const std::pair<const char*, int> numbers[] = {{"u8:", 1}, {"u16:", 2}, {"u32:", 4}};
    for(const auto& n : numbers) {
        std::string prefix = n.first;
        if(text.rfind(prefix, 0) != 0) continue;
        uint64_t number = 0;
        // The largest number for the width: 255 for one byte, 65535 for two.
        uint64_t max = n.second == 4 ? 0xFFFFFFFFull : (1ull << (8 * n.second)) - 1;
        if(!parse_number(text.substr(prefix.size()), max, &number, error)) return false;
        put_le(value, number, n.second);
        return true;
    }
    value->assign(text.begin(), text.end());
    return true;
}

std::string describe_value(const std::vector<uint8_t>& value) {
    std::string out;
    // Room for a space, two digits and the terminating zero.
    char byte[4];
    bool printable = !value.empty();
    for(uint8_t b : value) {
        snprintf(byte, sizeof(byte), "%s%02x", out.empty() ? "" : " ", b);
        out += byte;
        // One byte outside printable ASCII suppresses the quoted text, so UTF-8 text with accented
        // letters shows as hexadecimal only.
        if(b < 0x20 || b > 0x7E) printable = false;
    }
    if(printable) out += " \"" + std::string(value.begin(), value.end()) + "\"";
    return out;
}

}  // namespace hostlink::ble
