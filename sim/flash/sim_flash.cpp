/*
 * Simulates a flash part as a byte image in memory, mirrored to a file when one is open. A program
 * or erase is range-checked, counted by begin_operation, which lets it run whole, tears it or
 * refuses it, then applied to the image and last copied out by write_through. The image, the
 * operation counter and the cut state are shared under the mutex, while the sizes stay fixed after
 * opening and are read without it. Replacing the image goes around the counter and the cut.
 */
#include "sim/flash/sim_flash.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

struct SimFlash {
    // Mutable so that the queries on a const flash can lock it too.
    mutable std::mutex mutex;
    uint32_t size = 0;
    uint32_t sector_size = 0;
    std::vector<uint8_t> image;
    int fd = -1;  // -1: memory only
    uint64_t operations = 0;
    uint64_t cut_at = 0;  // operation number that is torn; 0: none pending
    bool cut = false;
};

namespace {

// Subtracting avoids a wrapping sum: with size 4096, address 4090 and length 0xFFFFFFFF, address +
// length would wrap to 4089 and pass, but the length is compared with 6 here.
bool in_range(const SimFlash* flash, uint32_t address, uint32_t length) {
    return address <= flash->size && length <= flash->size - address;
}

// Copies a range of the image to the same offset in the file, going on after short writes. The
// caller holds the mutex or is still opening the flash.
bool write_through(SimFlash* flash, uint32_t address, uint32_t length) {
    if(flash->fd < 0 || length == 0) return true;
    const uint8_t* data = flash->image.data() + address;
    while(length > 0) {
        ssize_t n = pwrite(flash->fd, data, length, off_t(address));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        address += uint32_t(n);
        length -= uint32_t(n);
    }
    return true;
}

// A spread of torn lengths in [0, span] that differs from one operation number to the next.
uint32_t torn_length(uint64_t operation, uint32_t span) {
    uint64_t x = operation * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    // The sum is made in 64 bits so that the largest span cannot wrap to a division by zero. A
    // span of 4 gives 0 to 4, so a torn operation may change nothing or its whole range.
    return uint32_t(x % (uint64_t(span) + 1));
}

// Counts one program or erase; tells whether it runs whole, torn, or not at all.
SimFlashResult begin_operation(SimFlash* flash) {
    // Refused operations are not counted.
    if(flash->cut) return SimFlashResultPowerCut;
    flash->operations++;
    if(flash->cut_at != 0 && flash->operations >= flash->cut_at) {
        flash->cut = true;
        flash->cut_at = 0;
        return SimFlashResultTorn;
    }
    return SimFlashResultOk;
}

}  // namespace

SimFlash* sim_flash_open_memory(uint32_t size, uint32_t sector_size) {
    SimFlash* flash = new SimFlash;
    flash->size = size;
    flash->sector_size = sector_size;
    flash->image.assign(size, 0xFF);
    return flash;
}

SimFlash* sim_flash_open_file(const char* path, uint32_t size, uint32_t sector_size, std::string* error) {
    // Without O_TRUNC, so the content of an earlier run survives.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if(fd < 0) {
        if(error) *error = std::string(path) + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    // The mode given to open counts only for a file it creates; fchmod narrows one that already
    // existed.
    if(fstat(fd, &st) != 0 || fchmod(fd, 0600) != 0) {
        if(error) *error = std::string(path) + ": " + strerror(errno);
        close(fd);
        return nullptr;
    }
    SimFlash* flash = sim_flash_open_memory(size, sector_size);
    if(st.st_size == 0) {
        // Must be set before write_through, which takes -1 as memory only and would write nothing.
        // From here on sim_flash_close closes the descriptor.
        flash->fd = fd;
        if(!write_through(flash, 0, size)) {
            if(error) *error = std::string(path) + ": cannot write: " + strerror(errno);
            sim_flash_close(flash);
            return nullptr;
        }
        return flash;
    }
    if(uint64_t(st.st_size) != size) {
        if(error) *error = std::string(path) + ": holds " + std::to_string(st.st_size) + " bytes, a flash of " +
                           std::to_string(size) + " bytes was expected";
        close(fd);
        delete flash;
        return nullptr;
    }
    size_t done = 0;
    while(done < size) {
        ssize_t n = pread(fd, flash->image.data() + done, size - done, off_t(done));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) {
            if(error) *error = std::string(path) + ": cannot read: " + strerror(errno);
            close(fd);
            delete flash;
            return nullptr;
        }
        done += size_t(n);
    }
    // Set only once the image is loaded; the failure paths above close the descriptor themselves.
    flash->fd = fd;
    return flash;
}

