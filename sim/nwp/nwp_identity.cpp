// The network processor's surroundings in the state folder: its station MAC address (made
// once, kept), the radio environment file, and the LAN attachment.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "sim/nwp/nwp_internal.h"
#include "sim/nwp/nwp_lan.h"

namespace {

// Guards only the address. It may be taken while state_mutex is held, as station_takes does, so
// nothing under it may take state_mutex.
std::mutex mac_mutex;
// In force until load_mac or sl_wifi_init sets another. The first octet 0x02 marks a locally
// administered unicast address.
uint8_t station_mac[6] = {0x02, 0x5a, 0x52, 0x42, 0x00, 0x01};

// False means the file could not be opened; an empty file is a success with empty text, which the
// parsers then judge.
bool read_text(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// Writes through a temporary file and a rename, so that a kill leaves the old file or the new.
bool write_text(const std::string& path, const std::string& text, std::string* error) {
    // Next to the target, so that the rename stays within one file system and replaces the file in
    // one step.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if(fd < 0) {
        *error = "cannot write " + tmp + ": " + strerror(errno);
        return false;
    }
    // A short write counts as a failure. The data is synced before the rename, so the final name
    // does not come to stand for content that is not yet on the disk.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if(!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Takes the address from the state folder, or draws one and stores it on the first run. A file
// with unusable content is an error and is left untouched, so that the station does not silently
// change its address.
bool load_mac(const std::string& state_dir, std::string* error) {
    std::string path = state_dir + "/nwp-mac";
    std::string text;
    uint8_t mac[6];
    if(read_text(path, &text)) {
        while(!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        // Bit 0 of the first octet marks a group address, which a station cannot own: 03:... is
        // refused, 02:... accepted.
        if(!nwp_parse_mac(text, mac) || (mac[0] & 1)) {
            *error = path + " does not hold a unicast MAC address (like 02:11:22:33:44:55)";
            return false;
        }
    } else {
        std::random_device random;
        // Each draw gives its low eight bits. The first octet is then adjusted: 0x5b, for example,
        // becomes 0x5a.
        for(uint8_t& b : mac) b = uint8_t(random());
        // Locally administered, unicast.
        mac[0] = uint8_t((mac[0] & 0xFC) | 0x02);
        // Stored before it is used: if the write fails, the station keeps its former address and
        // the start fails.
        if(!write_text(path, nwp_mac_text(mac) + "\n", error)) return false;
    }
    nwp_set_mac(mac);
    return true;
}

// A file named by the caller must exist, while the default one in the state folder is created with
// the default set when absent. The environment is replaced only after reading, parsing or writing
// has succeeded.
bool load_air(const std::string& state_dir, const std::string& air_file, std::string* error) {
    std::string path = air_file.empty() ? state_dir + "/air.json" : air_file;
    std::string text;
    std::vector<NwpAccessPoint> aps;
    if(read_text(path, &text)) {
        std::string problem;
        if(!nwp_air_from_json(text, &aps, &problem)) {
            *error = path + ": " + problem;
            return false;
        }
    } else if(!air_file.empty()) {
        *error = "cannot read " + air_file + ": " + strerror(errno);
        return false;
    } else {
        aps = nwp_air_default_set();
        if(!write_text(path, nwp_air_to_json(aps), error)) return false;
    }
    nwp_air_set_all(aps);
    return true;
}

}  // namespace

std::string nwp_mac_text(const uint8_t mac[6]) {
    // Six pairs of digits, five colons and the terminating zero.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Accepts exactly six two-digit octets with colons, in either letter case. `mac` is filled as the
// text is read, so after a false result its content must not be used.
bool nwp_parse_mac(const std::string& text, uint8_t mac[6]) {
    if(text.size() != 17) return false;
    for(int i = 0; i < 6; i++) {
        // Octet i stands at 3i and 3i+1 with its colon before it: for i = 1 the digits are at 3
        // and 4 and the colon at 2.
        if(i > 0 && text[size_t(3 * i - 1)] != ':') return false;
        unsigned value = 0;
        for(int j = 0; j < 2; j++) {
            char c = text[size_t(3 * i + j)];
            int digit = isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')              ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')              ? c - 'A' + 10
                                                              : -1;
            if(digit < 0) return false;
            // For "5a" the value goes from 5 to 5 * 16 + 10 = 90.
            value = value * 16 + unsigned(digit);
        }
        mac[i] = uint8_t(value);
    }
    return true;
}

// Copies under the lock, so that a reader cannot see half of an old address and half of a new one.
void nwp_get_mac(uint8_t mac[6]) {
    std::lock_guard<std::mutex> guard(mac_mutex);
    memcpy(mac, station_mac, 6);
}

void nwp_set_mac(const uint8_t mac[6]) {
    std::lock_guard<std::mutex> guard(mac_mutex);
    memcpy(station_mac, mac, 6);
}

namespace nwp {
void mac_get(uint8_t mac[6]) { nwp_get_mac(mac); }
}  // namespace nwp

// Opens the LAN, then loads the radio environment and the MAC address. On failure the message is
// in `*error`, which must not be null, and no LAN stays open.
bool nwp_open(const std::string& state_dir, const std::string& air_file, const std::string& lan, std::string* error,
              bool* in_use) {
    // The LAN first: a start it refuses has written nothing into the state folder.
    std::string spec = lan.empty() ? "unix:" + state_dir + "/lan.sock" : lan;
    if(!nwp_lan_open(spec, error, in_use)) return false;
    if(load_air(state_dir, air_file, error) && load_mac(state_dir, error)) return true;
    // Gives the socket or TAP device back, so that a later attempt can open it again.
    nwp_lan_close();
    return false;
}

void nwp_close(void) { nwp_lan_close(); }
