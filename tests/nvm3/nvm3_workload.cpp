/*
 * Generates repeatable sequences of store operations and checks how the store comes through a
 * power cut in the middle of one. Each step can be applied both to the real store and to a plain
 * map that models what it should hold; reading the whole store back into such a map makes the two
 * comparable. A run without a cut first counts the flash operations, which gives the caller the
 * range of cut points; each cut then replays the same steps on a new flash.
 */
#include "tests/nvm3/nvm3_workload.h"

#include <random>

#include "sim/nvm3/nvm3_sim.h"

// The same seed and count give the same steps, so a cut point found in one run means the same in
// the next. Adding or moving a call to random() changes all the steps after it.
std::vector<Nvm3Step> nvm3_workload(uint32_t seed, size_t steps) {
    std::mt19937 random(seed);
    std::vector<Nvm3Step> out;
    // A few keys in both user ranges and the Matter domain; sizes from empty to a large object.
    const nvm3_ObjectKey_t keys[] = {0x10001, 0x10002, 0x10003, 0x87218, 0x87501, 0x87502, 0x88000, 0xFFFFFF};
    const size_t sizes[] = {0, 1, 3, 4, 17, 64, 255, 600, 1020, 2500};
    for(size_t i = 0; i < steps; i++) {
        Nvm3Step step{};
        step.key = keys[random() % (sizeof(keys) / sizeof(keys[0]))];
        // Six in ten steps write data (0 to 5), two set a counter (6, 7) and two delete (8, 9).
        uint32_t pick = random() % 10;
        if(pick < 6) {
            step.kind = Nvm3Step::Write;
            size_t size = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
            step.data.resize(size);
            for(char& c : step.data) c = char(random());
        } else if(pick < 8) {
            step.kind = Nvm3Step::Counter;
            step.value = random();
        } else {
            step.kind = Nvm3Step::Delete;
        }
        out.push_back(step);
    }
    return out;
}

bool nvm3_workload_apply(nvm3_Handle_t* h, const Nvm3Step& step) {
    switch(step.kind) {
    case Nvm3Step::Write: return nvm3_writeData(h, step.key, step.data.data(), step.data.size()) == ECODE_NVM3_OK;
    case Nvm3Step::Counter: return nvm3_writeCounter(h, step.key, step.value) == ECODE_NVM3_OK;
    case Nvm3Step::Delete: {
        Ecode_t status = nvm3_deleteObject(h, step.key);
        // Steps are drawn without regard to what exists, so deleting a missing key is normal and
        // counts as done; the model's erase does nothing in that case either.
        return status == ECODE_NVM3_OK || status == ECODE_NVM3_ERR_KEY_NOT_FOUND;
    }
    }
    return false;
}

void nvm3_workload_model(Nvm3Model* model, const Nvm3Step& step) {
    switch(step.kind) {
    case Nvm3Step::Write: (*model)[step.key] = Nvm3Object{false, step.data}; break;
    case Nvm3Step::Counter: {
        std::string bytes(4, '\0');
        // Lowest byte first: 0x01020304 becomes 04 03 02 01. The read-back must build its bytes in
        // the same order or equal counters would compare as different.
        for(int i = 0; i < 4; i++) bytes[size_t(i)] = char(step.value >> (8 * i));
        (*model)[step.key] = Nvm3Object{true, bytes};
        break;
    }
    case Nvm3Step::Delete: model->erase(step.key); break;
    }
}

std::optional<Nvm3Model> nvm3_workload_read_back(nvm3_Handle_t* h, std::string* error) {
    Nvm3Model model;
    // The first call has no array and only returns the number of keys; the second fills an array
    // of that size.
    size_t count = nvm3_enumObjects(h, nullptr, 0, 0, NVM3_KEY_MAX);
    std::vector<nvm3_ObjectKey_t> keys(count);
    nvm3_enumObjects(h, keys.data(), keys.size(), 0, NVM3_KEY_MAX);
    for(nvm3_ObjectKey_t key : keys) {
        uint32_t type = 0;
        size_t len = 0;
        if(nvm3_getObjectInfo(h, key, &type, &len) != ECODE_NVM3_OK) {
            *error = "no object info for a listed key";
            return std::nullopt;
        }
        Nvm3Object object;
        if(type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t value = 0;
            if(nvm3_readCounter(h, key, &value) != ECODE_NVM3_OK) {
                *error = "counter unreadable";
                return std::nullopt;
            }
            object.counter = true;
            object.data.resize(4);
            for(int i = 0; i < 4; i++) object.data[size_t(i)] = char(value >> (8 * i));
        } else {
            object.data.resize(len);
            if(nvm3_readData(h, key, object.data.data(), len) != ECODE_NVM3_OK) {
                *error = "data unreadable";
                return std::nullopt;
            }
        }
        model[key] = object;
    }
    return model;
}

