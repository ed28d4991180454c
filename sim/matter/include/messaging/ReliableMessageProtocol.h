// The reliable messaging protocol over UDP: a message sent with the needs-ack flag is kept until
// the peer acknowledges its counter, and sent again after a back-off that grows with each
// transmission (at most five transmissions); a received message that needs an ack is
// acknowledged on the next message of its exchange, or by a standalone ack when none follows soon.
//
// The tables are driven by the caller's clock: the session layer asks for the next deadline,
// arms one timer for it and runs the due actions when it fires.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "system/SystemClock.h"
#include "transport/PeerAddress.h"

namespace chip {
namespace Messaging {

// The intervals a node announces (and assumes of a peer that announced none).
struct ReliableMessageProtocolConfig {
    System::Clock::Milliseconds32 idleRetransTimeout{500};
    System::Clock::Milliseconds32 activeRetransTimeout{300};
    System::Clock::Milliseconds32 activeThresholdTime{4000};
};

constexpr uint8_t kMaxTransmissions = 5;
constexpr System::Clock::Milliseconds32 kStandaloneAckTimeout{200};

// The wait after transmission number `sendCount` (0 for the first) with the peer's interval
// `base`: base × 1.1 × 1.6^max(0, sendCount − 1) × (1 + 0.25 × jitter / 256), in whole
// milliseconds.
System::Clock::Milliseconds32 GetBackoff(System::Clock::Milliseconds32 base, uint8_t sendCount, uint8_t jitter);

// Messages sent reliably and not yet acknowledged. Each entry owns a copy of the message as it
// went on the wire (already encrypted), so a retransmission sends the same bytes and counter.
class RetransmissionTable {
public:
    static constexpr size_t kCapacity = 8;

    struct Entry {
        bool used = false;
        // The session the message went over (local session id; 0 for unsecured) and its exchange.
        uint32_t sessionKey = 0;
        uint16_t exchangeId = 0;
        uint32_t messageCounter = 0;
        uint8_t sendCount = 0;
        System::Clock::Milliseconds32 base{0};
        System::Clock::Timestamp due{0};
        Transport::PeerAddress peer;
        uint8_t* bytes = nullptr;
        size_t length = 0;
    };

    ~RetransmissionTable() { Clear(); }

    // Keeps a copy; the first transmission has happened at `now`. CHIP_ERROR_NO_MEMORY when the
    // table or the heap is full (the caller then does not send).
    CHIP_ERROR Add(uint32_t sessionKey, uint16_t exchangeId, uint32_t messageCounter, const uint8_t* bytes, size_t length,
                   const Transport::PeerAddress& peer, System::Clock::Milliseconds32 base, System::Clock::Timestamp now,
                   uint8_t jitter);
    // The peer acknowledged `messageCounter` on the session: the entry goes; false when none was
    // waiting (a late or duplicate ack).
    bool Acknowledge(uint32_t sessionKey, uint32_t messageCounter);
    // Drops every entry of a session (it ended) or of an exchange.
    void RemoveSession(uint32_t sessionKey);
    void RemoveExchange(uint32_t sessionKey, uint16_t exchangeId);
    void Clear();

    // The earliest deadline; false when nothing waits.
    bool NextDue(System::Clock::Timestamp* due) const;

    // For each entry due at `now`: a retransmission (`resend` with its bytes, then the entry's
    // next deadline), or, after the last transmission, `failed` and the entry goes.
    template <typename Resend, typename Failed>
    void ExecuteDue(System::Clock::Timestamp now, uint8_t jitter, Resend&& resend, Failed&& failed) {
        for(Entry& entry : mEntries) {
            if(!entry.used || entry.due > now) continue;
            if(entry.sendCount >= kMaxTransmissions) {
                const uint32_t session = entry.sessionKey;
                const uint16_t exchange = entry.exchangeId;
                Release(entry);
                failed(session, exchange);
                continue;
            }
            resend(entry.peer, entry.bytes, entry.length);
            entry.due = now + GetBackoff(entry.base, entry.sendCount, jitter);
            entry.sendCount++;
        }
    }
    size_t Count() const;
    // Whether any message of the session still waits for its acknowledgement.
    bool HasSession(uint32_t sessionKey) const;

private:
    void Release(Entry& entry);
    Entry mEntries[kCapacity];
};

}  // namespace Messaging
}  // namespace chip
