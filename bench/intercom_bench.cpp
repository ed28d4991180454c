// Host link throughput: payload bytes per second from the device to the host and from the host
// to the device, with the UART paced at the line rate and unpaced, as a fraction of the line's
// payload capacity (11,250,000 baud, 10 bits a character, 1,019 payload bytes per 1,024-byte
// frame: 1,119,507 payload bytes per second).
//
// The firmware's link service runs on the virtual chip in virtual time, the host side is the
// host link library on the chip's in-process UART peer. Rates are given in simulated time (what
// the device achieves) and in wall-clock time (how fast this machine simulates it).
//
// With `--clock real` the simulation runs in real time, as zorbel-coproc does, and the host is
// the library on host threads at the other end of a unix socket endpoint, as zorbel-host is: the
// figures say what a host meets on the real program (simulated time is wall-clock time).
//
//   zorbel-intercom-bench [--bytes N] [--clock virtual|real]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "applications/services/intercom/intercom.h"
#include "host/link/link.h"
#include "host/link/platform.h"
#include "host/link/socket_transport.h"
#include "sim/chip/chip_uart_endpoint.h"
#include "sim/chip/chip_uart.h"
#include "sim/kernel/host_kernel.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_thread.h"

namespace {

// The line carries 1,125,000 characters a second, and 5 of every 1,024 are not payload. The
// factors are floating point, as 1019 / 1024 in integers would be 0.
constexpr double kLinePayloadRate = 11250000.0 / 10.0 * 1019.0 / 1024.0;  // 1,119,507 B/s
// Applied to paced runs only: 0.97 of the line's payload rate is about 1,085,922 bytes per second.
constexpr double kPacedTarget = 0.97;

// Filled in by main() before the first measurement and handed to every firmware run. Its clock
// also decides whether main() calls the virtual-time or the real-time pair of functions.
FwTestOptions run_options;
using Clock = std::chrono::steady_clock;

// The result of one measurement. The rates are meaningful only when `ok` is set; otherwise
// report() prints `failure` and leaves the numbers alone.
struct Figures {
    bool ok = false;
    uint64_t bytes = 0;
    uint64_t simulated_cycles = 0;
    double wall_seconds = 0;
    std::string failure;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shared with the sending thread by pointer. It lives on the stack of the firmware run, so that
// thread must be joined before the run's function returns.
struct Sender {
    IntercomChannel* channel;
    size_t total;
    std::vector<uint8_t> block;
    std::atomic<size_t> sent{0};
};

int32_t device_sender(void* context) {
    Sender* sender = static_cast<Sender*>(context);
    while(sender->sent < sender->total) {
        // The last chunk is cut to what is left. With the default 2,097,152 bytes and a block of
        // 4,076, that is 514 full blocks and then 2,088 bytes, provided each call takes its whole
        // chunk.
        size_t chunk = sender->total - sender->sent;
        if(chunk > sender->block.size()) chunk = sender->block.size();
        size_t n = intercom_tx(sender->channel, sender->block.data(), chunk, VeskWaitForever);
        // A send that takes nothing ends the thread, which would otherwise spin here for good. A
        // partial send only advances `sent` by what was taken.
        if(n == 0) break;
        sender->sent += n;
    }
    return 0;
}

// The device sends `total` bytes; the clock runs from the first send to the last byte received.
Figures device_to_host(size_t total) {
    Figures figures;
    // Both live outside the run because the figures are computed after it has ended. The receive
    // handler writes them, and the waiting loop polls `received`.
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> last_cycles{0};
    uint64_t start_cycles = 0;
    auto wall_start = std::chrono::steady_clock::now();
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        TestHost host = intercom_test_host();
        // The host connects before the device opens its channel, since that opening waits until
        // the link is up.
        if(!host.link->connect()) {
            figures.failure = host.link->error_message();
            return;
        }
        host.link->open_channel(IntercomChannelIdWifiData, [&](const uint8_t*, size_t size) {
            received += size;
            // Stamped at each delivery, so the simulated time ends with the last byte and not with
            // the next 10-tick poll.
            last_cycles = hk_cycles();
        });
        Sender sender;
        sender.channel = intercom_channel_open(intercom, IntercomChannelIdWifiData, nullptr, nullptr);
        sender.total = total;
        // Four frames' worth of payload, 4,076 bytes, so that full blocks split into full frames
        // and the header share matches the one assumed in kLinePayloadRate.
        sender.block.assign(4 * 1019, 0x3C);
        intercom_channel_wait_until_ready(sender.channel, VeskWaitForever);
        // Both clocks are set after the channel is ready, which keeps the handshake out of the
        // figures.
        wall_start = std::chrono::steady_clock::now();
        start_cycles = hk_cycles();
        VeskThread* thread = vesk_thread_alloc_ex("BenchSender", 2048, device_sender, &sender);
        vesk_thread_start(thread);
        while(received < total && host.link->state() == hostlink::LinkState::Up) vesk_delay_tick(10);
        // Taken before the join, so the wall time covers the transfer and at most one more poll,
        // but not the thread's end.
        figures.wall_seconds = seconds_since(wall_start);
        vesk_thread_join(thread);
        if(received < total) figures.failure = "the link ended: " + host.link->error_message();
        host.link.reset();
    }, run_options);
    // A crash can cut the run off at any point, so its log replaces whatever failure text was set
    // before.
    if(result.crashed) figures.failure = "the firmware crashed:\n" + result.log;
    figures.bytes = received;
    figures.simulated_cycles = last_cycles - start_cycles;
    figures.ok = figures.failure.empty();
    return figures;
}

