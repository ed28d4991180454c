// The CryptoBackup channel as the host uses it: the raw key-storage area of the device's network
// processor flash (20,480 bytes at addresses 0x0000 to 0x4FFF, both key-storage partitions) read
// out, erased and written back in chunks. Packets are 524 bytes both ways (command, address, data
// size, 512 data bytes; little-endian). A Read is answered with an acknowledgement (Ask) and 40
// data packets in address order; Write, UserDataWipe, NwpInit and NwpDeinit with Ask or, on a
// flash error or a refused packet, Nack; an unknown command with the Error command.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/link/link_port.h"

namespace hostlink {

constexpr size_t kBackupPacketSize = 524;
constexpr size_t kBackupDataSize = 512;
constexpr size_t kBackupAreaSize = 20480;
constexpr size_t kBackupPackets = kBackupAreaSize / kBackupDataSize;

enum class BackupCmd : uint32_t {
    Read = 0,
    Write = 1,
    NwpInit = 2,
    NwpDeinit = 3,
    UserDataWipe = 4,
    Ask = 5,
    Nack = 6,
    Error = 0xFFFFFFFFu,
};

struct BackupPacket {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    uint8_t data[kBackupDataSize] = {};
};

std::vector<uint8_t> backup_encode(const BackupPacket& packet);
// False for a frame of another size.
bool backup_decode(const uint8_t* data, size_t size, BackupPacket* packet);
const char* backup_cmd_name(uint32_t cmd);

class BackupClient {
public:
    explicit BackupClient(LinkPort& link);
    // Opens the channel and waits for the device's announcement of it.
    bool open(uint32_t timeout_ms);
    // The whole area, as it is in flash.
    bool dump(std::vector<uint8_t>* image, std::string* error);
    // Erases the whole area.
    bool wipe(std::string* error);
    // Programs up to 512 bytes at `address` (over erased flash).
    bool write(uint32_t address, const uint8_t* data, size_t size, std::string* error);
    // Erases the area, writes the image (20,480 bytes) in 512-byte chunks, leaving out chunks
    // that are all erased bytes, and reads it back: true only when the area then holds the image.
    bool restore(const std::vector<uint8_t>& image, std::string* error);
    // Sends a command without data and returns the device's answer (tests and diagnostics).
    bool command(uint32_t cmd, BackupPacket* reply, std::string* error);

    // How long one answer may take.
    uint32_t reply_timeout_ms = 5000;

private:
    bool send(const BackupPacket& packet, std::string* error);
    bool receive(BackupPacket* packet, std::string* error);
    bool expect_ask(const char* what, std::string* error);

    LinkPort& link_;
};

}  // namespace hostlink
