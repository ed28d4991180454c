// The crypto backup server with the host-link library's client: the read of the whole area, a
// wipe, a restore of a saved area, the answers to every command, chunks over flash that is not
// erased, flash errors and packets that are refused.
#include <gtest/gtest.h>

#include <string.h>

#include "applications/system/crypto_backup/crypto_backup.h"
#include "host/link/crypto_backup.h"
#include "sim/nwp/security/nwp_security_sim.h"
#include "sl_si91x_driver.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/security/security_fixture.h"
#include "tests/support/fw_test.h"

namespace {

using hostlink::BackupCmd;
using hostlink::BackupPacket;

// Tag of the server's log lines. The tests build whole expected lines from it, with the level
// letter.
const char* const kTag = "CryptoBackupServer";
// Limit for opening the session and for sending a single packet.
constexpr uint32_t kTimeoutMs = 5000;

// Reads the area straight from the simulated flash, past the server, so that the tests compare its
// answers with an independent view.
std::vector<uint8_t> flash_bytes(SimFlash* flash) {
    std::vector<uint8_t> bytes(hostlink::kBackupAreaSize);
    sim_flash_read(flash, 0, bytes.data(), bytes.size());
    return bytes;
}

// Erased flash reads as 0xFF.
bool all_erased(const std::vector<uint8_t>& bytes) {
    for(uint8_t b : bytes)
        if(b != 0xFF) return false;
    return true;
}

// Every packet the device sent on the channel until it stayed quiet for a second.
std::vector<BackupPacket> replies(hostlink::HostLink& link) {
    std::vector<BackupPacket> packets;
    std::vector<uint8_t> frame;
    // The limit of 1000 applies to each packet anew, so a long answer is collected whole, and
    // every call ends with one second of silence.
    while(link.receive(hostlink::ChannelCryptoBackup, &frame, 1000)) {
        BackupPacket packet;
        // A packet that does not decode is reported here but still counted, so the number of
        // packets stays true to what arrived.
        EXPECT_TRUE(hostlink::backup_decode(frame.data(), frame.size(), &packet)) << frame.size();
        packets.push_back(packet);
    }
    return packets;
}

// An answer other than a data packet carries its meaning in cmd alone; the address, the size and
// all data bytes must be zero.
bool unused_fields_zero(const BackupPacket& packet) {
    if(packet.address != 0 || packet.data_size != 0) return false;
    for(uint8_t b : packet.data)
        if(b) return false;
    return true;
}

void send_packet(hostlink::HostLink& link, const BackupPacket& packet) {
    std::vector<uint8_t> frame = hostlink::backup_encode(packet);
    link.send(hostlink::ChannelCryptoBackup, frame.data(), frame.size(), kTimeoutMs);
}

TEST(CryptoBackup, ReadOfAnErasedAreaIsAskAndFortyPacketsOfErasedFlash) {
    StorageFlashes flashes;
    // Declared outside the run: the lambda fills it, and the checks follow once the log is
    // complete and a crash is ruled out.
    std::vector<BackupPacket> packets;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        security_test_run_with_host([&](hostlink::HostLink& link) {
            // The client only opens the session. The packets then go over the bare link, so that
            // the test sees each answer as it was sent.
            hostlink::BackupClient(link).open(kTimeoutMs);
            BackupPacket read;
            read.cmd = uint32_t(BackupCmd::Read);
            send_packet(link, read);
            packets = replies(link);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // One Ask, then 40 packets of 512 bytes, which makes 20480 bytes for the whole area.
    ASSERT_EQ(packets.size(), 41u) << result.log;
    EXPECT_EQ(packets[0].cmd, uint32_t(BackupCmd::Ask));
    EXPECT_TRUE(unused_fields_zero(packets[0]));
    for(size_t i = 1; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].cmd, uint32_t(BackupCmd::Read)) << i;
        // The data packets carry no position. The host has to place them by their order: packet i
        // holds the bytes from (i - 1) * 512.
        EXPECT_EQ(packets[i].address, 0u) << i;
        EXPECT_EQ(packets[i].data_size, 512u) << i;
        EXPECT_TRUE(all_erased(std::vector<uint8_t>(packets[i].data, packets[i].data + 512))) << i;
    }
    EXPECT_EQ(count_of(result.log, log_line('I', kTag, "Server Init")), 1u);
    EXPECT_EQ(count_of(result.log, log_line('I', kTag, "Get command received")), 1u);
}

// A dump of provisioned records, a wipe (the area reads erased), and the dump written back: the
// area is byte for byte what it was, and key storage finds its records again.
TEST(CryptoBackup, DumpWipeRestoreGivesTheSameArea) {
    StorageFlashes flashes;
    std::vector<uint8_t> before, dumped, after_wipe, after_restore;
    std::string dump_error, wipe_error, restore_error;
    bool restored = false;
    VeskHalCryptoStatus found = VeskHalCryptoStatusFail;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        // Twelve records of 700 bytes are 8400 bytes of data and cross many 512-byte chunk
        // borders. Each is filled with its own id, so chunks written back in the wrong place would
        // change the area.
        for(uint32_t id = 0; id < 12; id++)
            security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256, id,
                              std::vector<uint8_t>(700, uint8_t(id)));
        // A record in the other partition, which is the one looked up after the restore.
        security_test_put(VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeAes256, 3, std::vector<uint8_t>(32, 3), true);
        before = flash_bytes(flashes.nwp());
        security_test_run_with_host([&](hostlink::HostLink& link) {
            hostlink::BackupClient client(link);
            client.open(kTimeoutMs);
            client.dump(&dumped, &dump_error);
            client.wipe(&wipe_error);
            // Has to be read between the two calls, because the restore fills the area again.
            after_wipe = flash_bytes(flashes.nwp());
            restored = client.restore(dumped, &restore_error);
        });
        after_restore = flash_bytes(flashes.nwp());
        VeskHalCryptoKey* key = nullptr;
        // Equal bytes are one half of the proof; the other is that key storage, still running
        // since before the wipe, finds the record in the restored area.
        found = vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionUser, VeskHalCryptoKeyTypeAes256, 3);
        // The pointer stays null when nothing was found, and a key that was found belongs to the
        // caller.
        if(key) vesk_hal_crypto_key_free(key);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    EXPECT_TRUE(dump_error.empty()) << dump_error;
    EXPECT_EQ(dumped, before);
    EXPECT_TRUE(wipe_error.empty()) << wipe_error;
    EXPECT_TRUE(all_erased(after_wipe));
    EXPECT_TRUE(restored) << restore_error << "\n" << result.log;
    EXPECT_EQ(after_restore, before);
    EXPECT_EQ(found, VeskHalCryptoStatusOk);
    // client.wipe is called once, but two wipes are expected: the restore wipes as well, as a
    // Write over written flash would be refused.
    EXPECT_EQ(count_of(result.log, log_line('I', kTag, "Wiped NWP flash")), 2u);
}

