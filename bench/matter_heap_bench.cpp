// The firmware heap with the Matter side up: after boot (server started, no fabric), after one
// fabric is commissioned by the test controller, and after a power cycle that brings the fabric
// back from storage; with the lowest free figure the heap has seen and its largest free block.
#include <stdio.h>

#include <functional>

#include "app/server/Server.h"
#include "tests/matter/matter_fixture.h"
#include "vesk/core/memmgr.h"

namespace {

struct HeapFigures {
    size_t total = 0, free = 0, minimum = 0, largest = 0;
    unsigned fabrics = 0;
};

HeapFigures heap_now(MatterHost& host) {
    HeapFigures f;
    host.on_matter([&f] {
        f.total = memmgr_get_total_heap();
        f.free = memmgr_get_free_heap();
        f.minimum = memmgr_get_minimum_free_heap();
        f.largest = memmgr_heap_get_max_free_block();
        f.fabrics = chip::Server::GetInstance().GetFabricTable().FabricCount();
    });
    return f;
}

void print(const char* when, const HeapFigures& f) {
    printf("%-46s fabrics %u   free %7zu B (%5.1f %%)   lowest so far %7zu B (%5.1f %%)   largest block %7zu B"
           "   of %zu B\n",
           when, f.fabrics, f.free, 100.0 * double(f.free) / double(f.total), f.minimum,
           100.0 * double(f.minimum) / double(f.total), f.largest, f.total);
}

}  // namespace

int main() {
    printf("firmware heap; Matter with the test controller, virtual time\n");
    MatterSystem system;
    system.provision();
    HeapFigures booted, commissioned, again;
    bool ok = false;
    FwSystemResult first = system.run([&](MatterHost& host) {
        host.init_and_wait_ready();
        hk_task_delay(1000);
        booted = heap_now(host);
        TestController& controller = host.control();
        host.on_matter([&] { ok = controller.commission(); });
        // Past the key-value store's coalesced save.
        hk_task_delay(3000);
        commissioned = heap_now(host);
    });
    FwSystemResult second = system.run([&](MatterHost& host) {
        host.init_and_wait_ready();
        hk_task_delay(1000);
        again = heap_now(host);
    });
    if(first.crashed || second.crashed || !ok || commissioned.fabrics != 1 || again.fabrics != 1) {
        fprintf(stderr, "matter heap bench: the run failed (commissioned: %s)\n%s%s", ok ? "yes" : "no", first.log.c_str(),
                second.log.c_str());
        return 1;
    }
    print("after boot, Matter up, no fabric:", booted);
    print("after commissioning one fabric:", commissioned);
    print("after a power cycle, one fabric from storage:", again);
    double worst = 100.0 * double(commissioned.minimum < again.minimum ? commissioned.minimum : again.minimum) / double(commissioned.total);
    printf("lowest free with Matter up and one fabric: %.1f %% of the region (at least 25 %% wanted: %s)\n", worst,
           worst >= 25.0 ? "met" : "NOT met");
    return worst >= 25.0 ? 0 : 1;
}