// One cut at operation `n`; returns an empty string when every invariant held.
std::string nvm3_power_loss_cut(const std::vector<Nvm3Step>& steps, uint64_t n) {
    SimFlash* flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    nvm3_Handle_t* h = nvm3_sim_open(flash, nullptr);
    // Set only once the store is open, so that the cut does not hit the very first opening.
    sim_flash_cut_power_after(flash, n);
    Nvm3Model acknowledged;
    size_t next = 0;
    for(; next < steps.size(); next++) {
        // The first step that fails is taken as the interrupted one. It stays out of the model,
        // and next keeps its index for the checks after the restart.
        if(!nvm3_workload_apply(h, steps[next])) break;
        nvm3_workload_model(&acknowledged, steps[next]);
    }
    nvm3_sim_close(h);
    std::string problem;
    // Without an interrupted step there is nothing to check, and steps[next] would be out of
    // range.
    if(next == steps.size()) problem = "the workload ended before the cut";
    // Boot again.
    sim_flash_restore_power(flash);
    Ecode_t status = 0;
    h = problem.empty() ? nvm3_sim_open(flash, &status) : nullptr;
    if(problem.empty() && !h) problem = "the store does not open after the cut: " + std::to_string(status);
    if(problem.empty()) {
        // The interrupted step was never acknowledged, so both outcomes are valid: the state
        // before it and the state with it fully applied. Anything else, such as a torn value or
        // another key lost, is a failure.
        Nvm3Model with_interrupted = acknowledged;
        nvm3_workload_model(&with_interrupted, steps[next]);
        std::optional<Nvm3Model> found = nvm3_workload_read_back(h, &problem);
        if(found && *found != acknowledged && *found != with_interrupted)
            problem = "the store holds neither the state before the interrupted step nor after it";
        // Go on from what the store holds; the interrupted step is not repeated, so that the next
        // write differs from what the cut tore.
        if(found) acknowledged = *found;
        next++;
    }
    // And it goes on: a few steps, checked at the next boot (what is written just after a
    // restart lands where the cut left the newest page), then the rest.
    const size_t soon = next + 4 < steps.size() ? next + 4 : steps.size();
    // Two rounds, each ending with a restart and a full comparison. If step 10 of 450 was cut,
    // next is 11: the first round runs steps 11 to 14, the second 15 to 449. Near the end of the
    // workload the second round may have no steps and only restarts again.
    for(size_t stop : {soon, steps.size()}) {
        for(size_t i = next; i < stop && problem.empty(); i++) {
            if(!nvm3_workload_apply(h, steps[i])) problem = "step " + std::to_string(i) + " fails after the restart";
            nvm3_workload_model(&acknowledged, steps[i]);
        }
        next = stop;
        if(!problem.empty()) break;
        nvm3_sim_close(h);
        h = nvm3_sim_open(flash, &status);
        if(!h) {
            problem = "the store does not open at a later boot";
            break;
        }
        std::optional<Nvm3Model> found = nvm3_workload_read_back(h, &problem);
        // No power is cut in these rounds, so only one state is right.
        if(found && *found != acknowledged) problem = "a later boot finds another state than the one written";
        if(!problem.empty()) break;
    }
    nvm3_sim_close(h);
    sim_flash_close(flash);
    return problem.empty() ? "" : "cut at operation " + std::to_string(n) + ": " + problem;
}

// Runs the steps with no cut and returns the number of flash operations, the upper limit for n.
uint64_t nvm3_power_loss_operations(const std::vector<Nvm3Step>& steps, uint64_t* compactions) {
    SimFlash* flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    nvm3_Handle_t* h = nvm3_sim_open(flash, nullptr);
    for(const Nvm3Step& step : steps) nvm3_workload_apply(h, step);
    // The figures come from the open handle, so they are read before it is closed.
    if(compactions) *compactions = nvm3_sim_stats(h).compactions;
    uint64_t total = sim_flash_operation_count(flash);
    nvm3_sim_close(h);
    sim_flash_close(flash);
    return total;
}
