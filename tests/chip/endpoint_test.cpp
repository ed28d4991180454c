// UART endpoints outside the process: unix and TCP sockets, a pseudo-terminal, the console. They
// run against the kernel in real time, as the program runs them.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_uart.h"
#include "sim/chip/chip_uart_endpoint.h"
#include "tests/chip/chip_fixture.h"
#include "tests/kernel/kernel_harness.h"

namespace {

// Counted on the endpoint's I/O thread and read from the test task, hence atomic. They are shared
// by the tests, so a test that checks them sets them to zero before it opens its endpoint.
std::atomic<int> connects;
std::atomic<int> disconnects;

const ChipUartEndpointCallbacks kCallbacks = {
    [](void*) { connects++; },
    [](void*) { disconnects++; },
    nullptr,
};

std::string temp_dir() {
    char pattern[] = "/tmp/zorbel-endpoint-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` is a writable array. The result points into
    // it and is copied into the returned string before the array goes.
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// Waits in simulated (here: real) time until `condition` holds, up to `ms`.
template <typename F>
bool wait_for(F condition, int ms = 2000) {
    // The delay lets other tasks run between checks. The last check after the loop counts a
    // condition that came true during the final delay.
    for(int i = 0; i < ms; i++) {
        if(condition()) return true;
        hk_task_delay(1);
    }
    return condition();
}

// CTS is active low: pad HP 56 is pulled low while a peer is on the line and reads high without
// one.
bool cts_low() {
    return !chip_gpio_level(ChipGpioDomainHp, 56);
}

// Waits for `count` characters, then drains whatever the FIFO holds. A timeout therefore returns a
// short string and surplus characters a long one, and the caller's comparison fails in either
// case. Keep `count` within the 16 characters of the FIFO, or the level never gets there.
std::string chip_receive(size_t count) {
    std::string text;
    wait_for([&] { return chip_uart_rx_fifo_level(ChipUartUsart0) >= count; });
    while(chip_uart_rx_fifo_level(ChipUartUsart0) > 0) text += char(chip_uart_read(ChipUartUsart0, ChipUartRegRbrThrDll));
    return text;
}

// Writes without checking for room, so a text has to fit in the free part of the 16-character
// transmit FIFO. The tests here send at most four characters.
void chip_send(const std::string& text) {
    for(char c : text) chip_uart_write(ChipUartUsart0, ChipUartRegRbrThrDll, uint8_t(c));
}

// Reads `count` bytes from a descriptor, polling so that the kernel keeps running.
std::string host_receive(int fd, size_t count) {
    std::string text;
    wait_for([&] {
        char buffer[256];
        pollfd p{fd, POLLIN, 0};
        // The zero timeout keeps poll from waiting, and read is called only when there is
        // something to take, so neither blocks the task. At the end of the stream read returns 0,
        // which leaves the inner loop only; wait_for goes on until its time is up.
        while(poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if(n <= 0) break;
            text.append(buffer, size_t(n));
        }
        return text.size() >= count;
    });
    return text;
}

// Runs `body` as a task with USART0 set up for the host link and the endpoint on its pins.
void run_with_endpoint(ChipUartEndpoint* endpoint, const std::function<void()>& body) {
    // A failed ASSERT in `body` returns from `body` alone, so kt::finish is still reached and the
    // run ends. Callers close the endpoint after this returns, when the kernel no longer uses it.
    kt::run(
        [&] {
            chip_test::clock_to_180mhz();
            chip_test::uart_setup(ChipUartUsart0, 11250000, true);
            chip_uart_endpoint_attach(endpoint, ChipUartUsart0);
            kt::spawn("test", 10, [&] {
                body();
                kt::finish();
            });
        },
        HkClockReal);
}

TEST(ChipEndpoint, UnixSocketCarriesBytesAndPresence) {
    std::string dir = temp_dir();
    // Nothing here creates `state`: opening the endpoint has to make the missing directory.
    std::string path = dir + "/state/link.sock";
    std::string error;
    connects = 0;
    disconnects = 0;
    ChipUartEndpoint* endpoint = chip_uart_endpoint_open(("unix:" + path).c_str(), &error, &kCallbacks);
    ASSERT_NE(endpoint, nullptr) << error;
    EXPECT_EQ(chip_uart_endpoint_describe(endpoint), "unix:" + path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    run_with_endpoint(endpoint, [&] {
        EXPECT_FALSE(cts_low());
        // The second round shows that the endpoint takes a new host after the first has left. The
        // exact counts, 1 and then 2, also rule out a repeated callback.
        for(int round = 0; round < 2; round++) {
            int client = socket(AF_UNIX, SOCK_STREAM, 0);
            // connect succeeds as soon as the connection is queued on the listening socket, before
            // the endpoint has accepted it. That is why presence is waited for below.
            ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            // The owner hears of the peer on the I/O thread; the pad changes when it has.
            EXPECT_TRUE(wait_for([&] { return cts_low() && connects.load() == round + 1; }));
            EXPECT_TRUE(chip_uart_endpoint_is_connected(endpoint));
            ASSERT_EQ(write(client, "ping", 4), 4);
            EXPECT_EQ(chip_receive(4), "ping");
            chip_send("pong");
            EXPECT_EQ(host_receive(client, 4), "pong");

            // A second host while one is connected is turned away.
            int intruder = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_EQ(connect(intruder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            // The extra host also connects without an error; being turned away shows as the end of
            // its stream, where recv returns 0. While the socket is merely quiet, recv returns -1
            // and the wait goes on.
            EXPECT_TRUE(wait_for([&] {
                char c;
                return recv(intruder, &c, 1, MSG_DONTWAIT) == 0;
            }));
            close(intruder);
            EXPECT_EQ(connects.load(), round + 1);

            close(client);
            EXPECT_TRUE(wait_for([&] { return !cts_low() && disconnects.load() == round + 1; }));
            EXPECT_FALSE(chip_uart_endpoint_is_connected(endpoint));
        }
    });
    // Closing removes the socket file. It has to come before the rmdir calls, which only remove
    // empty directories.
    chip_uart_endpoint_close(endpoint);
    EXPECT_NE(stat(path.c_str(), &st), 0);
    rmdir((dir + "/state").c_str());
    rmdir(dir.c_str());
}

// An owner whose `connected` callback takes its time (as the program's power cycle does).
std::atomic<int> held_connects;
// The handshake between callback and test: the callback raises `in_callback` and then loops until
// the test sets `release_callback`.
std::atomic<bool> in_callback, release_callback, cts_low_in_callback;

const ChipUartEndpointCallbacks kHoldingCallbacks = {
    [](void*) {
        held_connects++;
        cts_low_in_callback = cts_low();
        // Raised after the CTS sample is stored, so a test that has seen this flag can rely on the
        // sample.
        in_callback = true;
        while(!release_callback) usleep(1000);
        in_callback = false;
    },
    [](void*) { disconnects++; },
    nullptr,
};

// Opens a Unix socket endpoint with the holding callbacks and cleans up after it. Declare it
// outside run_with_endpoint, so that it is destroyed after the kernel run.
struct HoldingEndpoint {
    std::string dir = temp_dir();
    std::string path = dir + "/link.sock";
    ChipUartEndpoint* endpoint = nullptr;
    sockaddr_un address{};

    HoldingEndpoint() {
        // The flags are globals left over from the previous test, so they are reset before the
        // endpoint can call back.
        held_connects = 0;
        disconnects = 0;
        in_callback = false;
        release_callback = false;
        cts_low_in_callback = false;
        std::string error;
        endpoint = chip_uart_endpoint_open(("unix:" + path).c_str(), &error, &kHoldingCallbacks);
        // ASSERT cannot be used in a constructor, so each test checks `endpoint` again before
        // using it.
        EXPECT_NE(endpoint, nullptr) << error;
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    }
    ~HoldingEndpoint() {
        // A test that failed early may have left the callback looping; this lets it return before
        // the endpoint is closed.
        release_callback = true;
        chip_uart_endpoint_close(endpoint);
        rmdir(dir.c_str());
    }
    // Returns a descriptor the caller has to close. EXPECT is used because ASSERT needs a function
    // that returns void.
    int connect_host() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }
};

// While the owner handles a new peer, the peer is not on the line: no presence, nothing read.
// Its first byte, sent at once, reaches the chip only afterwards.
TEST(ChipEndpoint, NewPeerIsOnTheLineOnlyOnceTheOwnerHasHandledIt) {
    HoldingEndpoint e;
    ASSERT_NE(e.endpoint, nullptr);
    run_with_endpoint(e.endpoint, [&] {
        int client = e.connect_host();
        ASSERT_EQ(write(client, "v", 1), 1);
        ASSERT_TRUE(wait_for([] { return in_callback.load(); }));
        // Something that must not happen cannot be polled for. The delay gives a premature CTS or
        // byte time to show before the checks.
        hk_task_delay(50);
        EXPECT_FALSE(cts_low_in_callback);
        EXPECT_FALSE(cts_low());
        EXPECT_FALSE(chip_uart_endpoint_is_connected(e.endpoint));
        EXPECT_EQ(chip_uart_rx_fifo_level(ChipUartUsart0), 0u);
        release_callback = true;
        EXPECT_TRUE(wait_for([] { return cts_low(); }));
        EXPECT_EQ(chip_receive(1), "v");
        close(client);
        EXPECT_TRUE(wait_for([] { return disconnects.load() == 1; }));
    });
}

// A host that connects just after the previous one left, before the endpoint has read the end of
// the previous stream, is taken, not turned away as a second host.
TEST(ChipEndpoint, HostRightAfterThePreviousOneLeftIsTaken) {
    HoldingEndpoint e;
    ASSERT_NE(e.endpoint, nullptr);
    run_with_endpoint(e.endpoint, [&] {
        int first = e.connect_host();
        // With the I/O thread held in the first host's callback, the endpoint cannot notice the
        // close below before the second host has connected. This fixes the order that the test is
        // about.
        ASSERT_TRUE(wait_for([] { return in_callback.load(); }));
        close(first);
        int second = e.connect_host();
        ASSERT_EQ(write(second, "w", 1), 1);
        release_callback = true;
        EXPECT_TRUE(wait_for([] { return held_connects.load() == 2 && cts_low(); }));
        // The first host's departure has been reported by the time the second is on the line.
        EXPECT_EQ(disconnects.load(), 1);
        EXPECT_EQ(chip_receive(1), "w");
        char c;
        ssize_t n = recv(second, &c, 1, MSG_DONTWAIT);
        // EAGAIN means open with nothing to read; a host that was turned away would get 0.
        EXPECT_TRUE(n < 0 && errno == EAGAIN) << "the second host was turned away";
        close(second);
        EXPECT_TRUE(wait_for([] { return disconnects.load() == 2; }));
    });
}

TEST(ChipEndpoint, TcpBindsLoopbackAndReportsItsPort) {
    std::string error;
    // Port 0 lets the system choose a free port, so the test cannot collide with one in use. The
    // description has to give the port actually bound.
    ChipUartEndpoint* endpoint = chip_uart_endpoint_open("tcp:0", &error, nullptr);
    ASSERT_NE(endpoint, nullptr) << error;
    std::string description = chip_uart_endpoint_describe(endpoint);
    ASSERT_EQ(description.compare(0, 14, "tcp:127.0.0.1:"), 0) << description;
    // The prefix checked above is 14 characters long, so the port's digits start at offset 14.
    int port = atoi(description.c_str() + 14);
    ASSERT_GT(port, 0);
    run_with_endpoint(endpoint, [&] {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_TRUE(wait_for([] { return cts_low(); }));
        ASSERT_EQ(write(client, "abc", 3), 3);
        EXPECT_EQ(chip_receive(3), "abc");
        chip_send("xyz");
        EXPECT_EQ(host_receive(client, 3), "xyz");
        close(client);
        EXPECT_TRUE(wait_for([] { return !cts_low(); }));
    });
    chip_uart_endpoint_close(endpoint);
}

TEST(ChipEndpoint, PseudoTerminalCountsAnOpenSlaveAsPresence) {
    std::string error;
    ChipUartEndpoint* endpoint = chip_uart_endpoint_open("pty", &error, nullptr);
    ASSERT_NE(endpoint, nullptr) << error;
    std::string slave_path = chip_uart_endpoint_describe(endpoint);
    EXPECT_EQ(slave_path.compare(0, 9, "/dev/pts/"), 0) << slave_path;
    run_with_endpoint(endpoint, [&] {
        // Gives a false report of presence time to appear while no one has the slave open.
        hk_task_delay(50);
        EXPECT_FALSE(chip_uart_endpoint_is_connected(endpoint));
        EXPECT_FALSE(cts_low());
        // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
        int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        EXPECT_TRUE(wait_for([] { return cts_low(); }));
        // Both line-end characters are sent because a terminal in its usual mode would translate
        // them: the final \n would become \r\n, and five bytes would arrive instead of four.
        ASSERT_EQ(write(slave, "a\rb\n", 4), 4);
        // Raw: the bytes arrive as written, and nothing is echoed back.
        EXPECT_EQ(chip_receive(4), "a\rb\n");
        chip_send("ok\n");
        EXPECT_EQ(host_receive(slave, 3), "ok\n");
        close(slave);
        EXPECT_TRUE(wait_for([] { return !cts_low(); }));
    });
    chip_uart_endpoint_close(endpoint);
}

TEST(ChipEndpoint, BadSpecsAreRefused) {
    std::string dir = temp_dir();
    std::string file = dir + "/plain";
    std::ofstream(file) << "x";
    // In order: an unknown kind, a port above 65535, a host that is not accepted, an empty path,
    // and a path already taken by a plain file.
    const std::string cases[] = {"serial:/dev/ttyS0", "tcp:70000", "tcp:nohost:1", "unix:", "unix:" + file};
    for(const std::string& spec : cases) {
        // A fresh string for each spec, so that a message left by an earlier one cannot satisfy
        // the check below.
        std::string error;
        EXPECT_EQ(chip_uart_endpoint_open(spec.c_str(), &error, nullptr), nullptr) << spec;
        EXPECT_FALSE(error.empty()) << spec;
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
}

TEST(ChipEndpoint, ConsoleWritesEveryLineAtOnce) {
    std::string dir = temp_dir();
    std::string path = dir + "/log.txt";
    std::string error;
    ChipUartConsole* console = chip_uart_console_open(path.c_str(), &error);
    ASSERT_NE(console, nullptr) << error;
    kt::run([&] {
        chip_test::clock_to_180mhz();
        chip_uart_console_attach(console, ChipUartUlp);
        chip_test::uart_setup(ChipUartUlp, 230400, false);
        kt::spawn("test", 10, [&] {
            // Written by polling, as the crash report is, with no time passing for the line.
            for(char c : std::string("line one\r\nline")) chip_uart_write(ChipUartUlp, ChipUartRegRbrThrDll, uint8_t(c));
            {
                // Closed before the task ends (a finished task does not unwind).
                std::ifstream in(path);
                std::stringstream text;
                text << in.rdbuf();
                // Only the finished line is in the file so far. The trailing "line" has no line
                // end yet and appears after the console is closed, as the last comparison shows.
                EXPECT_EQ(text.str(), "line one\r\n");
            }
            kt::finish();
        });
    });
    chip_uart_console_close(console);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "line one\r\nline");
    EXPECT_FALSE(chip_uart_is_paced(ChipUartUlp));
    // Pacing is still off after the console is closed, although the test never turned it off
    // itself. The setting outlives the run, so it is restored for later tests.
    chip_uart_set_paced(ChipUartUlp, true);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
