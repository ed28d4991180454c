// The random generator model.
#include "sim/chip/chip_rng.h"

#include <errno.h>
#include <sys/random.h>

#include "sim/chip/chip_internal.h"

namespace {

// Gives one host random word per data register read while a mode bit is set, and counts those
// reads. The guard covers the control value and the count together, so switching off cannot fall
// between the check and the read.
struct Rng {
    uint32_t control;
    uint32_t words_read;
};

Rng rng_state;

uint32_t host_random_word() {
    uint32_t word = 0;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&word);
    size_t filled = 0;
    while(filled < sizeof(word)) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop
        // then continues from the bytes already filled.
        ssize_t n = getrandom(bytes + filled, sizeof(word) - filled, 0);
        if(n > 0) filled += size_t(n);
        else if(n < 0 && errno != EINTR) break;
    }
    return word;
}

}  // namespace

namespace chip {

void rng_reset() {
    rng_state = Rng{};
}

}  // namespace chip

uint32_t chip_rng_read(ChipRngReg reg) {
    chip::enter();
    chip::Guard guard;
    switch(reg) {
    case ChipRngRegControl: return rng_state.control;
    case ChipRngRegData:
        if(!rng_state.control) return 0;
        rng_state.words_read++;
        return host_random_word();
    case ChipRngRegCount: break;
    }
    return 0;
}

void chip_rng_write(ChipRngReg reg, uint32_t value) {
    chip::enter();
    chip::Guard guard;
    // Other bits are dropped, so writing 4 stores 0 and switches the generator off.
    if(reg == ChipRngRegControl) rng_state.control = value & (CHIP_RNG_CONTROL_TRUE_RANDOM | CHIP_RNG_CONTROL_PSEUDO_RANDOM);
}

uint32_t chip_rng_words_read(void) {
    chip::Guard guard;
    return rng_state.words_read;
}

bool chip_rng_is_on(void) {
    chip::Guard guard;
    return rng_state.control != 0;
}
