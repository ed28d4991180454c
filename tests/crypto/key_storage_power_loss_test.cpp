// Power-loss injection over a workload of key-storage writes and wipes: for every n, the power is
// cut at the n-th program or erase of the common flash; at the next boot each partition holds
// exactly the records written before (the interrupted write either complete, or ending the log),
// a wipe is either done or not, and a wipe brings a damaged partition back to work.
#include <gtest/gtest.h>

#include "tests/crypto/key_storage_workload.h"

namespace {

TEST(KeyStoragePowerLoss, EveryCutOverWritesAndWipesLeavesTheLogsWhole) {
    const std::vector<KeyStorageOp> ops = key_storage_workload(7, 150);
    std::string problem;
    uint64_t total = key_storage_power_loss_operations(ops, &problem);
    ASSERT_EQ(problem, "");
    ASSERT_GT(total, 280u);
    for(uint64_t n = 1; n <= total; n++) EXPECT_EQ(key_storage_power_loss_cut(ops, n), "");
    printf("%llu cuts tried\n", (unsigned long long)total);
    RecordProperty("cuts", std::to_string(total));
}

}  // namespace
