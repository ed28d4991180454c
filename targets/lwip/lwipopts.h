// lwIP's options for the co-processor's own stack: IPv6 only (neighbour discovery, MLD, address
// autoconfiguration), raw, UDP and TCP endpoints, the TCP/IP thread "LwipWorker" with core
// locking, single-buffer transmission, statistics, and sixteen memory pools in static firmware
// data. Everything else lwIP allocates comes from the firmware heap.
#pragma once

// ---- operating system
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048
#define TCPIP_THREAD_PRIO 16
#define TCPIP_MBOX_SIZE 6
#define DEFAULT_RAW_RECVMBOX_SIZE 6
#define DEFAULT_UDP_RECVMBOX_SIZE 6
#define DEFAULT_TCP_RECVMBOX_SIZE 6
#define DEFAULT_ACCEPTMBOX_SIZE 6
#define LWIP_NETCONN 1
#define LWIP_SOCKET 0
#define LWIP_NETIF_API 0
#define LWIP_COMPAT_SOCKETS 0

// ---- memory: the heap is the firmware's, the pools are static
#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 0
#define MEM_ALIGNMENT 4
#define MEMP_NUM_RAW_PCB 2
#define MEMP_NUM_UDP_PCB 8
#define MEMP_NUM_TCP_PCB 4
#define MEMP_NUM_TCP_PCB_LISTEN 4
#define MEMP_NUM_TCP_SEG 9
#define MEMP_NUM_FRAG_PBUF 0
#define MEMP_NUM_NETBUF 2
#define MEMP_NUM_NETCONN 0
#define MEMP_NUM_TCPIP_MSG_API 8
#define MEMP_NUM_TCPIP_MSG_INPKT 12
#define MEMP_NUM_SYS_TIMEOUT 4
#define MEMP_NUM_ND6_QUEUE 8
#define MEMP_NUM_REASSDATA 0
#define MEMP_NUM_MLD6_GROUP 4
#define MEMP_NUM_PBUF 16
#define PBUF_POOL_SIZE 32
#define PBUF_POOL_BUFSIZE 1500

// ---- protocols
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 1
#define LWIP_ICMP 0
#define LWIP_IGMP 0
#define LWIP_DHCP 0
#define LWIP_AUTOIP 0
#define LWIP_DNS 0
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_IPV6_SEND_ROUTER_SOLICIT 1
#define LWIP_ND6_QUEUEING 1
#define LWIP_IPV6_FRAG 1
#define LWIP_IPV6_REASS 1
// On the chip a reassembly helper fits in the fragment header; with 64-bit pointers (the 64-bit
// build) it does not, and lwIP keeps a copy of the header instead.
#include <stdint.h>
#if UINTPTR_MAX > 0xFFFFFFFFu
#define IPV6_FRAG_COPYHEADER 1
#endif
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define TCP_MSS 1440
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (2 * TCP_MSS)
#define TCP_QUEUE_OOSEQ 0
#define TCP_LISTEN_BACKLOG 1
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_SINGLE_NETIF 0

// ---- statistics (read by the netstat command)
#define LWIP_STATS 1
// Gives the pools their names (the display functions themselves print nothing here).
#define LWIP_STATS_DISPLAY 1
#define MEMP_STATS 1
#define SYS_STATS 1
#define MEM_STATS 1
#define LINK_STATS 1
#define IP6_STATS 1
#define ICMP6_STATS 1
#define ND6_STATS 1
#define MLD6_STATS 1
#define TCP_STATS 1
#define UDP_STATS 1

// ---- checks: lwIP's core runs only with the core lock held
#define LWIP_ASSERT_CORE_LOCKED() lwip_glue_assert_core_locked()
#ifdef __cplusplus
extern "C" {
#endif
void lwip_glue_assert_core_locked(void);
#ifdef __cplusplus
}
#endif
