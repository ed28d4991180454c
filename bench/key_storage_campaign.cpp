// Key storage's long power-loss campaign: for several workloads of writes and wipes, the power is
// cut at every program or erase of the common flash in turn; each cut is followed by a boot that
// must find every acknowledged record and be able to write again. Prints the cuts tried and every
// failure.
//   zorbel-key-storage-campaign [--seeds N] [--steps M]     (default 6 seeds of 500 steps)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "tests/crypto/key_storage_workload.h"

int main(int argc, char** argv) {
    uint32_t seeds = 6;
    size_t steps = 500;
    for(int i = 1; i < argc; i += 2) {
        if(i + 1 < argc && strcmp(argv[i], "--seeds") == 0)
            seeds = uint32_t(strtoul(argv[i + 1], nullptr, 10));
        else if(i + 1 < argc && strcmp(argv[i], "--steps") == 0)
            steps = size_t(strtoul(argv[i + 1], nullptr, 10));
        else {
            fprintf(stderr, "usage: %s [--seeds N] [--steps M]\n", argv[0]);
            return 2;
        }
    }
    auto start = std::chrono::steady_clock::now();
    uint64_t cuts = 0, failures = 0, wipes_total = 0;
    for(uint32_t seed = 1; seed <= seeds; seed++) {
        std::vector<KeyStorageOp> workload = key_storage_workload(seed, steps);
        uint64_t wipes = 0;
        for(const KeyStorageOp& op : workload) wipes += op.wipe ? 1 : 0;
        std::string problem;
        uint64_t total = key_storage_power_loss_operations(workload, &problem);
        if(total == 0) {
            printf("seed %u: %s\n", seed, problem.c_str());
            failures++;
            continue;
        }
        uint64_t failed = 0;
        for(uint64_t n = 1; n <= total; n++) {
            problem = key_storage_power_loss_cut(workload, n);
            if(!problem.empty()) {
                failed++;
                printf("seed %u: %s\n", seed, problem.c_str());
            }
        }
        cuts += total;
        failures += failed;
        wipes_total += wipes;
        printf("seed %u: %zu steps, %llu wipes, %llu cuts, %llu failures\n", seed, workload.size(),
               (unsigned long long)wipes, (unsigned long long)total, (unsigned long long)failed);
        fflush(stdout);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("key storage: %llu cuts tried over %u workloads (%llu wipes), %llu failures, %.1f s\n",
           (unsigned long long)cuts, seeds, (unsigned long long)wipes_total, (unsigned long long)failures, seconds);
    return failures == 0 ? 0 : 1;
}
