// zorbel-host backup: the raw key-storage area of the device (20,480 bytes: both partitions of
// its network processor's flash) out to a file, back from one, or erased.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/zorbel_host/device_keys.h"

namespace {

void backup_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host backup dump FILE | restore FILE | wipe\n"
            "\n"
            "dump      writes the device's key-storage area (20,480 bytes, as it is in flash) to\n"
            "          FILE, created with mode 0600 (it holds the device's keys as stored)\n"
            "restore   erases the area, writes FILE back in chunks of 512 bytes and reads the\n"
            "          area again: it succeeds only when the device then holds FILE exactly\n"
            "wipe      erases the area: every key and certificate of the device is gone\n");
}

// Writes a .tmp file next to the target and renames it into place, so an existing backup at path
// stays whole until the new one is complete. After a failure the temporary file is removed.
bool write_private_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if(fd < 0) {
        *error = "cannot create " + temporary + ": " + strerror(errno);
        return false;
    }
    // open() applies its mode only to a file it creates; a .tmp left over from an earlier run gets
    // mode 0600 here, before any key bytes are written.
    fchmod(fd, 0600);
    // A short write counts as a failure. The sync comes before the rename, so that the final name
    // does not point at data that is not yet on disk.
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    // close() stands first in the expression so that the descriptor is released even when the
    // write failed.
    ok = close(fd) == 0 && ok;
    if(ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if(!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace

int cmd_backup(const HostOptions& options, int argc, char** argv) {
    if(argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        backup_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? HostExitUsage : HostExitOk;
    }
    std::string sub = argv[1];
    bool needs_file = sub == "dump" || sub == "restore";
    // argc counts the command name: dump and restore need exactly 3, wipe exactly 2. A stray
    // argument after wipe is therefore refused before anything is erased.
    if((!needs_file && sub != "wipe") || argc != (needs_file ? 3 : 2)) {
        host_error("backup", "dump FILE, restore FILE or wipe");
        backup_usage(stderr);
        return HostExitUsage;
    }
    std::vector<uint8_t> image;
    if(sub == "restore") {
        std::ifstream in(argv[2], std::ios::binary);
        if(!in) {
            host_error("backup", std::string("cannot read ") + argv[2]);
            return HostExitUsage;
        }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Checked before connecting, because restore begins by erasing the area: a file of the
        // wrong size must not get that far.
        if(image.size() != hostlink::kBackupAreaSize) {
            host_error("backup", std::string(argv[2]) + " has " + std::to_string(image.size()) +
                                     " bytes; a backup has 20480");
            return HostExitUsage;
        }
    }
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    hostlink::BackupClient client(*link);
    if(!client.open(kDeviceRequestTimeoutMs)) {
        host_error("backup", "the device did not open its CryptoBackup channel");
        return HostExitLinkDied;
    }
    std::string error;
    bool ok = false;
    if(sub == "dump") {
        // The file is touched only after the dump has succeeded, so a failed read leaves an
        // earlier FILE as it was.
        ok = client.dump(&image, &error) && write_private_file(argv[2], image, &error);
    } else if(sub == "restore") {
        ok = client.restore(image, &error);
    } else {
        ok = client.wipe(&error);
    }
    if(!ok) {
        host_error("backup", sub + ": " + error);
        return HostExitLinkDied;
    }
    link->close();
    return HostExitOk;
}
