/*
 * Holds copies of encoded messages until the peer acknowledges them, and works out how long to
 * wait before repeating one. Add fills a free slot and sets its first due time with GetBackoff; an
 * acknowledgement, or the removal of its session or exchange, empties it. NextDue gives the owner
 * the time to set its timer by. The table owns the copies, and Release frees them.
 */
#include "messaging/ReliableMessageProtocol.h"

#include <string.h>

#include "lib/support/CHIPMem.h"

namespace chip {
namespace Messaging {

// Example: base 300, sendCount 3 and jitter 0 give 300 * 11 * 256 / 1000 = 844 ms, and jitter 255
// makes it 1055 ms. A sendCount of 0 or 1 skips the loop and gives 330 ms without jitter. Dividing
// once at the end keeps rounding loss below one millisecond.
System::Clock::Milliseconds32 GetBackoff(System::Clock::Milliseconds32 base, uint8_t sendCount, uint8_t jitter) {
    // Fixed point: the margin 1.1 as 11/10 and the base 1.6 as 16/10 per step beyond the first
    // transmission, the jitter as (1024 + jitter) / 1024, i.e. up to +25 %.
    uint64_t value = static_cast<uint64_t>(base.count()) * 11;
    uint64_t divisor = 10;
    for(uint8_t step = 1; step < sendCount; step++) {
        value *= 16;
        divisor *= 10;
    }
    value = value * (1024 + jitter);
    divisor *= 1024;
    const uint64_t result = value / divisor;
    return System::Clock::Milliseconds32(result > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(result));
}

CHIP_ERROR RetransmissionTable::Add(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter,
                                    const uint8_t* bytes, size_t length, const Transport::PeerAddress& peer,
                                    System::Clock::Milliseconds32 base, System::Clock::Timestamp now, uint8_t jitter) {
    for(Entry& entry : mEntries) {
        if(entry.used) continue;
        // The copy is made before the slot is marked used, so a failed allocation leaves the slot
        // free.
        uint8_t* copy = static_cast<uint8_t*>(Platform::MemoryAlloc(length));
        if(copy == nullptr) {
            return CHIP_ERROR_NO_MEMORY;
        }
        memcpy(copy, bytes, length);
        entry.used = true;
        entry.sessionKey = sessionKey;
        entry.exchangeId = exchangeId;
        entry.messageCounter = messageCounter;
        entry.sendCount = 1;
        entry.base = base;
        entry.due = now + GetBackoff(base, 0, jitter);
        entry.peer = peer;
        entry.bytes = copy;
        entry.length = length;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_NO_MEMORY;
}

bool RetransmissionTable::Acknowledge(uint32_t sessionKey, uint32_t messageCounter) {
    for(Entry& entry : mEntries) {
        if(entry.used && entry.sessionKey == sessionKey && entry.messageCounter == messageCounter) {
            Release(entry);
            return true;
        }
    }
    return false;
}

void RetransmissionTable::RemoveSession(uint32_t sessionKey) {
    for(Entry& entry : mEntries) {
        if(entry.used && entry.sessionKey == sessionKey) Release(entry);
    }
}

void RetransmissionTable::RemoveExchange(uint32_t sessionKey, uint16_t exchangeId) {
    for(Entry& entry : mEntries) {
        if(entry.used && entry.sessionKey == sessionKey && entry.exchangeId == exchangeId) Release(entry);
    }
}

void RetransmissionTable::Clear() {
    for(Entry& entry : mEntries) {
        if(entry.used) Release(entry);
    }
}

// When nothing is waiting, the result is false and *due is left as it was, so callers must test
// the result first.
bool RetransmissionTable::NextDue(System::Clock::Timestamp* due) const {
    bool any = false;
    for(const Entry& entry : mEntries) {
        if(entry.used && (!any || entry.due < *due)) {
            *due = entry.due;
            any = true;
        }
    }
    return any;
}

bool RetransmissionTable::HasSession(uint32_t sessionKey) const {
    for(const Entry& entry : mEntries) {
        if(entry.used && entry.sessionKey == sessionKey) return true;
    }
    return false;
}

size_t RetransmissionTable::Count() const {
    size_t count = 0;
    for(const Entry& entry : mEntries) count += entry.used ? 1 : 0;
    return count;
}

// Resetting the entry also drops its pointer, so the copy cannot be freed twice.
void RetransmissionTable::Release(Entry& entry) {
    Platform::MemoryFree(entry.bytes);
    entry = Entry();
}

}  // namespace Messaging
}  // namespace chip