// Each command's answer, and what it leaves in flash.
TEST(CryptoBackup, EveryCommandIsAnswered) {
    struct Case {
        const char* what;
        // std::function rather than a function pointer, because the lambdas capture packet_of.
        std::function<void(hostlink::HostLink&)> send;
        uint32_t answer;
        const char* log;  // a line the command logs, or null
        // Whether the area must differ after the command. For a refused one it has to stay the
        // same down to the last byte.
        bool flash_changes;
    };
    // Takes the command as a bare number, so that one without a name in the enum, 9, can be sent
    // too. The whole data field is filled whatever the size says, which allows a stated size of
    // 513 with 512 bytes behind it.
    auto packet_of = [](uint32_t cmd, uint32_t address, uint32_t size, uint8_t fill) {
        BackupPacket packet;
        packet.cmd = cmd;
        packet.address = address;
        packet.data_size = size;
        memset(packet.data, fill, sizeof(packet.data));
        return packet;
    };
    // The write rows differ in one condition each. 0x4200 is erased and in range; 0x100 lies
    // inside the 400-byte record stored at the start; 0x4F00 + 512 is 0x5100, past the area's end
    // at 0x5000; 513 is one more than a packet's data field holds.
    const Case cases[] = {
        {"NwpInit", [&](hostlink::HostLink& l) { send_packet(l, packet_of(2, 0, 0, 0)); }, uint32_t(BackupCmd::Ask),
         "NWP Init command received", false},
        {"NwpDeinit", [&](hostlink::HostLink& l) { send_packet(l, packet_of(3, 0, 0, 0)); }, uint32_t(BackupCmd::Ask),
         "NWP Deinit command received", false},
        {"Write over erased flash", [&](hostlink::HostLink& l) { send_packet(l, packet_of(1, 0x4200, 512, 0x5A)); },
         uint32_t(BackupCmd::Ask), "Set command received", true},
        {"Write over written flash", [&](hostlink::HostLink& l) { send_packet(l, packet_of(1, 0x100, 16, 0xFF)); },
         uint32_t(BackupCmd::Nack), nullptr, false},
        {"Write beyond the area", [&](hostlink::HostLink& l) { send_packet(l, packet_of(1, 0x4F00, 512, 0x11)); },
         uint32_t(BackupCmd::Nack), nullptr, false},
        {"Write of more than a packet holds",
         [&](hostlink::HostLink& l) { send_packet(l, packet_of(1, 0x4200, 513, 0x5A)); }, uint32_t(BackupCmd::Nack),
         "Refused a write of 513 bytes", false},
        {"short packet",
         [&](hostlink::HostLink& l) {
             // The packet itself is valid and only its first 100 bytes are sent, so the refusal
             // can come from nothing but the length.
             std::vector<uint8_t> frame = hostlink::backup_encode(packet_of(1, 0x4200, 16, 0x5A));
             l.send(hostlink::ChannelCryptoBackup, frame.data(), 100, kTimeoutMs);
         },
         uint32_t(BackupCmd::Nack), "Refused a packet of 100 bytes", false},
        {"unknown command", [&](hostlink::HostLink& l) { send_packet(l, packet_of(9, 0, 0, 0)); },
         uint32_t(BackupCmd::Error), "Unknown command: 9", false},
    };
    for(const Case& c : cases) {
        // New flashes for each case, so that the bytes one write leaves behind do not decide the
        // next case.
        StorageFlashes flashes;
        std::vector<BackupPacket> packets;
        std::vector<uint8_t> before, after;
        FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
            // Something written at the start, so that a chunk there is over flash that is not erased.
            security_test_put(VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256, 1,
                              std::vector<uint8_t>(400, 0xC3));
            // Taken after the record is stored and before the session, so that a difference can
            // only come from the command.
            before = flash_bytes(flashes.nwp());
            security_test_run_with_host([&](hostlink::HostLink& link) {
                hostlink::BackupClient(link).open(kTimeoutMs);
                c.send(link);
                packets = replies(link);
            });
            after = flash_bytes(flashes.nwp());
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        // Exactly one packet: an error answer must not be followed by an Ask, nor the other way
        // round.
        ASSERT_EQ(packets.size(), 1u) << c.what;
        EXPECT_EQ(packets[0].cmd, c.answer) << c.what;
        EXPECT_TRUE(unused_fields_zero(packets[0])) << c.what;
        if(c.log) {
            EXPECT_NE(result.log.find(c.log), std::string::npos) << c.what << "\n" << result.log;
        }
        // Compares the whole area, so a write that was refused after part of it had reached the
        // flash would show.
        EXPECT_EQ(after != before, c.flash_changes) << c.what;
        if(c.flash_changes) {
            // The first byte of the chunk holds the fill value, so the change is at the address
            // that was asked for.
            EXPECT_EQ(after[0x4200], 0x5A) << c.what;
        }
    }
}

