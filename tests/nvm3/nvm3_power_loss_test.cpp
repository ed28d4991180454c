// Power-loss injection over a whole workload of the object store: for every n, the power is cut
// at the n-th program or erase; the store is opened again and must hold every acknowledged
// operation, with the interrupted one either done or not, and must go on working.
#include <gtest/gtest.h>

#include "sim/nvm3/nvm3_sim.h"
#include "tests/nvm3/nvm3_workload.h"

namespace {

struct CampaignResult {
    uint64_t cuts = 0;
    std::vector<std::string> failures;
};

CampaignResult campaign(uint32_t seed, size_t step_count) {
    std::vector<Nvm3Step> steps = nvm3_workload(seed, step_count);
    uint64_t compactions = 0;
    uint64_t total = nvm3_power_loss_operations(steps, &compactions);
    EXPECT_GT(compactions, 10u) << "the workload compacts pages";
    CampaignResult result;
    for(uint64_t n = 1; n <= total; n++) {
        result.cuts++;
        std::string failure = nvm3_power_loss_cut(steps, n);
        if(!failure.empty()) result.failures.push_back(failure);
    }
    return result;
}

TEST(Nvm3PowerLoss, EveryCutOverAWorkloadLeavesTheStoreWhole) {
    uint64_t cuts = 0;
    for(uint32_t seed : {1u, 2u}) {
        CampaignResult result = campaign(seed, 450);
        cuts += result.cuts;
        for(const std::string& failure : result.failures) ADD_FAILURE() << "seed " << seed << ", " << failure;
    }
    EXPECT_GT(cuts, 700u);
    RecordProperty("cuts", std::to_string(cuts));
    printf("%llu cuts tried\n", (unsigned long long)cuts);
}

}  // namespace
