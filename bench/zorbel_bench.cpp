// zorbel-bench: speed figures of the host kernel and the runtime, in one run.
//
// Each figure is the best of several rounds of wall-clock time on this machine; the ratios
// compare the simulation with the host's own floor for the same work.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "sim/image/firmware_libc.h"
#include "sim/kernel/host_kernel.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_message_queue.h"
#include "vesk/core/vesk_semaphore.h"
#include "vesk/core/vesk_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best (shortest) time of `rounds` runs of `run`, which returns its own measured seconds.
double best_of(int rounds, const std::function<double()>& run) {
    double best = 1e30;
    for(int i = 0; i < rounds; i++) best = std::min(best, run());
    return best;
}

// Two host threads on one host core pass control through two POSIX semaphores: the host's own
// floor for a handoff on one core, which the kernel's task switch (its threads share a core too)
// is measured against.
double semaphore_pingpong(int host_core, int round_trips) {
    sem_t ping, pong;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    cpu_set_t core, before;
    CPU_ZERO(&core);
    pthread_getaffinity_np(pthread_self(), sizeof(before), &before);
    CPU_SET(host_core, &core);
    pthread_setaffinity_np(pthread_self(), sizeof(core), &core);
    std::thread other([&] {
        for(int i = 0; i < round_trips; i++) {
            while(sem_wait(&ping) != 0) {
            }
            sem_post(&pong);
        }
    });
    auto start = Clock::now();
    for(int i = 0; i < round_trips; i++) {
        sem_post(&ping);
        while(sem_wait(&pong) != 0) {
        }
    }
    double s = seconds_since(start);
    other.join();
    pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
    sem_destroy(&ping);
    sem_destroy(&pong);
    return s;
}

// Runs `body` as firmware in a runtime thread (virtual time) and returns the seconds it took.
double in_firmware(const std::function<double()>& body) {
    double seconds = 0;
    fw_test_run([&] { seconds = body(); });
    return seconds;
}

// The host core the simulated CPU's threads run on.
int kernel_host_core() {
    int core = 0;
    in_firmware([&] {
        core = sched_getcpu();
        return 0.0;
    });
    return core;
}

struct PingPong {
    VeskSemaphore* ping;
    VeskSemaphore* pong;
    int round_trips;
};

int32_t pong_thread(void* context) {
    PingPong* p = static_cast<PingPong*>(context);
    for(int i = 0; i < p->round_trips; i++) {
        vesk_semaphore_acquire(p->ping, VeskWaitForever);
        vesk_semaphore_release(p->pong);
    }
    return 0;
}

// Two runtime threads of equal priority pass control through two binary semaphores: every
// round trip is two task switches.
double kernel_pingpong(int round_trips) {
    return in_firmware([&] {
        PingPong p{vesk_semaphore_alloc(1, 0), vesk_semaphore_alloc(1, 0), round_trips};
        VeskThread* other = vesk_thread_alloc_ex("Pong", 2048, pong_thread, &p);
        vesk_thread_start(other);
        auto start = Clock::now();
        for(int i = 0; i < round_trips; i++) {
            vesk_semaphore_release(p.ping);
            vesk_semaphore_acquire(p.pong, VeskWaitForever);
        }
        double s = seconds_since(start);
        vesk_thread_join(other);
        vesk_thread_free(other);
        vesk_semaphore_free(p.ping);
        vesk_semaphore_free(p.pong);
        return s;
    });
}

double queue_pairs(int pairs) {
    return in_firmware([&] {
        VeskMessageQueue* queue = vesk_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t value = 0;
        auto start = Clock::now();
        for(int i = 0; i < pairs; i++) {
            vesk_message_queue_put(queue, &value, 0);
            vesk_message_queue_get(queue, &value, 0);
        }
        double s = seconds_since(start);
        vesk_message_queue_free(queue);
        return s;
    });
}

struct Handoff {
    VeskMessageQueue* queue;
    int items;
};

int32_t queue_consumer(void* context) {
    Handoff* h = static_cast<Handoff*>(context);
    uint32_t value;
    for(int i = 0; i < h->items; i++) vesk_message_queue_get(h->queue, &value, VeskWaitForever);
    return 0;
}