// The network processor's flash errors: a Write or a wipe is answered with Nack and logged with
// the processor's status; a read error ends a Read early, without a further packet.
TEST(CryptoBackup, FlashErrorsAreNackedOrEndTheRead) {
    struct Case {
        const char* what;
        NwpSimCommand command;
        uint32_t fail_after;  // commands of the kind that succeed first
        uint32_t cmd;
        // For the read it is 1: the Ask goes out before the first chunk is fetched, and the
        // failure of that fetch ends the answer.
        size_t packets;
        uint32_t first_answer;
        const char* log;
    };
    const Case cases[] = {
        {"write", NwpSimCommandFlashWrite, 0, uint32_t(BackupCmd::Write), 1, uint32_t(BackupCmd::Nack),
         "Failed to write to NWP flash: 0x00010064"},
        {"wipe", NwpSimCommandFlashErase, 0, uint32_t(BackupCmd::UserDataWipe), 1, uint32_t(BackupCmd::Nack),
         "Failed to wipe NWP flash: 0x00010064"},
        {"read", NwpSimCommandFlashRead, 0, uint32_t(BackupCmd::Read), 1, uint32_t(BackupCmd::Ask),
         "Failed to read from NWP flash: 0x00010064"},
    };
    for(const Case& c : cases) {
        StorageFlashes flashes;
        std::vector<BackupPacket> packets;
        FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
            security_test_run_with_host([&](hostlink::HostLink& link) {
                hostlink::BackupClient(link).open(kTimeoutMs);
                // Armed after the firmware start and the opening of the session, so that the
                // single failure hits the command's own flash access.
                nwp_security_sim_fail_next(c.command, SL_STATUS_SI91X_COMMON_FLASH_FAILED, 1);
                BackupPacket packet;
                packet.cmd = c.cmd;
                // In range and erased, as nothing has been stored in this run, so the Write passes
                // its checks and gets as far as the failing flash command. The same packet serves
                // all three rows.
                packet.address = 0x1000;
                packet.data_size = 32;
                send_packet(link, packet);
                packets = replies(link);
            });
        });
        ASSERT_FALSE(result.crashed) << c.what << "\n" << result.log;
        ASSERT_EQ(packets.size(), c.packets) << c.what << "\n" << result.log;
        EXPECT_EQ(packets[0].cmd, c.first_answer) << c.what;
        // Exactly one error line: the command gives up at the first failure and does not go on to
        // further chunks.
        EXPECT_EQ(count_of(result.log, log_line('E', kTag, c.log)), 1u) << c.what << "\n" << result.log;
    }
}

