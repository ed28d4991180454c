/*
 * Picks a starting value for this node's message counter and judges whether a counter received
 * from a peer is new. The peer side keeps the highest counter taken and a bitmap in which bit n -
 * 1 stands for the counter n below it. The first counter only sets that state; later ones move the
 * window through Advance or are looked up by MarkBehind.
 */
#include "transport/MessageCounter.h"

#include "crypto/CHIPCryptoPAL.h"

namespace chip {

void LocalMessageCounter::InitRandom() {
    uint32_t random = 0;
    if(Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&random), sizeof(random)) != CHIP_NO_ERROR) {
        random = 0;
    }
    // Gives 1 to 0x10000000, never 0; if the random generator fails the counter starts at 1.
    mValue = (random & 0x0FFFFFFFu) + 1;
}

PeerMessageCounter::Verdict PeerMessageCounter::MarkBehind(uint32_t offset) {
    // The offset must be 1 to 32, or the shift is undefined.
    const uint32_t bit = 1u << (offset - 1);
    if(mWindow & bit) {
        return Verdict::kDuplicate;
    }
    mWindow |= bit;
    return Verdict::kNew;
}

void PeerMessageCounter::Advance(uint32_t counter) {
    // Going from 100 to 103 shifts the bitmap by 3 and sets bit 2, which marks 100 as seen.
    const uint32_t shift = counter - mMaxCounter;
    // The old maximum becomes offset `shift` behind the new one.
    mWindow = shift > kWindowSize ? 0 : ((shift == kWindowSize ? 0 : (mWindow << shift)) | (1u << (shift - 1)));
    mMaxCounter = counter;
}

PeerMessageCounter::Verdict PeerMessageCounter::VerifyEncryptedUnicast(uint32_t counter) {
    if(!mSynchronized) {
        mSynchronized = true;
        mMaxCounter = counter;
        mWindow = 0;
        return Verdict::kNew;
    }
    if(counter > mMaxCounter) {
        Advance(counter);
        return Verdict::kNew;
    }
    // There is no wrap-around here: a counter below the window counts as a duplicate.
    const uint32_t offset = mMaxCounter - counter;
    if(!InWindowBehind(offset)) {
        return Verdict::kDuplicate;
    }
    return MarkBehind(offset);
}

PeerMessageCounter::Verdict PeerMessageCounter::VerifyUnencrypted(uint32_t counter) {
    if(!mSynchronized) {
        mSynchronized = true;
        mMaxCounter = counter;
        mWindow = 0;
        return Verdict::kNew;
    }
    // Unsigned subtraction wraps, so 1 after 0xFFFFFFFF is 2 ahead and counts as new.
    const uint32_t ahead = counter - mMaxCounter;
    if(ahead == 0) {
        return Verdict::kDuplicate;
    }
    if(ahead < 0x80000000u) {
        Advance(counter);
        return Verdict::kNew;
    }
    const uint32_t offset = mMaxCounter - counter;
    if(InWindowBehind(offset)) {
        return MarkBehind(offset);
    }
    // A counter too far behind is taken as new and restarts the window there, unlike in the
    // encrypted case.
    mMaxCounter = counter;
    mWindow = 0;
    return Verdict::kNew;
}

}  // namespace chip