struct DeviceCount {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> last_cycles{0};
};

// The device's receive callback in both clock modes. The DeviceCount behind `context` is declared
// outside the run, because its totals are read after the run.
void count_received(const void*, size_t size, void* context) {
    DeviceCount* count = static_cast<DeviceCount*>(context);
    count->bytes += size;
    count->last_cycles = hk_cycles();
}

// The host sends `total` bytes; the clock runs from the first send to the device's last callback.
Figures host_to_device(size_t total) {
    Figures figures;
    DeviceCount count;
    uint64_t start_cycles = 0;
    FwTestResult result = fw_test_run([&] {
        Intercom* intercom = intercom_test_start_service();
        TestHost host = intercom_test_host();
        if(!host.link->connect()) {
            figures.failure = host.link->error_message();
            return;
        }
        intercom_channel_open(intercom, IntercomChannelIdWifiData, count_received, &count);
        host.link->wait_device_ready(IntercomChannelIdWifiData, 1000);
        std::vector<uint8_t> block(4 * 1019, 0xC3);
        // The task uses `block`, `host` and `total` by reference, so it has to be joined before
        // this function's locals go away.
        auto sender = intercom_test_host_task([&] {
            size_t sent = 0;
            while(sent < total) {
                size_t chunk = total - sent < block.size() ? total - sent : block.size();
                size_t n = host.link->send(IntercomChannelIdWifiData, block.data(), chunk, hostlink::kForever);
                if(n == 0) break;
                sent += n;
            }
        });
        auto wall_start = std::chrono::steady_clock::now();
        start_cycles = hk_cycles();
        while(count.bytes < total && host.link->state() == hostlink::LinkState::Up) vesk_delay_tick(10);
        // The end is taken from the device's count and not from the last send, which can return
        // while bytes are still on their way.
        figures.wall_seconds = seconds_since(wall_start);
        sender->join();
        if(count.bytes < total) figures.failure = "the link ended: " + host.link->error_message();
        host.link.reset();
    }, run_options);
    if(result.crashed) figures.failure = "the firmware crashed:\n" + result.log;
    figures.bytes = count.bytes;
    figures.simulated_cycles = count.last_cycles - start_cycles;
    figures.ok = figures.failure.empty();
    return figures;
}

// --- Real time: the host on host threads over a socket --------------------------------------

// A unix socket endpoint on USART0 for one measurement.
struct SocketEndpoint {
    std::string path;
    ChipUartEndpoint* endpoint = nullptr;
    explicit SocketEndpoint(bool paced) {
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // string literal. The new directory gives each measurement a socket path of its own.
        char dir[] = "/tmp/zorbel-bench-XXXXXX";
        path = std::string(mkdtemp(dir)) + "/link.sock";
        std::string error;
        endpoint = chip_uart_endpoint_open(("unix:" + path).c_str(), &error);
        // Without an endpoint nothing can be measured, so the whole program ends here with status
        // 1.
        if(!endpoint) {
            fprintf(stderr, "endpoint: %s\n", error.c_str());
            exit(1);
        }
        // The pace is set before the endpoint is attached to the UART, so the first byte already
        // moves at the chosen rate.
        chip_uart_endpoint_set_paced(endpoint, paced);
        chip_uart_endpoint_attach(endpoint, ChipUartUsart0);
    }
    ~SocketEndpoint() {
        chip_uart_endpoint_close(endpoint);
        // Cuts "/link.sock" off the path to get the directory. rmdir() removes only an empty
        // directory, so it has to follow the close, and it works only if the socket file is gone
        // by then.
        rmdir(path.substr(0, path.rfind('/')).c_str());
    }
};

// The host's half on a thread of its own. `work` runs once the link is up and the channel open.
struct SocketHost {
    std::thread thread;
    std::atomic<bool> up{false}, finished{false}, failed{false};
    // A plain string shared between threads: the host thread writes it before it sets `failed`,
    // and the firmware side reads it after wait_and_join().
    std::string failure;