// Commands sent back to back run one after another, in order: the second waits for the first.
TEST(CryptoBackup, CommandsRunOneAfterAnother) {
    StorageFlashes flashes;
    std::vector<BackupPacket> packets;
    FwTestResult result = fw_test_run([&] {
        storage_test_firmware_up();
        security_test_run_with_host([&](hostlink::HostLink& link) {
            hostlink::BackupClient(link).open(kTimeoutMs);
            BackupPacket write;
            write.cmd = uint32_t(BackupCmd::Write);
            // 3584, the start of a chunk of the Read, so the written bytes fill exactly one data
            // packet.
            write.address = 512 * 7;
            write.data_size = 512;
            memset(write.data, 0x42, sizeof(write.data));
            BackupPacket read;
            read.cmd = uint32_t(BackupCmd::Read);
            BackupPacket init;
            init.cmd = uint32_t(BackupCmd::NwpInit);
            // All three are sent before any answer is read, so the later ones arrive while an
            // earlier one may still be running.
            send_packet(link, write);
            send_packet(link, read);
            send_packet(link, init);
            packets = replies(link);
        });
    });
    ASSERT_FALSE(result.crashed) << result.log;
    // One Ask for the Write, an Ask and 40 data packets for the Read, and one Ask for the init: 43
    // in all.
    ASSERT_EQ(packets.size(), 1u + 41u + 1u) << result.log;
    EXPECT_EQ(packets[0].cmd, uint32_t(BackupCmd::Ask));
    EXPECT_EQ(packets[1].cmd, uint32_t(BackupCmd::Ask));
    // Packet 0 answers the Write and packet 1 opens the Read, so chunk n is packet 2 + n. Chunk 7
    // starts at 7 * 512, where the Write went; its neighbour, chunk 6, must still be erased.
    EXPECT_EQ(packets[2 + 7].data[0], 0x42) << "the write came first";
    EXPECT_EQ(packets[2 + 6].data[0], 0xFF);
    EXPECT_EQ(packets.back().cmd, uint32_t(BackupCmd::Ask));
    // One line for each of the three commands: every command is brought to its end, and none is
    // merged with another.
    EXPECT_EQ(count_of(result.log, log_line('D', kTag, "Stop")), 3u);
}

// The host library and the firmware each declare the packet and its command numbers for
// themselves. This test fails as soon as one side is changed without the other.
TEST(CryptoBackup, HostAndFirmwarePacketsAgree) {
    BackupPacket packet;
    packet.cmd = uint32_t(BackupCmd::Write);
    packet.address = 0x1234;
    packet.data_size = 3;
    // A single byte away from the start of the field: if the data began one byte earlier or later
    // on one side, the value would not be found at index 2.
    packet.data[2] = 0x77;
    std::vector<uint8_t> frame = hostlink::backup_encode(packet);
    // The copy below relies on this: it takes sizeof(event) bytes from the frame, which must hold
    // exactly that many.
    ASSERT_EQ(frame.size(), sizeof(CryptoBackupEvent));
    CryptoBackupEvent event;
    // Copied rather than cast, since the byte buffer gives no promise about the struct's
    // alignment.
    memcpy(&event, frame.data(), sizeof(event));
    EXPECT_EQ(event.cmd, CryptoBackupCmdWrite);
    EXPECT_EQ(event.address, 0x1234u);
    EXPECT_EQ(event.data_size, 3u);
    EXPECT_EQ(event.data[2], 0x77);
    // The answer codes are compared as numbers, because the two enums are separate types.
    EXPECT_EQ(uint32_t(BackupCmd::Error), uint32_t(CryptoBackupCmdError));
    EXPECT_EQ(uint32_t(BackupCmd::Nack), uint32_t(CryptoBackupCmdNack));
}

}  // namespace
