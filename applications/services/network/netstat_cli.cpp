// The netstat command: lwIP's TCP and UDP endpoints, or its memory-pool statistics, once or
// refreshed every second until Ctrl+C.
#include <stdio.h>

#include "applications/services/network/network.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "lwip/ip6_addr.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/stats.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "vesk/core/vesk_kernel.h"

// Prints a snapshot of lwIP's state as a text table. The entry function parses the options, picks
// one of two report functions and calls it once or in a loop. Both reports collect their rows into
// a string under the TCP/IP core lock and print only after releasing it, so a slow terminal cannot
// hold up the network stack. Rows end with an escape sequence that clears the rest of the line,
// which lets a refresh overwrite the previous table in place.
#define NETSTAT_CLI_REFRESH_MS 1000u
// The longest text form of an IPv6 address has 45 characters, plus the terminator.
#define NETSTAT_CLI_ADDRESS_SIZE 46u

typedef struct {
    bool continuous;
    bool help;
    bool stats;
} NetstatCliArguments;

// Indexed by lwIP's tcp_state, so the order must follow that enumeration, from CLOSED at 0 to
// TIME-WAIT at 10.
static const char* const netstat_cli_connection_state_string_map[] = {
    "CLOSED",     "LISTEN",     "SYN-SENT", "SYN-RECEIVED", "ESTABLISHED", "FIN-WAIT-1",
    "FIN-WAIT-2", "CLOSE-WAIT", "CLOSING",  "LAST-ACK",     "TIME-WAIT",
};

static const char* netstat_cli_state_name(unsigned state) {
    // State 4 gives ESTABLISHED; 11 or more is past the table and gives UNKNOWN.
    if(state >= sizeof(netstat_cli_connection_state_string_map) / sizeof(netstat_cli_connection_state_string_map[0]))
        return "UNKNOWN";
    return netstat_cli_connection_state_string_map[state];
}

static void netstat_cli_print_usage(void) {
    printf("Usage: netstat [options]\r\n");
    printf("Print network stack state.\r\n");
    printf("Options:\r\n");
    printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    printf("  -h, --help          Show this help message\r\n");
}

static void netstat_cli_parse_arguments(VeskString* args, NetstatCliArguments* arguments) {
    VeskString* word = vesk_string_alloc();
    while(args_read_string_and_trim(args, word)) {
        if(vesk_string_equal_str(word, "-c") || vesk_string_equal_str(word, "--continuous")) {
            arguments->continuous = true;
        } else if(vesk_string_equal_str(word, "-s") || vesk_string_equal_str(word, "--stats")) {
            arguments->stats = true;
        } else if(vesk_string_equal_str(word, "-h") || vesk_string_equal_str(word, "--help")) {
            arguments->help = true;
        } else {
            printf("Unknown argument: %s\r\n", vesk_string_get_cstr(word));
            // An unknown word ends parsing and turns the command into a help request, whatever
            // options came before it.
            arguments->help = true;
            break;
        }
    }
    vesk_string_free(word);
}

// "*" for a missing or zero address, its IPv6 text otherwise; ":*" for port 0.
static void netstat_cli_format_ip_port(const ip_addr_t* address, u16_t port, char* out, size_t size) {
    // The asterisk stays unless a real address overwrites it. No brackets are added, so fe80::1
    // with port 5353 prints as fe80::1:5353 and the last colon marks the port.
    char text[NETSTAT_CLI_ADDRESS_SIZE] = "*";
    if(address && !ip_addr_isany(address)) ip6addr_ntoa_r(ip_2_ip6(address), text, sizeof(text));
    if(port == 0) {
        snprintf(out, size, "%s:*", text);
    } else {
        snprintf(out, size, "%s:%hu", text, port);
    }
}

// Adds up what is still to be sent and what is sent but not yet acknowledged. TCP_TCPLEN counts
// SYN and FIN as one each, so 100 data bytes with a FIN count as 101. The caller must hold the
// core lock while the segment lists are walked.
static unsigned long netstat_cli_send_queue(const struct tcp_pcb* pcb) {
    unsigned long length = 0;
    for(const struct tcp_seg* seg = pcb->unsent; seg; seg = seg->next) length += TCP_TCPLEN(seg);
    for(const struct tcp_seg* seg = pcb->unacked; seg; seg = seg->next) length += TCP_TCPLEN(seg);
    return length;
}

