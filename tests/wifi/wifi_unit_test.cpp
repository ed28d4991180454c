// The Wi-Fi service's tables, lwIP's operating-system layer and the netstat command, on the
// firmware's own functions.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "applications/services/network/network.h"
#include "applications/services/wifi/wifi_i.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/stats.h"
#include "lwip/sys.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "tests/support/fw_test.h"
#include "tests/support/fw_thread.h"
#include "vesk/core/memmgr.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_record.h"

namespace {

TEST(WifiTables, StatusDecoding) {
    struct Row {
        sl_status_t status;
        WifiStatus decoded;
    };
    // Two different codes stand for a failed authentication. 0x10004 lies next to a known code and
    // must still decode as a general error, so the decoding may not work by ranges. Small codes
    // and the largest value fall to the same general error.
    const Row rows[] = {
        {0, WifiStatusOk},
        {0x10002, WifiStatusScanNotPossible},
        {0x10003, WifiStatusAccessPointNotFound},
        {0x10008, WifiStatusAuthenticationFailed},
        {0x10028, WifiStatusAuthenticationFailed},
        {1, WifiStatusError},
        {5, WifiStatusError},
        {15, WifiStatusError},
        {0x10004, WifiStatusError},
        {0xFFFFFFFF, WifiStatusError},
    };
    for(const Row& row : rows) EXPECT_EQ(wifi_decode_sl_status(row.status), row.decoded) << std::hex << row.status;
}

TEST(WifiTables, SecurityTranslationsBothWays) {
    // Indexed by the service's own mode number. The last mode has no counterpart and goes out as
    // open. The array takes its size from WifiSecurityModeMax, so a new mode gets a zero entry
    // here until the table is extended.
    const sl_wifi_security_t to_nwp[WifiSecurityModeMax] = {
        SL_WIFI_OPEN, SL_WIFI_WPA, SL_WIFI_WPA2, SL_WIFI_WEP, SL_WIFI_WPA_WPA2_MIXED, SL_WIFI_WPA3,
        SL_WIFI_WPA3_TRANSITION, SL_WIFI_OPEN};
    for(uint8_t mode = 0; mode < WifiSecurityModeMax; mode++)
        EXPECT_EQ(wifi_security_mode_to_sl(WifiSecurityMode(mode)), to_nwp[mode]) << int(mode);
    // Indexed by the network processor's number, which differs from the service's: the mixed
    // WPA/WPA2 mode is 4 in the table above and 6 here. Values without a counterpart come back as
    // unsupported.
    const WifiSecurityMode from_nwp[11] = {
        WifiSecurityModeOpen,        WifiSecurityModeWpa,          WifiSecurityModeWpa2,
        WifiSecurityModeWep,         WifiSecurityModeUnsupported,  WifiSecurityModeUnsupported,
        WifiSecurityModeWpaWpa2Mixed, WifiSecurityModeWpa3,        WifiSecurityModeWpa3Transition,
        WifiSecurityModeUnsupported, WifiSecurityModeUnsupported};
    for(uint32_t security = 0; security <= 10; security++)
        EXPECT_EQ(wifi_security_mode_from_sl(security), from_nwp[security]) << security;
}

TEST(WifiTables, ASecurityValueAbove10StopsTheSystem) {
    // 11 is the first value past the table above. The call stops the simulated system, so it runs
    // inside fw_test_run, which reports the crash and its log as a result.
    FwTestResult result = fw_test_run([] { wifi_security_mode_from_sl(11); });
    EXPECT_TRUE(result.crashed);
    EXPECT_NE(result.log.find("Invalid sl_wifi_security_t value"), std::string::npos) << result.log;
}

TEST(WifiTables, CredentialSelection) {
    EXPECT_EQ(wifi_get_credential_id(WifiSecurityModeOpen), SL_NET_NO_CREDENTIAL_ID);
    // Starts at 1 because mode 0 is open, the one mode without a passphrase. All the others share
    // the default client credential.
    for(uint8_t mode = 1; mode < WifiSecurityModeMax; mode++)
        EXPECT_EQ(wifi_get_credential_id(WifiSecurityMode(mode)), SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID) << int(mode);
}

TEST(LwipSysArch, MailboxesTimeAndThreads) {
    FwTestResult result = fw_test_run([] {
        sys_init();
        EXPECT_EQ(sys_now(), vesk_get_tick());
        sys_mbox_t mbox = {};
        // Room for two messages, so the third post below meets a full mailbox.
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        int a = 1, b = 2, c = 3;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &a), ERR_OK);
        // The blocking post returns at once here because one slot is still free; on the full
        // mailbox it would wait for a reader.
        sys_mbox_post(&mbox, &b);
        // The counters are compared with their value just before the step, as the statistics are
        // global and need not start at zero.
        uint16_t errors = lwip_stats.sys.mbox.err;
        EXPECT_EQ(sys_mbox_trypost(&mbox, &c), ERR_MEM);
        EXPECT_EQ(lwip_stats.sys.mbox.err, errors + 1);
        void* message = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 10), 1u);
        EXPECT_EQ(message, &a);
        // A null message pointer discards the message.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, nullptr, 10), 1u);
        uint32_t before = vesk_get_tick();
        // Set to a known address first, so the null check below proves that a fetch that times out
        // clears the pointer.
        message = &c;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &message, 30), SYS_ARCH_TIMEOUT);
        EXPECT_EQ(message, nullptr);
        EXPECT_GE(vesk_get_tick() - before, 30u);
        sys_mbox_free(&mbox);

        sys_mutex_t mutex = {};
        uint16_t mutexes = lwip_stats.sys.mutex.used;
        ASSERT_EQ(sys_mutex_new(&mutex), ERR_OK);
        EXPECT_EQ(lwip_stats.sys.mutex.used, mutexes + 1);
        sys_mutex_lock(&mutex);
        sys_mutex_unlock(&mutex);
        sys_mutex_free(&mutex);

        // A thread lwIP starts frees itself and its record when its function returns.
        size_t free_before = memmgr_get_free_heap();
        // Static, because the thread function has to be a lambda without captures to convert to a
        // plain function pointer, and such a lambda cannot reach a local variable.
        static volatile int ran = 0;
        ran = 0;
        sys_thread_new("LwipTest", [](void*) { ran = 1; }, nullptr, 1024, 0);
        // Waits for both the function's run and the return of its memory, since the thread is
        // freed some time after the function ends. The limit is 100 * 10 ms, one second.
        for(int i = 0; i < 100 && (ran == 0 || memmgr_get_free_heap() != free_before); i++) vesk_delay_ms(10);
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// The command as the shell runs it: its own thread, the pipe as standard input and output.
struct NetstatRun {
    // finish joins the command before it reads, so the whole output of a run that ends by itself
    // has to sit in this pipe until then.
    PipeSideBundle pipe = pipe_alloc(4096, 1);
    PipeSide* terminal = pipe.alices_side;
    std::unique_ptr<FwThread> thread;
    volatile bool done = false;

