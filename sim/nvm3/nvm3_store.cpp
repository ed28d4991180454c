// The object store: a log of entries over the pages of a flash region (see nvm3_sim.h).
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "nvm3.h"
#include "nvm3_default.h"
#include "nvm3_lock.h"
#include "sim/nvm3/nvm3_sim.h"

namespace {

constexpr uint32_t kPageMagic = 0x3350564Eu;  // "NVP3"
constexpr uint32_t kPageHeaderSize = 16;
constexpr uint32_t kEntryHeaderSize = 12;
constexpr uint32_t kReservePages = 1;  // always kept erased, so that compaction has room

// These numbers are stored on flash, so existing images depend on them. An erased word would read
// as kind 0xFF, which scan_page refuses.
enum EntryKind : uint8_t { EntryKindData = 1, EntryKindCounter = 2, EntryKindDeleted = 3 };

enum PageState : uint8_t { PageFree, PageUsed };

struct Location {
    uint32_t page;
    uint32_t offset;  // of the entry header within the page
    uint8_t kind;
    uint32_t length;
};

// The inversion on entry undoes the one on return, so a checksum can be continued: the header's 8
// bytes and then the data give the same value as one run over both. Start with 0.
uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= p[i];
        for(int b = 0; b < 8; b++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Rounds up to a multiple of 4: 5 gives (5 + 3) & ~3 = 8, while 4 stays 4 and 0 stays 0.
uint32_t padded(uint32_t length) {
    return (length + 3u) & ~3u;
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool all_erased(const uint8_t* p, size_t size) {
    for(size_t i = 0; i < size; i++)
        if(p[i] != 0xFF) return false;
    return true;
}

}  // namespace

// The index and the page tables picture the flash in memory. mount() rebuilds them; appending and
// erasing change them only after the flash operation succeeded. The methods take no lock: their
// callers hold one through Locked.
struct nvm3_Handle {
    std::mutex mutex;  // the stand-in's own bookkeeping; the store's lock is the application's
    SimFlash* flash = nullptr;
    bool opened = false;
    bool broken = false;  // a program or erase failed: the index no longer matches the flash
    uint32_t pages = 0;
    std::vector<PageState> state;
    std::vector<uint32_t> seq;
    int head = -1;  // the page written to, or -1
    uint32_t head_offset = 0;
    bool head_closed = false;  // damaged behind its last entry: nothing more is appended there
    uint32_t next_seq = 1;
    uint64_t compactions = 0;
    std::map<nvm3_ObjectKey_t, Location> index;

    uint32_t page_address(uint32_t page) const { return page * kNvm3SimPageSize; }

    uint32_t free_pages() const {
        return uint32_t(std::count(state.begin(), state.end(), PageFree));
    }

    Ecode_t mount();
    void scan_page(uint32_t page, const std::vector<uint8_t>& bytes, uint32_t* end, bool* damaged);
    Ecode_t open_page();
    Ecode_t program_entry(uint8_t kind, nvm3_ObjectKey_t key, const void* data, uint32_t length);
    Ecode_t append(uint8_t kind, nvm3_ObjectKey_t key, const void* data, uint32_t length, bool may_compact);
    Ecode_t compact_oldest(bool* progressed);
    Ecode_t erase_page(uint32_t page);
    Ecode_t read_object(const Location& at, uint32_t offset, void* out, uint32_t length);
};

namespace {

std::mutex backing_mutex;
SimFlash* backing = nullptr;       // the default instance's flash
SimFlash* own_flash = nullptr;     // the stand-in's memory flash, created on first use
SimFlash* file_flash = nullptr;    // opened by nvm3_sim_use_file

nvm3_Handle default_handle;

// Takes the application's lock, then the stand-in's own.
class Locked {
public:
    // Taking the application's lock first everywhere keeps two threads from each holding one lock
    // while waiting for the other.
    explicit Locked(nvm3_Handle_t* h) : h_(h) {
        nvm3_lockBegin();
        if(h_) h_->mutex.lock();
    }
    ~Locked() {
        if(h_) h_->mutex.unlock();
        nvm3_lockEnd();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    nvm3_Handle_t* h_;
};

// The gate for operations that append. Reads and nvm3_eraseAll check only whether the store is
// opened, so after a failed write it can still be read or erased.
Ecode_t usable(nvm3_Handle_t* h) {
    if(!h->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    if(h->broken) return ECODE_NVM3_ERR_WRITE_FAILED;
    return ECODE_NVM3_OK;
}

// The pointer leads into the index, where an append may overwrite or remove the entry: be done
// with it before writing.
const Location* find(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    auto it = h->index.find(key);
    return it == h->index.end() ? nullptr : &it->second;
}

}  // namespace

nvm3_Handle_t* const nvm3_defaultHandle = &default_handle;

// Replays one page into the index. mount() goes from the oldest page to the newest, so a later
// entry replaces an earlier one and a deletion removes what came before. On return, end lies
// behind the last valid entry and damaged tells whether something unusable follows.
void nvm3_Handle::scan_page(uint32_t page, const std::vector<uint8_t>& bytes, uint32_t* end, bool* damaged) {
    uint32_t offset = kPageHeaderSize;
    *damaged = false;
    while(offset + kEntryHeaderSize <= kNvm3SimPageSize) {
        const uint8_t* header = bytes.data() + offset;
        if(all_erased(header, kEntryHeaderSize)) {
            // The end of the written part; whatever lies behind it must be erased too.
            *damaged = !all_erased(header, kNvm3SimPageSize - offset);
            *end = offset;
            return;
        }
        uint32_t word0 = get32(header), word1 = get32(header + 4);
        uint8_t kind = uint8_t(word0 >> 24);
        nvm3_ObjectKey_t key = word0 & NVM3_KEY_MAX;
        uint32_t length = word1 & 0xFFFFu;
        // Checked before the CRC because the length decides how far the CRC reads; a torn length
        // could run past the page image. A 5-byte entry at offset 4,080 is refused, as 4,080 + 12
        // + 8 = 4,100.
        bool shaped = (kind == EntryKindData || kind == EntryKindCounter || kind == EntryKindDeleted) &&
                      (word1 >> 16) == 0xFFFFu && length <= NVM3_MAX_OBJECT_SIZE &&
                      (kind != EntryKindCounter || length == 4) && (kind != EntryKindDeleted || length == 0) &&
                      offset + kEntryHeaderSize + padded(length) <= kNvm3SimPageSize;
        // Both breaks leave offset where a header would still fit, so the test after the loop
        // reports damage. When the page is simply full, offset is too far along and the same test
        // reports none.
        if(!shaped) break;
        uint32_t crc = crc32_update(0, header, 8);
        crc = crc32_update(crc, header + kEntryHeaderSize, length);
        if(crc != get32(header + 8)) break;
        // The key may well be absent: compaction can have erased the page with the object while
        // the deletion lives on in a newer one.
        if(kind == EntryKindDeleted)
            index.erase(key);
        else
            index[key] = Location{page, offset, kind, length};
        offset += kEntryHeaderSize + padded(length);
    }
    *damaged = offset + kEntryHeaderSize <= kNvm3SimPageSize;
    *end = offset;
}

// Works in three passes: sort the pages into valid, erased and torn, erase the torn ones, then
// replay the valid ones. The store counts as opened only at the very end, so a failure on the way
// leaves it closed.
Ecode_t nvm3_Handle::mount() {
    pages = sim_flash_size(flash) / kNvm3SimPageSize;
    state.assign(pages, PageFree);
    seq.assign(pages, 0);
    index.clear();
    head = -1;
    head_offset = 0;
    head_closed = false;
    next_seq = 1;
    broken = false;
    compactions = 0;
    opened = false;

    std::vector<std::vector<uint8_t>> images(pages, std::vector<uint8_t>(kNvm3SimPageSize));
    std::vector<uint32_t> garbage;
    for(uint32_t p = 0; p < pages; p++) {
        if(sim_flash_read(flash, page_address(p), images[p].data(), kNvm3SimPageSize) != SimFlashResultOk)
            return ECODE_NVM3_ERR_INIT_FAILED;
        const uint8_t* h = images[p].data();
        bool valid = get32(h) == kPageMagic && get32(h + 8) == 0xFFFFFFFFu && crc32_update(0, h, 12) == get32(h + 12) &&
                     get32(h + 4) != 0;
        if(valid) {
            state[p] = PageUsed;
            seq[p] = get32(h + 4);
        } else if(!all_erased(h, kNvm3SimPageSize)) {
            garbage.push_back(p);
        }
    }
    // Erasing waits until all pages were read, so a read error returns before anything on flash
    // has changed. These pages keep the PageFree assigned above.
    for(uint32_t p : garbage) {
        if(sim_flash_erase(flash, page_address(p), kNvm3SimPageSize) != SimFlashResultOk)
            return ECODE_NVM3_ERR_ERASE_FAILED;
    }
    std::vector<uint32_t> order;
    for(uint32_t p = 0; p < pages; p++)
        if(state[p] == PageUsed) order.push_back(p);
    // A page's position says nothing about its age, because open_page takes the first free one.
    // Replaying in another order could bring back old values.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return seq[a] < seq[b]; });
    for(uint32_t p : order) {
        uint32_t end = 0;
        bool damaged = false;
        scan_page(p, images[p], &end, &damaged);
        // The last page replayed is the newest and becomes head. Damage matters for writing only
        // there, as older pages get no more entries until they are erased.
        head = int(p);
        head_offset = end;
        head_closed = damaged;
        next_seq = seq[p] + 1;
    }
    opened = true;
    return ECODE_NVM3_OK;
}

// The live entries must have been moved away first: index entries that still point into this page
// are not looked for.
Ecode_t nvm3_Handle::erase_page(uint32_t page) {
    if(sim_flash_erase(flash, page_address(page), kNvm3SimPageSize) != SimFlashResultOk) {
        broken = true;
        return ECODE_NVM3_ERR_ERASE_FAILED;
    }
    state[page] = PageFree;
    seq[page] = 0;
    if(head == int(page)) head = -1;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_Handle::open_page() {
    uint32_t page = 0;
    while(page < pages && state[page] != PageFree) page++;
    if(page == pages) return ECODE_NVM3_ERR_STORAGE_FULL;
    uint8_t header[kPageHeaderSize];
    put32(header, kPageMagic);
    put32(header + 4, next_seq);
    put32(header + 8, 0xFFFFFFFFu);
    put32(header + 12, crc32_update(0, header, 12));
    if(sim_flash_program(flash, page_address(page), header, kPageHeaderSize) != SimFlashResultOk) {
        broken = true;
        return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    state[page] = PageUsed;
    seq[page] = next_seq++;
    head = int(page);
    head_offset = kPageHeaderSize;
    head_closed = false;
    return ECODE_NVM3_OK;
}

// Writes one entry at head and then points the index at it. append() has to ensure that head is a
// page and that the entry fits. Header and data go out in one operation under one CRC, so a
// cut-off entry fails its check at the next mount().
Ecode_t nvm3_Handle::program_entry(uint8_t kind, nvm3_ObjectKey_t key, const void* data, uint32_t length) {
    std::vector<uint8_t> entry(kEntryHeaderSize + padded(length), 0xFF);
    // Key 0x1234 as data becomes 0x01001234. A key above 24 bits would spill into the kind, so the
    // public functions refuse it.
    put32(entry.data(), key | uint32_t(kind) << 24);
    put32(entry.data() + 4, length | 0xFFFF0000u);
    if(length) memcpy(entry.data() + kEntryHeaderSize, data, length);
    uint32_t crc = crc32_update(0, entry.data(), 8);
    crc = crc32_update(crc, entry.data() + kEntryHeaderSize, length);
    put32(entry.data() + 8, crc);
    uint32_t address = page_address(uint32_t(head)) + head_offset;
    if(sim_flash_program(flash, address, entry.data(), uint32_t(entry.size())) != SimFlashResultOk) {
        broken = true;
        return ECODE_NVM3_ERR_WRITE_FAILED;
    }
    // Until this point the index leads to the previous entry, which therefore stays readable if
    // programming fails.
    if(kind == EntryKindDeleted)
        index.erase(key);
    else
        index[key] = Location{uint32_t(head), head_offset, kind, length};
    // With 5 bytes of data at offset 16, the entry takes 12 + 8 = 20 bytes and the next one goes
    // to 36.
    head_offset += uint32_t(entry.size());
    return ECODE_NVM3_OK;
}

// Each round writes if head has room, else opens a page if one is free beyond the reserve, else
// compacts and tries again. With may_compact false it may take the last free page but never
// compacts, which keeps compact_oldest from re-entering itself. An entry must fit the 4,080 bytes
// behind a page header, so no object may exceed 4,068 bytes.
Ecode_t nvm3_Handle::append(uint8_t kind, nvm3_ObjectKey_t key, const void* data, uint32_t length, bool may_compact) {
    uint32_t size = kEntryHeaderSize + padded(length);
    for(uint32_t round = 0;; round++) {
        if(head >= 0 && !head_closed && head_offset + size <= kNvm3SimPageSize)
            return program_entry(kind, key, data, length);
        // Compaction may use the reserve page; everyone else leaves it.
        if(free_pages() > (may_compact ? kReservePages : 0)) {
            Ecode_t status = open_page();
            if(status != ECODE_NVM3_OK) return status;
            continue;
        }
        // If everything is live, compaction moves data around without gaining space; the round
        // limit turns that endless loop into a full store.
        if(!may_compact || round > pages) return ECODE_NVM3_ERR_STORAGE_FULL;
        bool progressed = false;
        Ecode_t status = compact_oldest(&progressed);
        if(status != ECODE_NVM3_OK) return status;
        if(!progressed) return ECODE_NVM3_ERR_STORAGE_FULL;
    }
}

// Copies what is current in the oldest page to the newest one, then erases the oldest. A deletion
// entry there is dropped: whatever it deleted can only lie in that same page.
Ecode_t nvm3_Handle::compact_oldest(bool* progressed) {
    *progressed = false;
    // The head page is left out because it is still being filled. If no other page is in use,
    // progressed stays false and append() gives up.
    int oldest = -1;
    for(uint32_t p = 0; p < pages; p++) {
        if(state[p] != PageUsed || int(p) == head) continue;
        if(oldest < 0 || seq[p] < seq[uint32_t(oldest)]) oldest = int(p);
    }
    if(oldest < 0) return ECODE_NVM3_OK;
    // Copies are needed because append() changes the index entries while the loop below runs.
    // Overwritten and deleted entries are not in the list and vanish with the page.
    std::vector<std::pair<nvm3_ObjectKey_t, Location>> live;
    for(const auto& [key, at] : index)
        if(at.page == uint32_t(oldest)) live.emplace_back(key, at);
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.second.offset < b.second.offset; });
    std::vector<uint8_t> data;
    for(const auto& [key, at] : live) {
        data.resize(at.length);
        Ecode_t status = read_object(at, 0, data.data(), at.length);
        if(status != ECODE_NVM3_OK) return status;
        // This may open the reserve page. The old page stays until all copies are written: if
        // power fails in between, both copies hold the same content and the one in the newer page
        // wins at the next mount().
        status = append(at.kind, key, data.data(), at.length, false);
        if(status != ECODE_NVM3_OK) return status;
    }
    Ecode_t status = erase_page(uint32_t(oldest));
    if(status != ECODE_NVM3_OK) return status;
    compactions++;
    *progressed = true;
    return ECODE_NVM3_OK;
}

// Makes no range check: callers keep offset plus length within the object. A length of 0 returns
// without touching the flash or out.
Ecode_t nvm3_Handle::read_object(const Location& at, uint32_t offset, void* out, uint32_t length) {
    if(length == 0) return ECODE_NVM3_OK;
    uint32_t address = page_address(at.page) + at.offset + kEntryHeaderSize + offset;
    if(sim_flash_read(flash, address, out, length) != SimFlashResultOk) return ECODE_NVM3_ERR_READ_FAILED;
    return ECODE_NVM3_OK;
}

// ---------------------------------------------------------------------------------------------
// The store's operations.

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    if(!h || !type || !len) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    if(!h->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    const Location* at = find(h, key);
    if(!at) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    *type = at->kind == EntryKindCounter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    *len = at->length;
    return ECODE_NVM3_OK;
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t value_len) {
    if(!h || (!value && value_len)) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    if(!h->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    const Location* at = find(h, key);
    if(!at) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if(at->kind != EntryKindData) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
    // Avoids adding ofs and value_len, whose sum could overflow. In a 10-byte object, 2 bytes at
    // offset 8 pass, while 3 are refused because 3 > 10 - 8.
    if(ofs > at->length || value_len > at->length - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    return h->read_object(*at, uint32_t(ofs), value, uint32_t(value_len));
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t value_len) {
    return nvm3_readPartialData(h, key, value, 0, value_len);
}

// Also turns a counter of the same key into data, since the index takes the new entry's kind. The
// old entry keeps its flash until its page is erased.
Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t value_len) {
    if(!h || (!value && value_len)) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    Ecode_t status = usable(h);
    if(status != ECODE_NVM3_OK) return status;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    if(value_len > NVM3_MAX_OBJECT_SIZE) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
    return h->append(EntryKindData, key, value, uint32_t(value_len), true);
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    if(!h || !value) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    if(!h->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    const Location* at = find(h, key);
    if(!at) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    if(at->kind != EntryKindCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
    uint8_t bytes[4];
    Ecode_t status = h->read_object(*at, 0, bytes, 4);
    if(status == ECODE_NVM3_OK) *value = get32(bytes);
    return status;
}

namespace {

// Expects the lock to be held: nvm3_incrementCounter calls it under its own, and the instance's
// mutex can't be taken twice by one thread.
Ecode_t write_counter_locked(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    uint8_t bytes[4];
    put32(bytes, value);
    return h->append(EntryKindCounter, key, bytes, 4, true);
}

}  // namespace

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    if(!h) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    Ecode_t status = usable(h);
    if(status != ECODE_NVM3_OK) return status;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    return write_counter_locked(h, key, value);
}

// Reading and writing under one lock keeps two threads from counting from the same value. A
// missing key starts at 0 and is created as 1; 0xFFFFFFFF wraps to 0.
Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* new_value) {
    if(!h) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    Ecode_t status = usable(h);
    if(status != ECODE_NVM3_OK) return status;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    uint32_t value = 0;
    if(const Location* at = find(h, key)) {
        if(at->kind != EntryKindCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        uint8_t bytes[4];
        status = h->read_object(*at, 0, bytes, 4);
        if(status != ECODE_NVM3_OK) return status;
        value = get32(bytes);
    }
    value++;
    status = write_counter_locked(h, key, value);
    if(status == ECODE_NVM3_OK && new_value) *new_value = value;
    return status;
}

// Deleting takes flash too: it appends a 12-byte entry, so it may compact or fail on a full store.
Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    if(!h) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    Ecode_t status = usable(h);
    if(status != ECODE_NVM3_OK) return status;
    if(key > NVM3_KEY_MAX) return ECODE_NVM3_ERR_KEY_INVALID;
    if(!find(h, key)) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
    return h->append(EntryKindDeleted, key, nullptr, 0, true);
}

size_t nvm3_countObjects(nvm3_Handle_t* h) {
    if(!h) return 0;
    Locked lock(h);
    return h->opened ? h->index.size() : 0;
}

// Goes through the keys in rising order and returns how many lie in the range, not how many were
// stored: 5 matches with room for 3 fill 3 places and return 5. A null key_list only counts.
size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* key_list, size_t key_list_size, nvm3_ObjectKey_t key_min,
                        nvm3_ObjectKey_t key_max) {
    if(!h) return 0;
    Locked lock(h);
    if(!h->opened) return 0;
    size_t count = 0;
    for(auto it = h->index.lower_bound(key_min); it != h->index.end() && it->first <= key_max; ++it) {
        if(key_list && count < key_list_size) key_list[count] = it->first;
        count++;
    }
    return count;
}

// Skips usable(), so it also works after a failed write: mount() then finds a blank region, clears
// broken and numbers pages from 1 again.
Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    if(!h) return ECODE_NVM3_ERR_PARAMETER;
    Locked lock(h);
    if(!h->opened) return ECODE_NVM3_ERR_NOT_OPENED;
    if(sim_flash_erase(h->flash, 0, h->pages * kNvm3SimPageSize) != SimFlashResultOk) {
        h->broken = true;
        return ECODE_NVM3_ERR_ERASE_FAILED;
    }
    return h->mount();
}

// ---------------------------------------------------------------------------------------------
// The default instance and the stand-in's controls.

SimFlash* nvm3_sim_default_flash(void) {
    std::lock_guard<std::mutex> guard(backing_mutex);
    if(backing) return backing;
    if(!own_flash) own_flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    return own_flash;
}

bool nvm3_sim_use_file(const char* path, std::string* error) {
    // Opened before the old file is let go, so a failure leaves the earlier backing in use.
    SimFlash* flash = sim_flash_open_file(path, kNvm3SimRegionSize, kNvm3SimPageSize, error);
    if(!flash) return false;
    std::lock_guard<std::mutex> guard(backing_mutex);
    // Closes only a flash opened by this function; one given to nvm3_sim_use_flash belongs to its
    // caller.
    if(file_flash) sim_flash_close(file_flash);
    file_flash = flash;
    backing = flash;
    return true;
}

// The default instance picks up the new flash at the next nvm3_initDefault.
void nvm3_sim_use_flash(SimFlash* flash) {
    std::lock_guard<std::mutex> guard(backing_mutex);
    backing = flash;
}

Ecode_t nvm3_initDefault(void) {
    SimFlash* flash = nvm3_sim_default_flash();
    Locked lock(nvm3_defaultHandle);
    nvm3_defaultHandle->flash = flash;
    return nvm3_defaultHandle->mount();
}

Ecode_t nvm3_deinitDefault(void) {
    Locked lock(nvm3_defaultHandle);
    nvm3_defaultHandle->opened = false;
    nvm3_defaultHandle->index.clear();
    return ECODE_NVM3_OK;
}

nvm3_Handle_t* nvm3_sim_open(SimFlash* flash, Ecode_t* status) {
    nvm3_Handle_t* h = new nvm3_Handle;
    h->flash = flash;
    Ecode_t result;
    {
        // The inner block releases the lock before the handle, and the mutex inside it, can be
        // deleted.
        Locked lock(h);
        result = h->mount();
    }
    if(status) *status = result;
    if(result != ECODE_NVM3_OK) {
        delete h;
        return nullptr;
    }
    return h;
}

// The flash stays open with its owner. Nothing is locked here, so no other thread may still be
// using the handle.
void nvm3_sim_close(nvm3_Handle_t* handle) {
    delete handle;
}

Nvm3SimStats nvm3_sim_stats(nvm3_Handle_t* h) {
    std::lock_guard<std::mutex> guard(h->mutex);
    Nvm3SimStats stats{};
    stats.pages_free = h->free_pages();
    stats.pages_used = h->pages - stats.pages_free;
    stats.compactions = h->compactions;
    // A 5-byte object adds 12 + 8 = 20; page headers are not counted.
    for(const auto& [key, at] : h->index) stats.live_bytes += kEntryHeaderSize + padded(at.length);
    return stats;
}