static void netstat_cli_collect_tcp(VeskString* rows, const struct tcp_pcb* pcb, bool listening) {
    char local[64];
    char foreign[64] = "*:*";
    unsigned long recv_q = 0, send_q = 0;
    netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local, sizeof(local));
    // lwIP allocates listeners as the smaller tcp_pcb_listen, which has no remote port or segment
    // queues. Only the fields common to both structs may be read before this test. For a listener,
    // Recv-Q shows connections waiting to be accepted.
    if(listening) {
        recv_q = ((const struct tcp_pcb_listen*)pcb)->accepts_pending;
    } else if(pcb->state != CLOSED) {
        // Data that the receive callback refused and lwIP holds for another try; tot_len covers
        // the whole pbuf chain.
        recv_q = pcb->refused_data ? pcb->refused_data->tot_len : 0;
        send_q = netstat_cli_send_queue(pcb);
        netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, foreign, sizeof(foreign));
    }
    vesk_string_cat_printf(rows, "TCP    %-6lu %-6lu %-22s %-22s %s\033[0K\r\n", recv_q, send_q, local, foreign,
                           netstat_cli_state_name((unsigned)pcb->state));
}

static void netstat_cli_print_pcb_table(void) {
    printf("%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address",
           "Foreign Address", "State");
    VeskString* rows = vesk_string_alloc();
    LOCK_TCPIP_CORE();
    for(size_t list = 0; list < NUM_TCP_PCB_LISTS; list++) {
        for(const struct tcp_pcb* pcb = *tcp_pcb_lists[list]; pcb; pcb = pcb->next)
            netstat_cli_collect_tcp(rows, pcb, list == 0);
    }
    for(const struct udp_pcb* pcb = udp_pcbs; pcb; pcb = pcb->next) {
        char local[64], remote[64];
        netstat_cli_format_ip_port(&pcb->local_ip, pcb->local_port, local, sizeof(local));
        netstat_cli_format_ip_port(&pcb->remote_ip, pcb->remote_port, remote, sizeof(remote));
        // Both queues print as 0 because a UDP control block keeps no queue of its own. The state
        // column stays empty, as UDP has no connection states.
        vesk_string_cat_printf(rows, "UDP    %-6lu %-6lu %-22s %-22s\033[0K\r\n", 0ul, 0ul, local, remote);
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vesk_string_get_cstr(rows));
    vesk_string_free(rows);
}

static void netstat_cli_print_memp_stats(void) {
    printf("%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    VeskString* rows = vesk_string_alloc();
    LOCK_TCPIP_CORE();
    for(size_t i = 0; i < MEMP_MAX; i++) {
        const struct memp_desc* pool = memp_pools[i];
        const struct stats_mem* stats = pool->stats;
        // Whole percent, rounded down: 3 used of 16 gives 300 / 16 = 18. A pool with no elements
        // gives 0 instead of dividing by zero.
        unsigned long util = stats->avail ? (unsigned long)stats->used * 100ul / stats->avail : 0ul;
        vesk_string_cat_printf(rows, "%-20s %6u %6u %9u %6hu %6lu\033[0K\r\n", pool->desc, (unsigned)stats->used,
                               (unsigned)stats->avail, (unsigned)stats->max, (unsigned short)stats->err, util);
    }
    UNLOCK_TCPIP_CORE();
    printf("%s", vesk_string_get_cstr(rows));
    vesk_string_free(rows);
}

void netstat_cli_command_entry(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    NetstatCliArguments arguments = {};
    netstat_cli_parse_arguments(args, &arguments);
    // Help wins over the other options, so no report is printed with it.
    if(arguments.help) {
        netstat_cli_print_usage();
        return;
    }
    void (*report)(void) = arguments.stats ? netstat_cli_print_memp_stats : netstat_cli_print_pcb_table;
    if(!arguments.continuous) {
        report();
        return;
    }
    // Tested once per round, so Ctrl+C may take about a second to act.
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Moves the cursor home without clearing, so the table is overwritten without flicker; the
        // sequence after the report erases rows left from a longer one.
        printf("\033[1;1H");
        report();
        printf("\033[0J");
        // The output ends without a newline, so it is flushed before the pause.
        fflush(stdout);
        vesk_delay_ms(NETSTAT_CLI_REFRESH_MS);
    }
}