    void start(const std::string& path, const std::string& version, hostlink::ReceiveHandler handler,
               std::function<void(hostlink::HostLink&)> work) {
        // Path, version and both functions are copied into the thread, since the caller's
        // arguments may be gone before it runs. What the functions themselves capture by
        // reference, and this object, must outlive the thread.
        thread = std::thread([=, this] {
            hk_host_thread_release_core();  // the host is a processor of its own
            std::string error;
            hostlink::OpenError kind;
            auto transport = hostlink::open_endpoint("unix:" + path, &error, &kind);
            if(!transport) {
                failure = error;
                // `failed` goes before `finished`: a waiter released by `finished` tests `failed`
                // next and must find it set.
                failed = true;
                finished = true;
                return;
            }
            hostlink::LinkOptions options;
            options.version = version;
            hostlink::HostLink link(hostlink::system_platform(), std::move(transport), options);
            // The channel is opened only on a link that came up, and either failure leaves its
            // text in the link.
            if(!link.connect() || !link.open_channel(IntercomChannelIdWifiData, handler)) {
                failure = link.error_message();
                failed = true;
                finished = true;
                return;
            }
            up = true;
            // The link is a local of this thread and ends soon after `work` returns, so `work` has
            // to stay until the transfer is over.
            work(link);
            finished = true;
        });
    }
    // From a firmware thread: wait in simulated time, then join (the thread has ended by then).
    void wait_and_join() {
        while(!finished) vesk_delay_tick(10);
        // Needed after every start(): destroying a std::thread that is still joinable terminates
        // the program.
        thread.join();
    }
};

Figures device_to_host_real(size_t total, bool paced) {
    Figures figures;
    // Created before the run, so the socket exists when the host thread opens it, and closed only
    // after the run.
    SocketEndpoint endpoint(paced);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    Clock::time_point last_byte;
    Clock::time_point wall_start;
    FwTestResult result = fw_test_run(
        [&] {
            Intercom* intercom = intercom_test_start_service();
            SocketHost host;
            host.start(
                endpoint.path, intercom_get_version_string(),
                [&](const uint8_t*, size_t size) {
                    received += size;
                    // Not atomic, as it is read only after the host thread has been joined.
                    last_byte = Clock::now();
                },
                [&](hostlink::HostLink& link) {
                    while(!stop && link.state() == hostlink::LinkState::Up) usleep(1000);
                });
            Sender sender;
            sender.channel = intercom_channel_open(intercom, IntercomChannelIdWifiData, nullptr, nullptr);
            sender.total = total;
            sender.block.assign(4 * 1019, 0x3C);
            intercom_channel_wait_until_ready(sender.channel, VeskWaitForever);
            wall_start = Clock::now();
            VeskThread* thread = vesk_thread_alloc_ex("BenchSender", 2048, device_sender, &sender);
            vesk_thread_start(thread);
            while(received < total && !host.failed) vesk_delay_tick(10);
            // Must come before the wait: the host's work loop runs until `stop` is set or the link
            // drops, and `finished` follows only then.
            stop = true;
            host.wait_and_join();
            vesk_thread_join(thread);
            if(host.failed) figures.failure = host.failure;
        },
        run_options);
    if(result.crashed) figures.failure = "the firmware crashed:\n" + result.log;
    figures.bytes = received;
    figures.wall_seconds = std::chrono::duration<double>(last_byte - wall_start).count();
    // In real time one second of wall clock counts as HK_CPU_HZ cycles, so report() shows the same
    // rate in its simulated and wall columns.
    figures.simulated_cycles = uint64_t(figures.wall_seconds * HK_CPU_HZ);
    // A transfer that falls short need not have set a failure text, so the byte count is tested as
    // well.
    figures.ok = figures.failure.empty() && received >= total;
    return figures;
}

Figures host_to_device_real(size_t total, bool paced) {
    Figures figures;
    SocketEndpoint endpoint(paced);
    // The firmware's callback raises the count while the host thread polls it, which is why its
    // fields are atomic.
    DeviceCount count;
    Clock::time_point wall_start, last_byte;
    FwTestResult result = fw_test_run(
        [&] {
            Intercom* intercom = intercom_test_start_service();
            SocketHost host;
            // The host first: opening the device's channel waits until the link is up.
            host.start(endpoint.path, intercom_get_version_string(), nullptr, [&](hostlink::HostLink& link) {
                link.wait_device_ready(IntercomChannelIdWifiData, 1000);
                std::vector<uint8_t> block(4 * 1019, 0xC3);
                // Taken on the host thread just before its first send, once the wait for the
                // device's channel is over.
                wall_start = Clock::now();
                size_t sent = 0;
                while(sent < total) {
                    size_t chunk = total - sent < block.size() ? total - sent : block.size();
                    size_t n = link.send(IntercomChannelIdWifiData, block.data(), chunk, hostlink::kForever);
                    if(n == 0) break;
                    sent += n;
                }
                while(count.bytes < total && link.state() == hostlink::LinkState::Up) usleep(100);
                // The host learns of the last byte by polling with sleeps of 100 us, a small error
                // against the roughly 1.87 s that the default 2 MiB takes at line rate.
                last_byte = Clock::now();
            });
            intercom_channel_open(intercom, IntercomChannelIdWifiData, count_received, &count);
            host.wait_and_join();
            if(host.failed) figures.failure = host.failure;
        },
        run_options);
    if(result.crashed) figures.failure = "the firmware crashed:\n" + result.log;
    figures.bytes = count.bytes;
    figures.wall_seconds = std::chrono::duration<double>(last_byte - wall_start).count();
    figures.simulated_cycles = uint64_t(figures.wall_seconds * HK_CPU_HZ);
    figures.ok = figures.failure.empty() && count.bytes >= total;
    return figures;
}

