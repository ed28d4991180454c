// A workload of key-storage writes and wipes with a model of what each partition must hold, and
// one power-loss run over it. Used by the power-loss test and the long campaign (bench/).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "targets/vesk_hal/vesk_hal_crypto_storage.h"

struct KeyStorageRecord {
    VeskHalCryptoKeyType type;
    uint32_t id;
    std::vector<uint8_t> data;
    bool operator==(const KeyStorageRecord& other) const = default;
};

struct KeyStorageOp {
    bool wipe;
    VeskHalCryptoPartition partition;
    KeyStorageRecord record;
};

// `count` writes of varied types and sizes into both partitions drawn from `seed`, with a wipe
// whenever a partition would overflow, and a few wipes on the way.
std::vector<KeyStorageOp> key_storage_workload(uint32_t seed, size_t count);

// The common flash's program and erase operations of the whole workload on erased flash (from
// the gtest thread or a program's main thread); 0 when the workload itself failed (`problem` says
// why).
uint64_t key_storage_power_loss_operations(const std::vector<KeyStorageOp>& ops, std::string* problem);

// One power-loss run: erased flash, the workload with the power cut at the n-th program or erase,
// then a boot that checks each partition (the records acknowledged before, the interrupted write
// either complete or ending the log, a wipe done or not) and that a record can be written and
// read in each. An empty string when every check held, else what failed.
std::string key_storage_power_loss_cut(const std::vector<KeyStorageOp>& ops, uint64_t n);
