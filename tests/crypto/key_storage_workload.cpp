/*
 * Replays a list of key writes and wipes against simulated flash and compares what survives a
 * power cut with a model held in memory. A run without a cut confirms that each step succeeds and
 * yields the flash operation count. A cut run applies steps until one fails, adding each success
 * to the model, so the failed step is the one operation whose outcome is open. The second boot
 * uses the same flashes, checks all partitions against the model and only then writes to them.
 * Checks report through strings, where empty means success.
 */
#include "tests/crypto/key_storage_workload.h"

#include <random>

#include "tests/crypto/storage_fixture.h"
#include "tests/support/fw_test.h"

namespace {

using Model = std::vector<KeyStorageRecord>[VeskHalCryptoPartitionMax];

// True means the storage acknowledged the step, so the caller may add it to the model. The key
// object is freed whether or not the write succeeded.
bool apply(const KeyStorageOp& op) {
    if(op.wipe) return vesk_hal_crypto_storage_wipe(op.partition) == VeskHalCryptoStatusOk;
    VeskHalCryptoKey* key = nullptr;
    if(vesk_hal_crypto_key_init_raw(&key, op.record.type, op.record.data.data(), op.record.data.size()) !=
       VeskHalCryptoStatusOk)
        return false;
    VeskHalCryptoStatus status = vesk_hal_crypto_storage_write_ex(key, op.partition, op.record.id, nullptr);
    vesk_hal_crypto_key_free(key);
    return status == VeskHalCryptoStatusOk;
}

void model(Model& m, const KeyStorageOp& op) {
    if(op.wipe)
        m[op.partition].clear();
    else
        m[op.partition].push_back(op.record);
}

// The records of a partition up to where iteration stops, and the status it stops with.
std::vector<KeyStorageRecord> list(VeskHalCryptoPartition partition, VeskHalCryptoStatus* end) {
    std::vector<KeyStorageRecord> out;
    VeskHalCryptoKeyIter iter = vesk_hal_crypto_key_iter_init(partition);
    for(;;) {
        VeskHalCryptoKey* key = nullptr;
        VeskHalCryptoKeySlot slot;
        *end = vesk_hal_crypto_key_iter_get_and_advance(&iter, &key, &slot);
        if(*end != VeskHalCryptoStatusOk) return out;
        out.push_back(
            KeyStorageRecord{key->type, slot.header.id, std::vector<uint8_t>(key->data, key->data + key->length)});
        vesk_hal_crypto_key_free(key);
    }
}

std::string check_partition(VeskHalCryptoPartition p, const std::vector<KeyStorageRecord>& acknowledged,
                            const KeyStorageOp* interrupted) {
    VeskHalCryptoStatus end;
    std::vector<KeyStorageRecord> found = list(p, &end);
    bool ends_cleanly = end == VeskHalCryptoStatusNotFound || end == VeskHalCryptoStatusStorageFull;
    if(interrupted && interrupted->partition == p) {
        if(interrupted->wipe) {
            // A cut wipe may leave all the old records or none. With records 1, 2 and 3
            // acknowledged, finding just 1 and 2 fails. The end status is not looked at in this
            // case.
            if(found != acknowledged && !found.empty()) return "a torn wipe left part of the log";
            return "";
        }
        std::vector<KeyStorageRecord> with = acknowledged;
        with.push_back(interrupted->record);
        if(found != acknowledged && found != with) return "the log is neither the records before the write nor after it";
        // A half-written last record may show up as a CRC error, which is accepted only here, in
        // the partition the cut write was aimed at.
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
    // A refused write is not yet a failure, since the partition may be full or end in a torn
    // record; a wipe gives it one more chance.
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

}  // namespace

// Equal seeds give equal lists, as mt19937 is fully specified and its output is reduced with %
// instead of a library distribution. Wipes count towards `count`, and a wipe is added together
// with its write, so the list can end up one longer: with count 10 and 9 steps present, a wipe
// plus a write makes 11.
std::vector<KeyStorageOp> key_storage_workload(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    std::vector<KeyStorageOp> ops;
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
        KeyStorageOp op{false, partition, {types[pick], next_id++, std::vector<uint8_t>(lengths[pick])}};
        for(uint8_t& b : op.record.data) b = uint8_t(random());
        // Each record is counted as its data plus 28 bytes, so 996 bytes of data take 1024. With
        // >=, a record that would exactly fill the partition also triggers the wipe. The random
        // draw is skipped when the first test is true, so changing a size shifts the rest of the
        // sequence.
        if(used[partition] + 28 + op.record.data.size() >= size || random() % 25 == 0) {
            ops.push_back(KeyStorageOp{true, partition, {}});
            used[partition] = 0;
        }
        ops.push_back(op);
        used[partition] += uint32_t(28 + op.record.data.size());
    }
    return ops;
}

uint64_t key_storage_power_loss_operations(const std::vector<KeyStorageOp>& ops, std::string* problem) {
    StorageFlashes flashes;
    size_t failed_at = ops.size();
    FwTestResult run = fw_test_run([&] {
        storage_test_firmware_up();
        for(size_t i = 0; i < ops.size(); i++)
            if(!apply(ops[i])) {
                failed_at = i;
                return;
            }
    });
    if(run.crashed) {
        *problem = "the workload crashed the firmware:\n" + run.log;
        return 0;
    }
    if(failed_at < ops.size()) {
        *problem = "step " + std::to_string(failed_at) + " of the workload fails without a cut";
        return 0;
    }
    return sim_flash_operation_count(flashes.nwp());
}

std::string key_storage_power_loss_cut(const std::vector<KeyStorageOp>& ops, uint64_t n) {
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
    std::string where = "cut at flash operation " + std::to_string(n);
    if(before.crashed) return where + ": the firmware crashed:\n" + before.log;
    // `next` must be a valid index from here on, because the second boot reads ops[next] as the
    // interrupted step.
    if(next >= ops.size()) return where + ": the cut came after the workload";
    where += " during step " + std::to_string(next);
    sim_flash_restore_power(flashes.nwp());
    std::string problem;
    FwTestResult after = fw_test_run([&] {
        storage_test_firmware_up();
        for(uint32_t p = 0; p < VeskHalCryptoPartitionMax && problem.empty(); p++)
            problem = check_partition(VeskHalCryptoPartition(p), acknowledged[p], &ops[next]);
        // Recovery has its own loop because it writes and may wipe: no partition is altered until
        // all of them have been checked.
        for(uint32_t p = 0; p < VeskHalCryptoPartitionMax && problem.empty(); p++)
            problem = recover(VeskHalCryptoPartition(p));
    });
    if(after.crashed) return where + ": the boot after it crashed:\n" + after.log;
    return problem.empty() ? "" : where + ": " + problem;
}