// Prints one row and returns whether the measurement counts as passed. An unpaced run passes
// whenever it completes, and its share of the line may exceed 100 %.
bool report(const char* direction, bool paced, const Figures& f) {
    if(!f.ok) {
        printf("%-16s %-8s FAILED: %s\n", direction, paced ? "paced" : "unpaced", f.failure.c_str());
        return false;
    }
    double simulated_seconds = double(f.simulated_cycles) / HK_CPU_HZ;
    double simulated_rate = simulated_seconds > 0 ? double(f.bytes) / simulated_seconds : 0;
    double wall_rate = f.wall_seconds > 0 ? double(f.bytes) / f.wall_seconds : 0;
    // The target is held against simulated time: the default 2 MiB must get through in about 1.931
    // s. With the real clock that is wall time, so there the speed of the machine decides too.
    bool meets = !paced || simulated_rate >= kPacedTarget * kLinePayloadRate;
    printf("%-16s %-8s %10llu %12.1f %14.0f %8.1f %% %10.1f %14.0f %8.1f %%%s\n", direction,
           paced ? "paced" : "unpaced", (unsigned long long)f.bytes, simulated_seconds * 1000.0, simulated_rate,
           100.0 * simulated_rate / kLinePayloadRate, f.wall_seconds * 1000.0, wall_rate,
           100.0 * wall_rate / kLinePayloadRate, meets ? "" : "  below the 97 % target");
    return meets;
}

}  // namespace

int main(int argc, char** argv) {
    size_t total = 2 * 1024 * 1024;
    for(int i = 1; i < argc; i++) {
        // An option without its value fails the `i + 1 < argc` test, falls through to the usage
        // text and exits with 2.
        if(strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
            total = size_t(strtoull(argv[++i], nullptr, 10));
        } else if(strcmp(argv[i], "--clock") == 0 && i + 1 < argc && strcmp(argv[i + 1], "real") == 0) {
            run_options.clock = HkClockReal;
            i++;
        } else if(strcmp(argv[i], "--clock") == 0 && i + 1 < argc && strcmp(argv[i + 1], "virtual") == 0) {
            run_options.clock = HkClockVirtual;
            i++;
        } else {
            fprintf(stderr, "usage: %s [--bytes N] [--clock virtual|real]\n", argv[0]);
            return 2;
        }
    }
    printf("host link payload throughput in %s time; 100 %% = %.0f payload bytes/s (11,250,000 baud, 1,019 of 1,024 bytes)\n",
           run_options.clock == HkClockReal ? "real" : "virtual", kLinePayloadRate);
    printf("%-16s %-8s %10s %12s %14s %10s %10s %14s %10s\n", "direction", "uart", "bytes", "sim ms", "sim B/s",
           "of line", "wall ms", "wall B/s", "of line");
    bool all = true;
    for(bool paced : {true, false}) {
        if(run_options.clock == HkClockReal) {
            // `&=` evaluates the call whatever `all` holds, so a failed measurement does not keep
            // the later ones from running; `all && report(...)` would skip them.
            all &= report("device to host", paced, device_to_host_real(total, paced));
            all &= report("host to device", paced, host_to_device_real(total, paced));
            continue;
        }
        // With the virtual clock the pace is a setting of the chip's UART and holds for both
        // directions. The real-time functions pass it to their socket endpoint instead.
        chip_uart_set_paced(ChipUartUsart0, paced);
        all &= report("device to host", paced, device_to_host(total));
        all &= report("host to device", paced, host_to_device(total));
    }
    // The last round leaves the UART unpaced, so the pace is switched back on.
    chip_uart_set_paced(ChipUartUsart0, true);
    // The exit status is 1 if a measurement failed or a paced one missed the target, so a script
    // can use the benchmark as a check.
    return all ? 0 : 1;
}
