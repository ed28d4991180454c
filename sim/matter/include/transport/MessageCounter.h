// Message counters: the sending side's counter of a session (or the node's global counter for
// unsecured messages), and the receiving side's record of a peer's counters, which detects
// duplicates within a window of the last 32 counters behind the highest one seen.
#pragma once

#include <stdint.h>

namespace chip {

class LocalMessageCounter {
public:
    // Counters start at a random value in [1, 2^28] so that a restarted peer is not mistaken for
    // a replay of the last one.
    void InitRandom();
    void Init(uint32_t value) { mValue = value; }
    // The counter for the next message; secured sessions must not wrap (the session ends before).
    uint32_t Next() { return mValue++; }
    uint32_t Value() const { return mValue; }
    bool Exhausted() const { return mValue == 0xFFFFFFFFu; }

private:
    uint32_t mValue = 1;
};

class PeerMessageCounter {
public:
    static constexpr uint32_t kWindowSize = 32;

    enum class Verdict : uint8_t {
        kNew,
        kDuplicate,
    };

    // Forget the peer: the next counter is taken as the start.
    void Reset() { mSynchronized = false; }
    bool IsSynchronized() const { return mSynchronized; }

    // Encrypted unicast sessions: counters only move forward; anything at or behind the window's
    // start is refused, nothing wraps.
    Verdict VerifyEncryptedUnicast(uint32_t counter);
    // Unsecured messages (and group messages): the counter space wraps; a counter more than the
    // window behind means the peer restarted, and it starts the record anew.
    Verdict VerifyUnencrypted(uint32_t counter);

private:
    bool InWindowBehind(uint32_t offset) const { return offset >= 1 && offset <= kWindowSize; }
    Verdict MarkBehind(uint32_t offset);
    void Advance(uint32_t counter);

    bool mSynchronized = false;
    uint32_t mMaxCounter = 0;
    // Bit i set: counter mMaxCounter - 1 - i was received.
    uint32_t mWindow = 0;
};

}  // namespace chip