void sim_flash_close(SimFlash* flash) {
    if(!flash) return;
    if(flash->fd >= 0) close(flash->fd);
    delete flash;
}

uint32_t sim_flash_size(const SimFlash* flash) {
    return flash->size;
}

uint32_t sim_flash_sector_size(const SimFlash* flash) {
    return flash->sector_size;
}

SimFlashResult sim_flash_read(SimFlash* flash, uint32_t address, void* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    if(!in_range(flash, address, length)) return SimFlashResultOutOfRange;
    if(length) memcpy(data, flash->image.data() + address, length);
    return SimFlashResultOk;
}

SimFlashResult sim_flash_program(SimFlash* flash, uint32_t address, const void* data, uint32_t length) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    if(!in_range(flash, address, length)) return SimFlashResultOutOfRange;
    SimFlashResult result = begin_operation(flash);
    if(result == SimFlashResultPowerCut) return result;
    // begin_operation has already counted this operation, so its own number picks the torn length.
    uint32_t count = result == SimFlashResultTorn ? torn_length(flash->operations, length) : length;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Old 0xF0 and new 0x3C leave 0x30: a bit that is 0 stays 0 until an erase.
    for(uint32_t i = 0; i < count; i++) flash->image[address + i] &= bytes[i];
    if(!write_through(flash, address, count)) return SimFlashResultIoError;
    return result;
}

SimFlashResult sim_flash_erase(SimFlash* flash, uint32_t address, uint32_t length) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    if(!in_range(flash, address, length) || address % flash->sector_size || length % flash->sector_size)
        return SimFlashResultOutOfRange;
    // With 4096-byte sectors, address 4096 and length 8192 make two operations, at 4096 and 8192;
    // a cut at the second leaves the first erased. in_range keeps the end from wrapping.
    for(uint32_t sector = address; sector < address + length; sector += flash->sector_size) {
        SimFlashResult result = begin_operation(flash);
        if(result == SimFlashResultPowerCut) return result;
        uint32_t count =
            result == SimFlashResultTorn ? torn_length(flash->operations, flash->sector_size) : flash->sector_size;
        memset(flash->image.data() + sector, 0xFF, count);
        if(!write_through(flash, sector, count)) return SimFlashResultIoError;
        // Going on would make the next sector return SimFlashResultPowerCut and hide the tear from
        // the caller.
        if(result == SimFlashResultTorn) return result;
    }
    return SimFlashResultOk;
}

void sim_flash_cut_power_after(SimFlash* flash, uint64_t n) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    // After 5 operations, n = 2 gives 7: the 6th runs whole and the 7th is torn.
    flash->cut_at = n == 0 ? 0 : flash->operations + n;
}

bool sim_flash_power_is_cut(const SimFlash* flash) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    return flash->cut;
}

// Torn content stays in the image, and the operation count runs on.
void sim_flash_restore_power(SimFlash* flash) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    flash->cut = false;
    flash->cut_at = 0;
}

uint64_t sim_flash_operation_count(const SimFlash* flash) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    return flash->operations;
}

std::string sim_flash_image(const SimFlash* flash) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    return std::string(flash->image.begin(), flash->image.end());
}

void sim_flash_set_image(SimFlash* flash, const std::string& image) {
    std::lock_guard<std::mutex> guard(flash->mutex);
    // A longer image is cut to the flash's size; a shorter one leaves the bytes after it as they
    // were.
    size_t n = image.size() < flash->image.size() ? image.size() : flash->image.size();
    memcpy(flash->image.data(), image.data(), n);
    write_through(flash, 0, uint32_t(n));
}
