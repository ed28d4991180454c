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

// One cut at operation `n`; returns an empty string when every invariant held.
std::string cut_once(const std::vector<Nvm3Step>& steps, uint64_t n) {
    SimFlash* flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    nvm3_Handle_t* h = nvm3_sim_open(flash, nullptr);
    sim_flash_cut_power_after(flash, n);
    Nvm3Model acknowledged;
    size_t next = 0;
    for(; next < steps.size(); next++) {
        if(!nvm3_workload_apply(h, steps[next])) break;
        nvm3_workload_model(&acknowledged, steps[next]);
    }
    nvm3_sim_close(h);
    std::string problem;
    if(next == steps.size()) problem = "the workload ended before the cut";
    // Boot again.
    sim_flash_restore_power(flash);
    Ecode_t status = 0;
    h = problem.empty() ? nvm3_sim_open(flash, &status) : nullptr;
    if(problem.empty() && !h) problem = "the store does not open after the cut: " + std::to_string(status);
    if(problem.empty()) {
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
        if(found && *found != acknowledged) problem = "a later boot finds another state than the one written";
        if(!problem.empty()) break;
    }
    nvm3_sim_close(h);
    sim_flash_close(flash);
    return problem.empty() ? "" : "cut at operation " + std::to_string(n) + ": " + problem;
}

CampaignResult campaign(uint32_t seed, size_t step_count) {
    std::vector<Nvm3Step> steps = nvm3_workload(seed, step_count);
    SimFlash* flash = sim_flash_open_memory(kNvm3SimRegionSize, kNvm3SimPageSize);
    nvm3_Handle_t* h = nvm3_sim_open(flash, nullptr);
    for(const Nvm3Step& step : steps) EXPECT_TRUE(nvm3_workload_apply(h, step));
    Nvm3SimStats stats = nvm3_sim_stats(h);
    EXPECT_GT(stats.compactions, 10u) << "the workload compacts pages";
    uint64_t total = sim_flash_operation_count(flash);
    nvm3_sim_close(h);
    sim_flash_close(flash);
    CampaignResult result;
    for(uint64_t n = 1; n <= total; n++) {
        result.cuts++;
        std::string failure = cut_once(steps, n);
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