    // The thread's function keeps a pointer to this object, so the object must stay in place until
    // finish has joined the thread. The argument string is captured by value.
    explicit NetstatRun(const std::string& args) {
        PipeSide* end = pipe.bobs_side;
        thread = std::make_unique<FwThread>("netstat", [this, end, args] {
            pipe_install_as_stdio(end);
            VeskString* arguments = vesk_string_alloc_set_str(args.c_str());
            netstat_cli_command_entry(end, arguments, nullptr);
            // Text still in the thread's output buffer has to reach the pipe before the thread
            // ends, or finish would miss it.
            vesk_thread_stdout_flush();
            vesk_string_free(arguments);
            done = true;
        }, 2048);
    }
    // Lets the command run for settle_ms, then takes what the pipe holds at that moment without
    // waiting for more. The string is cut to the size actually received.
    std::string read(uint32_t settle_ms = 50) {
        vesk_delay_ms(settle_ms);
        std::string text(pipe_bytes_available(terminal), '\0');
        text.resize(pipe_receive(terminal, text.data(), text.size()));
        return text;
    }
    // Waits for the command to end by itself, so a continuous run needs its Ctrl-C first. Both
    // ends of the pipe are freed here, and the object is of no further use after that.
    std::string finish() {
        thread->join();
        std::string rest = read(0);
        pipe_free(terminal);
        pipe_free(pipe.bobs_side);
        return rest;
    }
};

