/*
 * Drives the backup channel as a strict exchange of fixed-size packets: one request goes out, then
 * its answers are read in order. The packet functions convert between the struct and the
 * little-endian frame, and the client's send, receive and expect_ask build the dump, wipe and
 * write operations on them. Restore combines all three. The channel has to be opened before any of
 * these, and an answer left unread would be taken for the answer to the next request.
 */
#include "host/link/crypto_backup.h"

#include <string.h>

namespace hostlink {

namespace {

void put_u32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pads to at least four digits, enough for the area's addresses: 512 gives 0x0200.
std::string hex32(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%04x", unsigned(value));
    return text;
}

}  // namespace

std::vector<uint8_t> backup_encode(const BackupPacket& packet) {
    std::vector<uint8_t> frame(kBackupPacketSize, 0);
    put_u32(&frame[0], packet.cmd);
    put_u32(&frame[4], packet.address);
    put_u32(&frame[8], packet.data_size);
    // All 512 data bytes are sent whatever data_size says; 12 bytes of fields and these make up
    // the 524.
    memcpy(&frame[12], packet.data, kBackupDataSize);
    return frame;
}

bool backup_decode(const uint8_t* data, size_t size, BackupPacket* packet) {
    if(size != kBackupPacketSize) return false;
    packet->cmd = get_u32(data);
    packet->address = get_u32(data + 4);
    packet->data_size = get_u32(data + 8);
    memcpy(packet->data, data + 12, kBackupDataSize);
    return true;
}

const char* backup_cmd_name(uint32_t cmd) {
    // The number may come straight from the device. A value outside the enumeration matches no
    // case and falls through to "unknown".
    switch(BackupCmd(cmd)) {
    case BackupCmd::Read: return "Read";
    case BackupCmd::Write: return "Write";
    case BackupCmd::NwpInit: return "NwpInit";
    case BackupCmd::NwpDeinit: return "NwpDeinit";
    case BackupCmd::UserDataWipe: return "UserDataWipe";
    case BackupCmd::Ask: return "Ask";
    case BackupCmd::Nack: return "Nack";
    case BackupCmd::Error: return "Error";
    }
    return "unknown";
}

BackupClient::BackupClient(LinkPort& link) : link_(link) {}

bool BackupClient::open(uint32_t timeout_ms) {
    // A dump, a restore or a wipe is a run of requests that another's would break: the channel is
    // this side's from the start (on a link that several commands share).
    uint64_t deadline = deadline_after(link_.platform(), timeout_ms);
    // The steps run in this order and stop at the first failure. The wait gets only what the claim
    // and the opening left of the timeout, so the steps share one limit instead of each having its
    // own.
    return link_.claim(ChannelCryptoBackup, timeout_ms) && link_.open_channel(ChannelCryptoBackup) &&
           link_.wait_device_ready(ChannelCryptoBackup, time_left(link_.platform(), deadline));
}

bool BackupClient::send(const BackupPacket& packet, std::string* error) {
    std::vector<uint8_t> frame = backup_encode(packet);
    // A packet taken only in part counts as a failure, since the device needs the whole 524 bytes.
    if(link_.send(ChannelCryptoBackup, frame.data(), frame.size(), reply_timeout_ms) == frame.size()) return true;
    *error = link_.state() == LinkState::Failed ? "the link died" : "the device did not take the packet";
    return false;
}

bool BackupClient::receive(BackupPacket* packet, std::string* error) {
    std::vector<uint8_t> frame;
    if(!link_.receive(ChannelCryptoBackup, &frame, reply_timeout_ms)) {
        *error = link_.state() == LinkState::Failed ? "the link died" : "no answer from the device";
        return false;
    }
    if(!backup_decode(frame.data(), frame.size(), packet)) {
        *error = "the device sent a frame of " + std::to_string(frame.size()) + " bytes, not a packet";
        return false;
    }
    return true;
}

// Consumes exactly one packet. Anything but Ask is a failure, with `what` naming the operation in
// the message.
bool BackupClient::expect_ask(const char* what, std::string* error) {
    BackupPacket reply;
    if(!receive(&reply, error)) return false;
    if(reply.cmd == uint32_t(BackupCmd::Ask)) return true;
    *error = std::string(what) + ": the device answered " + backup_cmd_name(reply.cmd) +
             (reply.cmd == uint32_t(BackupCmd::Nack) ? " (a flash error; the device's log says which)" : "");
    return false;
}

// True means only that some packet came back; a Nack or Error also returns true, and the caller
// must look at reply->cmd. Just one answer is read, so this suits commands that have a single
// answer.
bool BackupClient::command(uint32_t cmd, BackupPacket* reply, std::string* error) {
    BackupPacket packet;
    packet.cmd = cmd;
    return send(packet, error) && receive(reply, error);
}

bool BackupClient::dump(std::vector<uint8_t>* image, std::string* error) {
    BackupPacket packet;
    packet.cmd = uint32_t(BackupCmd::Read);
    // The acknowledgement comes before the data and has to be taken off first, or it would be
    // counted as the first data packet.
    if(!send(packet, error) || !expect_ask("read", error)) return false;
    image->clear();
    image->reserve(kBackupAreaSize);
    // 20,480 / 512 gives 40 packets, joined in order of arrival. If one fails, the image keeps
    // those read before it, so its content counts only after true.
    for(size_t i = 0; i < kBackupPackets; i++) {
        BackupPacket data;
        if(!receive(&data, error)) {
            *error += " after " + std::to_string(i) + " of " + std::to_string(kBackupPackets) +
                      " data packets (a flash read failed on the device?)";
            return false;
        }
        if(data.cmd != uint32_t(BackupCmd::Read) || data.data_size != kBackupDataSize) {
            *error = std::string("data packet ") + std::to_string(i + 1) + " is " + backup_cmd_name(data.cmd) +
                     " with " + std::to_string(data.data_size) + " bytes";
            return false;
        }
        image->insert(image->end(), data.data, data.data + kBackupDataSize);
    }
    return true;
}

bool BackupClient::wipe(std::string* error) {
    BackupPacket packet;
    packet.cmd = uint32_t(BackupCmd::UserDataWipe);
    return send(packet, error) && expect_ask("wipe", error);
}

bool BackupClient::write(uint32_t address, const uint8_t* data, size_t size, std::string* error) {
    // Checked before the copy, which would otherwise run past the packet's 512-byte buffer.
    if(size > kBackupDataSize) {
        *error = "a chunk holds at most 512 bytes";
        return false;
    }
    BackupPacket packet;
    packet.cmd = uint32_t(BackupCmd::Write);
    packet.address = address;
    packet.data_size = uint32_t(size);
    // With size 0 the pointer is not touched. After a shorter chunk the packet's remaining bytes
    // stay zero, and data_size tells the device how many count.
    if(size) memcpy(packet.data, data, size);
    std::string what = "write at " + hex32(address);
    return send(packet, error) && expect_ask(what.c_str(), error);
}

bool BackupClient::restore(const std::vector<uint8_t>& image, std::string* error) {
    // Tested before the wipe, so an image of the wrong size leaves the device's flash as it was.
    if(image.size() != kBackupAreaSize) {
        *error = "a backup is " + std::to_string(kBackupAreaSize) + " bytes, this one " + std::to_string(image.size());
        return false;
    }
    // From here the old content is gone: a failure in a later step leaves the area erased or
    // partly written.
    if(!wipe(error)) return false;
    for(size_t address = 0; address < kBackupAreaSize; address += kBackupDataSize) {
        const uint8_t* chunk = image.data() + address;
        bool erased = true;
        // Stops at the first byte that is not 0xFF, so only a chunk of 512 erased bytes is left
        // out.
        for(size_t i = 0; i < kBackupDataSize && erased; i++) erased = chunk[i] == 0xFF;
        if(erased) continue;  // the wipe left it so
        if(!write(uint32_t(address), chunk, kBackupDataSize, error)) return false;
    }
    std::vector<uint8_t> back;
    if(!dump(&back, error)) {
        *error = "reading back: " + *error;
        return false;
    }
    // The comparison covers the skipped chunks too, which shows whether the wipe really erased
    // them. A successful dump is always 40 * 512 bytes, so the index stays within both images.
    for(size_t i = 0; i < kBackupAreaSize; i++) {
        if(back[i] != image[i]) {
            *error = "reading back: the area differs from the backup at " + hex32(uint32_t(i));
            return false;
        }
    }
    return true;
}

}  // namespace hostlink
