// A workload for the object store with a model of what it must hold: data objects of varied
// sizes, counters and deletions over a handful of keys, enough to compact every page several
// times. Used by the power-loss tests and the long campaign (bench/).
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nvm3.h"

struct Nvm3Object {
    bool counter = false;
    std::string data;  // counter: the 4 bytes of its value
    bool operator==(const Nvm3Object& other) const = default;
};

using Nvm3Model = std::map<nvm3_ObjectKey_t, Nvm3Object>;

struct Nvm3Step {
    enum Kind { Write, Counter, Delete } kind;
    nvm3_ObjectKey_t key;
    std::string data;
    uint32_t value;
};

// `steps` operations drawn from `seed`.
std::vector<Nvm3Step> nvm3_workload(uint32_t seed, size_t steps);

// Applies one step to the store; true when the store reported success.
bool nvm3_workload_apply(nvm3_Handle_t* h, const Nvm3Step& step);
// Applies one step to the model.
void nvm3_workload_model(Nvm3Model* model, const Nvm3Step& step);

// One power-loss run: a fresh store runs `steps` with the power cut at the n-th program or erase,
// is opened again and checked (every acknowledged step kept, the interrupted one done or not), goes
// on with the rest and is checked at the boots after. An empty string when every check held,
// else what failed.
std::string nvm3_power_loss_cut(const std::vector<Nvm3Step>& steps, uint64_t n);
// The programs and erases the whole workload takes on a fresh store, and its compactions.
uint64_t nvm3_power_loss_operations(const std::vector<Nvm3Step>& steps, uint64_t* compactions);

// What the store holds, read through its operations. Empty (and `error` set) when a read fails.
std::optional<Nvm3Model> nvm3_workload_read_back(nvm3_Handle_t* h, std::string* error);
