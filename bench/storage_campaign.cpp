// The object store's long power-loss campaign: for several workloads, the power is cut at every
// program or erase in turn; each cut is followed by a boot that must find every acknowledged
// write, and by the rest of the workload. Prints the cuts tried and every failure.
//   zorbel-storage-campaign [--seeds N] [--steps M]     (default 6 seeds of 2,000 steps)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "nvm3_lock.h"
#include "tests/nvm3/nvm3_workload.h"

// The store runs alone here: its lock has nobody to keep out.
extern "C" void nvm3_lockBegin(void) {}
extern "C" void nvm3_lockEnd(void) {}

int main(int argc, char** argv) {
    uint32_t seeds = 6;
    size_t steps = 2000;
    for(int i = 1; i + 1 < argc; i += 2) {
        if(strcmp(argv[i], "--seeds") == 0)
            seeds = uint32_t(strtoul(argv[i + 1], nullptr, 10));
        else if(strcmp(argv[i], "--steps") == 0)
            steps = size_t(strtoul(argv[i + 1], nullptr, 10));
        else {
            fprintf(stderr, "usage: %s [--seeds N] [--steps M]\n", argv[0]);
            return 2;
        }
    }
    auto start = std::chrono::steady_clock::now();
    uint64_t cuts = 0, failures = 0, compactions_total = 0;
    for(uint32_t seed = 1; seed <= seeds; seed++) {
        std::vector<Nvm3Step> workload = nvm3_workload(seed, steps);
        uint64_t compactions = 0;
        uint64_t total = nvm3_power_loss_operations(workload, &compactions);
        uint64_t failed = 0;
        for(uint64_t n = 1; n <= total; n++) {
            std::string problem = nvm3_power_loss_cut(workload, n);
            if(!problem.empty()) {
                failed++;
                printf("seed %u: %s\n", seed, problem.c_str());
            }
        }
        cuts += total;
        failures += failed;
        compactions_total += compactions;
        printf("seed %u: %zu steps, %llu page compactions, %llu cuts, %llu failures\n", seed, steps,
               (unsigned long long)compactions, (unsigned long long)total, (unsigned long long)failed);
        fflush(stdout);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("object store: %llu cuts tried over %u workloads (%llu page compactions), %llu failures, %.1f s\n",
           (unsigned long long)cuts, seeds, (unsigned long long)compactions_total, (unsigned long long)failures,
           seconds);
    return failures == 0 ? 0 : 1;
}
