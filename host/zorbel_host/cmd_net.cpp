// zorbel-host net: the host's own IP stack on the device's Wi-Fi. A TAP device on this machine
// carries the WifiData channel: the Linux kernel is the host's stack for IPv4 and ARP (IPv6
// belongs to the co-processor's own stack, so IPv6 frames from the TAP are dropped).
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/link/wifi.h"
#include "host/zorbel_host/host_command.h"
#include "host/zorbel_host/wifi_command.h"

namespace {

using namespace hostlink::wifi;

constexpr uint32_t kAnnounceMs = 5000;
// The forwarding loop does nothing else while a send waits, so this also bounds how long one frame
// can hold up the next ones and the check for Ctrl+C.
constexpr uint32_t kSendMs = 1000;
// One link frame carries one host frame: 1,019 bytes, 14 of them the Ethernet header.
constexpr size_t kFrameMax = hostlink::kPayloadMax;
// With 1,019 bytes per link frame this gives 1,005. The kernel counts the MTU without the Ethernet
// header, so a full packet plus its 14 bytes just fits one link frame.
constexpr int kMtu = int(kFrameMax) - 14;

void net_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host net --tap NAME [--connect SSID [--passphrase P | --passphrase-file FILE]\n"
            "                                  [--security MODE]]\n"
            "\n"
            "Bridges the device's WifiData channel to the TAP device NAME (created when missing, which\n"
            "needs the right to create network devices): the Linux kernel becomes the host's IP stack\n"
            "on the device's Wi-Fi, for IPv4 and ARP. The TAP gets the station's MAC address and an MTU\n"
            "of %d bytes (what one link frame carries); IPv6 frames from it are dropped (IPv6 is the\n"
            "co-processor's own). With --connect it first joins the network. Runs until Ctrl+C.\n",
            kMtu);
}

int usage_error(const std::string& message) {
    host_error("net", message);
    net_usage(stderr);
    return HostExitUsage;
}

// Opens (creating when missing) the TAP device, gives it the station's address and the MTU,
// and brings it up.
int open_tap(const std::string& name, const uint8_t mac[6], std::string* error) {
    // Non-blocking because cmd_net reads until nothing is left; a blocking read would hang there
    // after the last frame.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if(fd < 0) {
        *error = std::string("cannot open /dev/net/tun: ") + strerror(errno);
        return -1;
    }
    ifreq request{};
    // IFF_NO_PI leaves out the packet information header, so each read and write is a bare
    // Ethernet frame. The EtherType test in cmd_net relies on these offsets.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    memcpy(request.ifr_name, name.c_str(), name.size());
    if(ioctl(fd, TUNSETIFF, &request) != 0) {
        *error = "cannot attach the TAP device " + name + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    // Interface settings are made through a socket and not through the TAP's descriptor. No
    // traffic goes over it, and it is closed once the settings are done.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq flags{};
    memcpy(flags.ifr_name, name.c_str(), name.size());
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &flags) == 0;
    // A device that existed before may be up already. It is taken down first, so that its address
    // and MTU change while it carries nothing.
    if(ok && (flags.ifr_flags & IFF_UP)) {
        flags.ifr_flags = short(flags.ifr_flags & ~IFF_UP);
        ok = ioctl(s, SIOCSIFFLAGS, &flags) == 0;
    }
    ifreq address{};
    memcpy(address.ifr_name, name.c_str(), name.size());
    address.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    memcpy(address.ifr_hwaddr.sa_data, mac, 6);
    ifreq mtu{};
    memcpy(mtu.ifr_name, name.c_str(), name.size());
    mtu.ifr_mtu = kMtu;
    // The chain stops at the first failing call, so errno still belongs to that call when the
    // message is made.
    ok = ok && ioctl(s, SIOCSIFHWADDR, &address) == 0 && ioctl(s, SIOCSIFMTU, &mtu) == 0;
    if(ok) {
        flags.ifr_flags = short(flags.ifr_flags | IFF_UP);
        ok = ioctl(s, SIOCSIFFLAGS, &flags) == 0;
    }
    // Must come before the close calls, which may overwrite errno.
    if(!ok) *error = "cannot set up the TAP device " + name + " (address, MTU, up): " + strerror(errno);
    if(s >= 0) close(s);
    if(!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

// Atomic because from_device is counted in the link's reception callback, while the forwarding
// loop counts the others.
struct Counters {
    std::atomic<uint64_t> to_device{0}, from_device{0}, ipv6_dropped{0}, too_long{0}, refused{0};
};

}  // namespace

