// Power-loss injection over a workload of key-storage writes and wipes: for every n, the power is
// cut at the n-th program or erase of the common flash; at the next boot each partition holds
// exactly the records written before (the interrupted write either complete, or ending the log),
// a wipe is either done or not, and a wipe brings a damaged partition back to work.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"

namespace {

struct Record {
    VeskHalCryptoKeyType type;
    uint32_t id;
    std::vector<uint8_t> data;
    bool operator==(const Record& other) const = default;
};

struct Op {
    bool wipe;
    VeskHalCryptoPartition partition;
    Record record;
};

using Model = std::vector<Record>[VeskHalCryptoPartitionMax];

// Writes of varied types and sizes into both partitions, with a wipe whenever a partition would
// overflow, and a few wipes on the way.
std::vector<Op> workload(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    std::vector<Op> ops;
    uint32_t used[VeskHalCryptoPartitionMax] = {};
    uint32_t next_id = 1;
    const size_t lengths[] = {16, 32, 65, 300, 700, 996};
    const VeskHalCryptoKeyType types[] = {VeskHalCryptoKeyTypeAes128, VeskHalCryptoKeyTypeEcdsaPriv256,
                                          VeskHalCryptoKeyTypeEcdsaPub256, VeskHalCryptoKeyTypeCrtDerEcdsa256,
                                          VeskHalCryptoKeyTypeMatterAttestation, VeskHalCryptoKeyTypeMatterDeviceInfo};
    while(ops.size() < count) {
        VeskHalCryptoPartition partition = VeskHalCryptoPartition(random() % 3 == 0 ? 1 : 0);
        uint32_t size = vesk_hal_crypto_storage_partition_size(partition);
        size_t pick = random() % 6;
        Op op{false, partition, {types[pick], next_id++, std::vector<uint8_t>(lengths[pick])}};
        for(uint8_t& b : op.record.data) b = uint8_t(random());
        if(used[partition] + 28 + op.record.data.size() >= size || random() % 25 == 0) {
            ops.push_back(Op{true, partition, {}});
            used[partition] = 0;
        }
        ops.push_back(op);
        used[partition] += uint32_t(28 + op.record.data.size());
    }
    return ops;
}

bool apply(const Op& op) {
    if(op.wipe) return vesk_hal_crypto_storage_wipe(op.partition) == VeskHalCryptoStatusOk;
    VeskHalCryptoKey* key = nullptr;
    if(vesk_hal_crypto_key_init_raw(&key, op.record.type, op.record.data.data(), op.record.data.size()) !=
       VeskHalCryptoStatusOk)
        return false;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_write_ex(key, op.partition, op.record.id, nullptr);
    vesk_hal_crypto_key_free(key);
    return status == VeskHalCryptoStatusOk;
}

void model(Model& m, const Op& op) {
    if(op.wipe)
        m[op.partition].clear();
    else
        m[op.partition].push_back(op.record);
}

// The records of a partition up to where iteration stops, and the status it stops with.
std::vector<Record> list(VeskHalCryptoPartition partition, VeskHalCryptoStatus* end) {
    std::vector<Record> out;
    VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(partition);
    for(;;) {
        VeskHalCryptoKey* key = nullptr;
        VeskHalCryptoKeySlot slot;
        *end = vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        if(*end != VeskHalCryptoStatusOk) return out;
        out.push_back(Record{key->type, slot.header.id, std::vector<uint8_t>(key->data, key->data + key->length)});
        vesk_hal_crypto_key_free(key);
    }
}

std::string check_partition(VeskHalCryptoPartition p, const std::vector<Record>& acknowledged, const Op* interrupted) {
    VeskHalCryptoStatus end;
    std::vector<Record> found = list(p, &end);
    bool ends_cleanly = end == VeskHalCryptoStatusNotFound || end == VeskHalCryptoStatusStorageFull;
    if(interrupted && interrupted->partition == p) {
        if(interrupted->wipe) {
            if(found != acknowledged && !found.empty()) return "a torn wipe left part of the log";
            return "";
        }
        std::vector<Record> with = acknowledged;
        with.push_back(interrupted->record);
        if(found != acknowledged && found != with) return "the log is neither the records before the write nor after it";
        if(!ends_cleanly && end != VeskHalCryptoStatusErrorCrc) return "iteration stops with " + std::to_string(end);
        return "";
    }
    if(found != acknowledged) return "a partition that was not written to changed";
    if(!ends_cleanly) return "an untouched partition ends with " + std::to_string(end);
    return "";
}

// After the checks: a new record goes in, if need be after a wipe, and reads back.
std::string recover(VeskHalCryptoPartition p) {
    VeskHalCryptoKey* key = storage_test_key(VeskHalCryptoKeyTypeAes128, 16, 77);
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_write_ex(key, p, 0xFEED, nullptr);
    if(status != VeskHalCryptoStatusOk) {
        if(vesk_hal_crypto_storage_wipe(p) != VeskHalCryptoStatusOk) return "the wipe after the restart fails";
        status = vesk_hal_crypto_storage_write_ex(key, p, 0xFEED, nullptr);
    }
    vesk_hal_crypto_key_free(key);
    if(status != VeskHalCryptoStatusOk) return "no record can be written after a wipe";
    VeskHalCryptoKey* back = nullptr;
    if(vesk_hal_crypto_storage_read(&back, p, VeskHalCryptoKeyTypeAes128, 0xFEED) != VeskHalCryptoStatusOk)
        return "the record written after the restart cannot be read";
    vesk_hal_crypto_key_free(back);
    return "";
}

TEST(KeyStoragePowerLoss, EveryCutOverWritesAndWipesLeavesTheLogsWhole) {
    const std::vector<Op> ops = workload(7, 70);
    uint64_t total = 0;
    {
        StorageFlashes flashes;
        FwTestResult run = fw_test_run([&] {
            storage_test_firmware_up();
            for(const Op& op : ops) ASSERT_TRUE(apply(op));
        });
        ASSERT_FALSE(run.crashed) << run.log;
        total = sim_flash_operation_count(flashes.nwp());
    }
    ASSERT_GT(total, 120u);
    uint64_t cuts = 0;
    for(uint64_t n = 1; n <= total; n++) {
        StorageFlashes flashes;
        Model acknowledged;
        size_t next = ops.size();
        FwTestResult before = fw_test_run([&] {
            storage_test_firmware_up();
            sim_flash_cut_power_after(flashes.nwp(), n);
            for(next = 0; next < ops.size(); next++) {
                if(!apply(ops[next])) break;
                model(acknowledged, ops[next]);
            }
        });
        ASSERT_FALSE(before.crashed) << before.log;
        ASSERT_LT(next, ops.size()) << "cut " << n << " came after the workload";
        cuts++;
        sim_flash_restore_power(flashes.nwp());
        std::string problem;
        FwTestResult after = fw_test_run([&] {
            storage_test_firmware_up();
            for(uint32_t p = 0; p < VeskHalCryptoPartitionMax && problem.empty(); p++)
                problem = check_partition(VeskHalCryptoPartition(p), acknowledged[p], &ops[next]);
            for(uint32_t p = 0; p < VeskHalCryptoPartitionMax && problem.empty(); p++)
                problem = recover(VeskHalCryptoPartition(p));
        });
        ASSERT_FALSE(after.crashed) << after.log;
        EXPECT_EQ(problem, "") << "cut at flash operation " << n << " during step " << next;
    }
    printf("%llu cuts tried\n", (unsigned long long)cuts);
    RecordProperty("cuts", std::to_string(cuts));
}

}  // namespace