// A queue item from one runtime thread to another that waits for it: the bare kernel handoff.
double queue_handoff(int items) {
    return in_firmware([&] {
        Handoff h{vesk_message_queue_alloc(1, sizeof(uint32_t)), items};
        VeskThread* consumer = vesk_thread_alloc_ex("Consumer", 2048, queue_consumer, &h);
        vesk_thread_set_priority(consumer, VeskThreadPriorityHigh);
        vesk_thread_start(consumer);
        auto start = Clock::now();
        for(uint32_t i = 0; i < uint32_t(items); i++) vesk_message_queue_put(h.queue, &i, VeskWaitForever);
        vesk_thread_join(consumer);
        double s = seconds_since(start);
        vesk_thread_free(consumer);
        vesk_message_queue_free(h.queue);
        return s;
    });
}

void* volatile heap_sink;

double firmware_heap_pairs(int pairs) {
    return in_firmware([&] {
        auto start = Clock::now();
        for(int i = 0; i < pairs; i++) {
            heap_sink = fw_malloc(size_t(16 + (i & 63)));
            fw_free(heap_sink);
        }
        return seconds_since(start);
    });
}

double host_heap_pairs(int pairs) {
    auto start = Clock::now();
    for(int i = 0; i < pairs; i++) {
        size_t size = size_t(16 + (i & 63));
        void* p = malloc(size);
        memset(p, 0, size);  // the firmware heap zero-fills; so does this side
        heap_sink = p;       // keeps the compiler from dropping the pair
        free(heap_sink);
    }
    return seconds_since(start);
}

}  // namespace

extern double event_loop_dispatch(int items);  // bench/event_loop_bench.cpp
extern double register_read_bus(int reads);    // bench/register_bench.cpp
extern double register_read_model(int reads);
extern double preemption_point(int reads);

int main(int argc, char** argv) {
    int scale = argc > 1 ? atoi(argv[1]) : 1;
    if(scale < 1) scale = 1;
    const int rounds = 5;
    const int trips = 20000 * scale;
    const int pairs = 200000 * scale;

    printf("zorbel-bench (%d-bit build), best of %d rounds\n", int(sizeof(void*) * 8), rounds);

    // On the host core of the simulated CPU, alternated: both see the same load of the machine.
    int core = kernel_host_core();
    double raw = 1e30, kernel = 1e30;
    for(int i = 0; i < rounds; i++) {
        raw = std::min(raw, semaphore_pingpong(core, trips));
        kernel = std::min(kernel, kernel_pingpong(trips));
    }
    double raw_switch = raw / (2.0 * trips), kernel_switch = kernel / (2.0 * trips);
    printf("task switch, semaphore ping-pong:    %8.3f us   (two POSIX semaphores on one core %.3f us; ratio %.2f)\n",
           kernel_switch * 1e6, raw_switch * 1e6, kernel_switch / raw_switch);

    double queue = best_of(rounds, [&] { return queue_pairs(pairs); });
    printf("queue put/get pairs (one thread):    %8.0f /s\n", pairs / queue);

    double handoff = best_of(rounds, [&] { return queue_handoff(trips); });
    printf("queue handoff to a waiting thread:   %8.0f /s\n", trips / handoff);

    double dispatch = best_of(rounds, [&] { return event_loop_dispatch(trips); });
    printf("event-loop dispatch of a queue item: %8.0f /s   (ratio to the bare handoff %.2f)\n", trips / dispatch,
           (trips / dispatch) / (trips / handoff));

    double fw_heap = best_of(rounds, [&] { return firmware_heap_pairs(pairs); });
    double host_heap = best_of(rounds, [&] { return host_heap_pairs(pairs); });
    printf("heap allocate/free pairs:            %8.0f /s   (host allocator %.0f /s; ratio %.2f)\n", pairs / fw_heap,
           pairs / host_heap, (pairs / fw_heap) / (pairs / host_heap));

    double bus = best_of(rounds, [&] { return register_read_bus(pairs); });
    double model = best_of(rounds, [&] { return register_read_model(pairs); });
    double point = best_of(rounds, [&] { return preemption_point(pairs); });
    printf("register read through the bus:       %8.1f ns   (the model's own call %.1f ns; the preemption point %.1f ns)\n",
           bus / pairs * 1e9, model / pairs * 1e9, point / pairs * 1e9);
    return 0;
}