// The order matters: the station is initialised for its MAC address, the network joined if asked,
// the TAP created with that address, and only then the data channel opened. From there the
// callback carries frames to the TAP and the loop carries them to the device.
int cmd_net(const HostOptions& options, int argc, char** argv) {
    std::string tap;
    bool join = false;
    WifiConnectArgs connect;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            net_usage(stdout);
            return HostExitOk;
        }
        std::string error;
        // The shared Wi-Fi options are tried first: negative is an error, positive means taken,
        // and 0 leaves the argument to the tests below.
        int taken = wifi_take_connect_option(argc, argv, &i, &connect, &error);
        if(taken < 0) return usage_error(error);
        if(taken > 0) continue;
        if((arg == "--tap" || arg == "--connect") && i + 1 == argc) return usage_error(arg + " needs a value");
        if(arg == "--tap") {
            tap = argv[++i];
        } else if(arg == "--connect") {
            connect.ssid = argv[++i];
            join = true;
        } else {
            return usage_error("unknown argument " + arg);
        }
    }
    // IFNAMSIZ counts the terminating zero, so a name of that full length would leave no room for
    // it in the requests of open_tap.
    if(tap.empty() || tap.size() >= IFNAMSIZ) return usage_error("--tap NAME (1 to 15 characters) is needed");
    if(!join && (!connect.passphrase.empty() || connect.have_security))
        return usage_error("--passphrase and --security go with --connect SSID");

    host_catch_interrupts();
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    WifiClient client(*link);
    HostLinkEnd link_end_before_client(link);  // for the returns before the bridge's own
    if(!client.open(kAnnounceMs)) return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitLinkDied;
    Response init;
    // The request is needed even without --connect, since its answer holds the address that the
    // TAP takes over.
    if(!client.request(make_request(RequestInit), &init, 10000) || init.status != StatusOk) {
        host_error("net", "the device did not tell its MAC address");
        return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitLinkDied;
    }
    if(join) {
        status = wifi_connect("net", *link, client, connect);
        if(status != HostExitOk) return status;
    }
    // The bridge runs for long and asks nothing more: other commands' Wi-Fi requests may go.
    link->release(hostlink::ChannelWifiControl);
    std::string error;
    // Done after joining, so a failed join does not leave the machine with a network device that
    // leads nowhere.
    int fd = open_tap(tap, init.hw_address, &error);
    if(fd < 0) {
        host_error("net", error);
        return HostExitUsage;
    }
    Counters counters;
    FrameAssembler assembler;
    // Guards fd and the assembler, which the reception callback uses on another thread.
    std::mutex tap_mutex;
    // Declared after everything the callback captures by reference. Locals are destroyed in
    // reverse order, so the link ends before the counters, the assembler and the mutex disappear.
    HostLinkEnd link_end(link);
    bool opened = link->open_channel(hostlink::ChannelWifiData, [&](const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(tap_mutex);
        // One link payload need not be one Ethernet frame: the assembler keeps what is incomplete
        // and returns the frames that are finished, possibly none.
        for(const std::vector<uint8_t>& frame : assembler.push(data, size)) {
            // The test of fd matters during the shutdown, when the bridge has closed the TAP but
            // the link may still deliver. Only frames written whole are counted.
            if(fd >= 0 && write(fd, frame.data(), frame.size()) == ssize_t(frame.size())) counters.from_device++;
        }
    });
    if(!opened || !link->wait_device_ready(hostlink::ChannelWifiData, kAnnounceMs)) {
        close(fd);
        return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitLinkDied;
    }
    fprintf(stderr, "zorbel-host net: %s carries the device's Wi-Fi (MAC %02x:%02x:%02x:%02x:%02x:%02x, MTU %d); Ctrl+C ends\n",
            tap.c_str(), init.hw_address[0], init.hw_address[1], init.hw_address[2], init.hw_address[3],
            init.hw_address[4], init.hw_address[5], kMtu);
    // Larger than a link frame on purpose: an oversized frame then arrives with a length that
    // shows it, instead of being cut to fit.
    uint8_t frame[2048];
    while(!host_interrupted() && link->state() != hostlink::LinkState::Failed) {
        pollfd p{fd, POLLIN, 0};
        // Waking every 100 ms without traffic lets the outer loop see Ctrl+C and a failed link. An
        // interrupted poll returns -1 and goes round in the same way.
        if(poll(&p, 1, 100) <= 0) continue;
        // Empties the TAP before polling again; read returns -1 once no frame is waiting, which
        // ends this inner loop.
        for(;;) {
            ssize_t n = read(fd, frame, sizeof(frame));
            if(n <= 0) break;
            // Bytes 12 and 13 of an Ethernet frame hold the EtherType, and 0x86DD is IPv6. The
            // length test comes first, so that shorter reads are not judged by bytes left from an
            // earlier frame.
            if(n >= 14 && frame[12] == 0x86 && frame[13] == 0xDD) {
                counters.ipv6_dropped++;
                continue;
            }
            // The MTU normally keeps frames within the limit, but it does not count everything: a
            // VLAN tag adds 4 bytes, so a full packet would come to 1,023.
            if(size_t(n) > kFrameMax) {
                counters.too_long++;
                continue;
            }
            // Anything less than the full size counts as refused. The frame is not tried again; as
            // on any network, resending is left to the protocols above.
            if(link->send(hostlink::ChannelWifiData, frame, size_t(n), kSendMs) == size_t(n))
                counters.to_device++;
            else
                counters.refused++;
        }
    }
    {
        // The callback stays registered until the link ends. Closing under its mutex waits for a
        // write in progress, and the -1 keeps later frames away from a descriptor number that may
        // be reused.
        std::lock_guard<std::mutex> guard(tap_mutex);
        close(fd);
        fd = -1;
    }
    fprintf(stderr,
            "zorbel-host net: %llu frames to the device, %llu from it; dropped: %llu IPv6, %llu too long, %llu not taken\n",
            (unsigned long long)counters.to_device, (unsigned long long)counters.from_device,
            (unsigned long long)counters.ipv6_dropped, (unsigned long long)counters.too_long,
            (unsigned long long)counters.refused);
    return host_report_link_end(*link);
}