// Splits at each CR LF and leaves out any text after the last one: "a\r\nb\r\nc" gives "a" and
// "b". A line without its ending therefore shows up as a missing row.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    size_t start = 0;
    for(size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(text.substr(start, end - start));
    return rows;
}

TEST(Netstat, UsageAndUnknownArguments) {
    FwTestResult result = fw_test_run([] {
        network_on_system_start();
        const std::string usage =
            "Usage: netstat [options]\r\nPrint network stack state.\r\nOptions:\r\n"
            "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
            "  -s, --stats         Show lwIP buffer statistics\r\n"
            "  -h, --help          Show this help message\r\n";
        NetstatRun help("--help");
        EXPECT_EQ(help.finish(), usage);
        // The arguments are read in order and the first unknown one ends the command: -s before it
        // prints no statistics and -c after it starts no continuous output.
        NetstatRun unknown("-s -x -c");
        EXPECT_EQ(unknown.finish(), "Unknown argument: -x\r\n" + usage);
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

TEST(Netstat, PoolStatisticsListSixteenPools) {
    FwTestResult result = fw_test_run([] {
        network_on_system_start();
        NetstatRun run("-s");
        std::vector<std::string> rows = rows_of(run.finish());
        // One heading and sixteen pools; the loop below relies on this count for its indexing.
        ASSERT_EQ(rows.size(), 17u);
        EXPECT_EQ(rows[0], "Pool                   Used  Total Watermark Errors  %Util\e[0K");
        const char* const pools[] = {"RAW_PCB",       "UDP_PCB",     "TCP_PCB",         "TCP_PCB_LISTEN",
                                     "TCP_SEG",       "FRAG_PBUF",   "NETBUF",          "NETCONN",
                                     "TCPIP_MSG_API", "TCPIP_MSG_INPKT", "SYS_TIMEOUT", "ND6_QUEUE",
                                     "IP6_REASSDATA", "MLD6_GROUP",  "PBUF_REF/ROM",    "PBUF_POOL"};
        // In the order of the names above. Three pools are built with no elements, which also
        // tests the percentage for a total of zero.
        const unsigned totals[] = {2, 8, 4, 4, 9, 0, 2, 0, 8, 12, 4, 8, 0, 4, 16, 32};
        for(size_t i = 0; i < 16; i++) {
            char expected[64];
            // The name is padded to 20 characters and followed by a space, so the numbers start at
            // offset 21, where sscanf picks them up.
            snprintf(expected, sizeof(expected), "%-20s ", pools[i]);
            EXPECT_EQ(rows[i + 1].rfind(expected, 0), 0u) << rows[i + 1];
            unsigned used = 0, total = 0, mark = 0, errors = 0, util = 0;
            ASSERT_EQ(sscanf(rows[i + 1].c_str() + 21, "%u %u %u %u %u", &used, &total, &mark, &errors, &util), 5)
                << rows[i + 1];
            EXPECT_EQ(total, totals[i]) << pools[i];
            // The percentage is cut to a whole number, so 3 of 8 gives 37, and an empty pool shows
            // 0 instead of dividing by zero.
            EXPECT_EQ(util, total ? used * 100 / total : 0u) << pools[i];
        }
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

// lwIP's sixteen memory pools, in the order netstat prints them, with the element size (as laid
// out for the chip's 32-bit pointers) and the count each is built with. The two TCP blocks are
// four bytes wider than on the device (184 and 64 there): its toolchain packs enumerations into
// a byte, and a TCP block's state is an enumeration; here enumerations keep the int size that
// the firmware shares with the host-side code it is linked with.
TEST(LwipPools, SizesCountsAndOrder) {
    struct Pool {
        const char* name;
        unsigned size;
        unsigned count;
    };
    const Pool expected[] = {
        {"RAW_PCB", 64, 2},        {"UDP_PCB", 64, 8},          {"TCP_PCB", 188, 4},       {"TCP_PCB_LISTEN", 68, 4},
        {"TCP_SEG", 16, 9},        {"FRAG_PBUF", 24, 0},        {"NETBUF", 32, 2},         {"NETCONN", 40, 0},
        {"TCPIP_MSG_API", 16, 8},  {"TCPIP_MSG_INPKT", 16, 12}, {"SYS_TIMEOUT", 16, 4},    {"ND6_QUEUE", 8, 8},
        {"IP6_REASSDATA", 32, 0},  {"MLD6_GROUP", 32, 4},       {"PBUF_REF/ROM", 16, 16},  {"PBUF_POOL", 1516, 32},
    };
    // Checked first, because the loop takes its bound from this table and uses it to index
    // memp_pools.
    ASSERT_EQ(size_t(MEMP_MAX), std::size(expected));
    for(size_t i = 0; i < std::size(expected); i++) {
        const struct memp_desc* pool = memp_pools[i];
        EXPECT_STREQ(pool->desc, expected[i].name) << i;
        EXPECT_EQ(pool->num, expected[i].count) << expected[i].name;
        // The 64-bit build lays the same structures out with wider pointers.
        if(sizeof(void*) == 4) {
            EXPECT_EQ(pool->size, expected[i].size) << expected[i].name;
        }
        // Every element of a pool is in its static block, none from an allocator.
        if(pool->num) {
            // Pools built with no elements are left out, as they have no storage to point to.
            EXPECT_NE(pool->base, nullptr) << expected[i].name;
        }
    }
}

TEST(Netstat, EndpointTableShowsAListeningEndpoint) {
    FwTestResult result = fw_test_run([] {
        network_on_system_start();
        // lwIP's raw functions may be called from a thread other than its own only while the core
        // lock is held.
        LOCK_TCPIP_CORE();
        struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
        ASSERT_NE(pcb, nullptr);
        ASSERT_EQ(tcp_bind(pcb, IP6_ADDR_ANY, 5540), ERR_OK);
        // tcp_listen frees the block it is given and returns a smaller one for listening, so pcb
        // must not be used after this line.
        struct tcp_pcb* listening = tcp_listen(pcb);
        ASSERT_NE(listening, nullptr);
        UNLOCK_TCPIP_CORE();
        NetstatRun run("");
        std::vector<std::string> rows = rows_of(run.finish());
        // A heading and one endpoint. Any other socket open in the system would add a row and fail
        // the test here.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], "Proto  Recv-Q Send-Q Local Address          Foreign Address        State\e[0K");
        EXPECT_EQ(rows[1], "TCP    0      0      *:5540                 *:*                    LISTEN\e[0K");
        LOCK_TCPIP_CORE();
        tcp_close(listening);
        UNLOCK_TCPIP_CORE();
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

TEST(Netstat, ContinuousUntilCtrlC) {
    FwTestResult result = fw_test_run([] {
        network_on_system_start();
        NetstatRun run("-c");
        // Half a second in, only the first picture has been printed, as the refresh comes after a
        // second.
        std::string first = run.read(500);
        // Each picture starts by moving the cursor to the top left corner, so it overwrites the
        // last one instead of scrolling. The sequence checked next clears what is left below it.
        EXPECT_EQ(first.rfind("\e[1;1HProto  ", 0), 0u) << first;
        EXPECT_NE(first.find("\e[0J"), std::string::npos);
        // Covers the time from 0.5 s to 1.5 s, which holds exactly one refresh.
        std::string second = run.read(1000);
        EXPECT_EQ(second.rfind("\e[1;1HProto  ", 0), 0u) << "refreshed after a second";
        EXPECT_FALSE(run.done);
        pipe_send(run.terminal, "\x03", 1);
        // Longer than the refresh interval, so the command has time to see the Ctrl-C even if it
        // is waiting for its next picture. The output read here is not checked.
        run.read(1100);
        EXPECT_TRUE(run.done);
        run.finish();
    });
    EXPECT_FALSE(result.crashed) << result.log;
}

}  // namespace
