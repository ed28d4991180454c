// The board-control endpoint: its socket, its I/O thread, the chip's observers and the reports.
#include "sim/board/board_control.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "host/link/frame.h"
#include "host/link/input_event.h"
#include "sim/board/board_internal.h"
#include "sim/board/board_requests.h"
#include "sim/chip/chip_gpio.h"
#include "sim/chip/chip_pwm.h"
#include "sim/chip/chip_uart.h"
#include "sim/kernel/host_kernel.h"
#include "sim/socket/listener.h"
#include "sim/socket/lock_file.h"

namespace board {

// Atomic because chip observers, the contact code and the I/O thread read it without a common
// lock. Pin and contact events leave out their time while it is false.
std::atomic<bool> powered{false};

namespace {

constexpr size_t kMaxLine = 65536;
// What the endpoint keeps for all its clients together (requests read, replies and events not yet
// sent), and for one client at most. A client's share is the endpoint's divided among its clients,
// up to the most for one; a subscriber whose unread events pass its share is let go.
constexpr size_t kEndpointMemory = size_t(64) << 20;
constexpr size_t kClientMemory = size_t(4) << 20;
// A client whose unsent replies and events pass this (or half its share) is not read from until
// it has read some: it makes requests no faster than it takes their replies.
constexpr size_t kReplyBacklog = size_t(256) << 10;
// Events that the chip's observers and other modules hand over and the I/O thread has not yet
// passed on; past this they are lost, and their subscribers are let go with the reason.
constexpr size_t kQueueMemory = size_t(16) << 20;
// Events passed on between two writes to the clients.
constexpr size_t kDeliveryBatch = size_t(64) << 10;
// The longest the I/O thread sleeps, and the interval at which the light is read again without a
// reported change.
constexpr int kHousekeepingMs = 100;
// The device sends a heartbeat every 5 s; a link without a frame for longer is silent.
constexpr uint64_t kSilenceCycles = 6000ull * HK_CYCLES_PER_TICK;
constexpr uint8_t kHostPresencePad = 56;  // USART0's CTS: low while a host asserts its RTS

// The observers reach the open endpoint through this pointer only, so that one still running
// on another thread when the endpoint closes finds it gone.
std::mutex observe_mutex;
// Guarded by observe_mutex, which is taken before the board's own mutex wherever both are held.
// Keep that order, or an observer and another thread could block each other.
BoardControl* observed = nullptr;
std::mutex open_mutex;
bool endpoint_open = false;

std::string dump(const json& value) {
    // The indent of -1 keeps the text on one line, which the line-based protocol needs. Invalid
    // UTF-8 is replaced, where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void queue_event_locked(BoardControl* board, unsigned kind, std::string text);

// ---- what the chip reports

void on_pin_changed(ChipGpioDomain domain, uint32_t pin, bool level, void*) {
    int index = board_pin_index(domain, pin);
    // A pin outside the board's table is not reported.
    if(index < 0) return;
    bool light_pin = domain == ChipGpioDomainHp && (pin == 7 || pin == 11 || pin == 15);
    uint64_t now = powered ? hk_cycles() : 0;
    std::lock_guard<std::mutex> guard(observe_mutex);
    if(!observed) return;
    json event = {{"event", "pin"}, {"pin", board_pin_info(index).name}, {"domain", board_domain_name(domain)},
                  {"number", pin}, {"level", level ? 1 : 0}};
    if(powered) event["time_ms"] = cycles_to_ms(now);
    if(light_pin) {
        // This inner lock must end before push_event, which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> board_guard(observed->mutex);
        observed->light_dirty = true;
    }
    push_event(observed, EventKindPin, event);
}

// Sets a flag and wakes the I/O thread instead of reading the light here, so a burst of changes
// can end in a single light event.
void on_pwm_changed(uint32_t, void*) {
    std::lock_guard<std::mutex> guard(observe_mutex);
    if(!observed) return;
    {
        std::lock_guard<std::mutex> board_guard(observed->mutex);
        observed->light_dirty = true;
    }
    wake(observed);
}

json input_event_json(const BoardTapFrame& frame) {
    InputEvent e = input_event_decode(frame.data, frame.size);
    // A frame that does not decode is still reported, as device "unknown" with its text and raw
    // bytes, so that subscribers see that something arrived.
    json event = {{"event", "input"}, {"device", e.valid ? input_event_device_name(e.device) : "unknown"}};
    if(e.valid && e.device == InputEventDeviceButton) {
        event["button"] = input_event_button_name(e.button);
        event["action"] = input_event_action_name(e.action);
    } else if(e.valid && e.device == InputEventDeviceSwitch) {
        event["position"] = input_event_position_name(e.position);
    } else if(e.valid) {
        event["delta"] = e.delta;
    }
    event["text"] = input_event_describe(e);
    event["raw"] = input_event_raw_hex(e);
    event["time_ms"] = cycles_to_ms(frame.cycles);
    return event;
}

// Runs with the chip lock held (a UART observer): only the tap and the queue.
void on_link_byte(ChipUartId, uint8_t byte, uint64_t cycles, void*) {
    std::lock_guard<std::mutex> guard(observe_mutex);
    BoardControl* board = observed;
    if(!board) return;
    bool woke = false;
    std::lock_guard<std::mutex> board_guard(board->mutex);
    // Remembered so that a change of the tap's state marks the link for a new check, while bytes
    // within one state do not.
    BoardTapState before = board->tap.state();
    board->tap.feed(byte, cycles, [&](const BoardTapFrame& frame) {
        if(frame.channel != hostlink::ChannelInput) return;
        board->input_events++;
        // The board's mutex is held already, so the event goes straight to the queue; push_event
        // would lock it a second time.
        queue_event_locked(board, EventKindInput, dump(input_event_json(frame)));
        woke = true;
    });
    if(board->tap.state() != before) {
        board->link_dirty = true;
        woke = true;
    }
    if(woke) wake(board);
}

// ---- the socket

std::string errno_text(const std::string& what) {
    // Reads errno, so call it before anything else that could change it.
    return what + ": " + strerror(errno);
}

// ---- the memory figures

void raise_peak(BoardControl* board, size_t total) {
    size_t peak = board->peak_bytes.load();
    // A failed exchange reloads `peak` with the value another thread stored. The loop ends when
    // that value is at least `total` or when this thread's own store succeeds, so the peak does
    // not fall.
    while(total > peak && !board->peak_bytes.compare_exchange_weak(peak, total)) {
    }
}

void hold(BoardControl* board, size_t bytes) {
    // fetch_add returns the value before the addition, so the bytes are added again to get the new
    // total.
    size_t total = board->client_bytes.fetch_add(bytes) + bytes;
    raise_peak(board, total + board->queue_bytes);
}

// Each byte counted by hold must come back here once: when it is sent, when it is consumed as
// input, or when the client's buffers are forgotten.
void unhold(BoardControl* board, size_t bytes) {
    board->client_bytes.fetch_sub(bytes);
}

// Queues an event for the I/O thread; with the lock held.
void queue_event_locked(BoardControl* board, unsigned kind, std::string text) {
    // An event that would pass the limit is not stored; its kind is remembered, and deliver_events
    // later lets the subscribers to that kind go, so they do not miss events unnoticed.
    if(board->queued_bytes + text.size() > kQueueMemory) {
        board->lost_kinds |= kind;
        return;
    }
    board->queued_bytes += text.size();
    // An atomic copy of the guarded counter, for readers that do not hold the board's mutex.
    board->queue_bytes = board->queued_bytes;
    board->events.emplace_back(kind, std::move(text));
    raise_peak(board, board->queued_bytes + board->client_bytes);
}

// ---- the I/O thread

size_t pending(const Client& client) {
    return client.out.size() - client.out_sent;
}

size_t share(const BoardControl* board) {
    // No clients counts as one, which avoids a division by zero. Up to 16 clients may hold 4 MiB
    // each; 32 clients get 64 / 32 = 2 MiB each.
    size_t clients = board->clients.empty() ? 1 : board->clients.size();
    return std::min(kClientMemory, kEndpointMemory / clients);
}

// Whether the client's requests wait until it has read what waits for it.
bool held_back(const BoardControl* board, const Client& client) {
    // The 256 KiB backlog decides up to 128 clients, where half a share is also 256 KiB. With 256
    // clients a share is 256 KiB, so requests wait from 128 KiB on. When the clients together
    // reach the endpoint's limit, the requests of all of them wait.
    return pending(client) >= std::min(kReplyBacklog, share(board) / 2) || board->client_bytes >= kEndpointMemory;
}

std::string client_name(const Client& client) {
    std::string name = "client " + std::to_string(client.number);
    if(client.pid > 0) name += " (process " + std::to_string(client.pid) + ")";
    return name;
}

void forget_buffers(BoardControl* board, Client& client) {
    // Must come before the buffers are emptied, as it measures them. A second call finds both
    // empty and subtracts 0, so closing paths may overlap.
    unhold(board, pending(client) + client.in.size());
    // Swapping with a temporary string gives the memory back; clear() would usually keep the
    // capacity.
    std::string().swap(client.out);
    std::string().swap(client.in);
    client.out_sent = 0;
}

void drop(BoardControl* board, Client& client, const std::string& reason) {
    if(client.closing) return;
    log_line(board, "board control: " + client_name(client) + " disconnected: " + reason);
    // Marks the client instead of erasing it, because callers are walking the client list. The I/O
    // loop closes the socket and erases the entry at the end of its pass.
    client.closing = true;
    forget_buffers(board, client);
}

void queue_out(BoardControl* board, Client& client, const std::string& text) {
    client.out += text;
    client.out += '\n';
    hold(board, text.size() + 1);
}

void consume_in(BoardControl* board, Client& client, size_t bytes) {
    client.in.erase(0, bytes);
    unhold(board, bytes);
}

void accept_clients(BoardControl* board) {
    // Takes all the connections that wait, until the listener has none to give.
    for(;;) {
        int fd = socket_listener_accept(board->listener);
        if(fd < 0) return;
        Client client;
        client.fd = fd;
        client.number = ++board->clients_accepted;
        ucred peer{};
        socklen_t length = sizeof(peer);
        // The kernel supplies the peer's process number, not the client. A failed lookup does not
        // refuse the connection.
        if(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) client.pid = peer.pid;
        board->clients.push_back(std::move(client));
    }
}

void refuse_overlong(BoardControl* board, Client& client) {
    json reply = {{"ok", false}, {"error", "request longer than " + std::to_string(kMaxLine) + " bytes"}};
    // The refusal takes its place in the same output queue as other replies, so replies keep the
    // order of the requests.
    queue_out(board, client, dump(reply));
}

// Answers the complete lines that wait, as long as the client is not held back.
void take_lines(BoardControl* board, Client& client) {
    // Input before this offset is dealt with. It is erased once after the loop, not line by line,
    // which would move the remaining input each time.
    size_t start = 0;
    while(!client.closing && !held_back(board, client)) {
        size_t end = client.in.find('\n', start);
        if(end == std::string::npos) break;
        std::string line = client.in.substr(start, end - start);
        start = end + 1;
        // This newline ends a line that was refused earlier, so the text before it is a leftover,
        // not a request.
        if(client.discarding) {
            client.discarding = false;
            continue;
        }
        // Accepts lines that end in CR LF.
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.size() > kMaxLine) {
            refuse_overlong(board, client);
            continue;
        }
        // A blank line gets no reply, so a client must not count one for it.
        if(line.find_first_not_of(" \t") == std::string::npos) continue;
        queue_out(board, client, dump(handle_request(board, client, line)));
    }
    // Closing has emptied the buffers and returned their bytes to the counter, so consuming them
    // here would subtract them twice.
    if(client.closing) return;
    consume_in(board, client, start);
    // A line that does not end within the limit is refused once and skipped up to its end.
    if(client.in.size() > kMaxLine && client.in.find('\n') == std::string::npos) {
        // With reads of 16384 bytes, the fifth one brings an unfinished line to 81920 and over the
        // limit: the client gets one error, the text is thrown away, and later pieces vanish
        // silently until a newline arrives.
        if(!client.discarding) refuse_overlong(board, client);
        client.discarding = true;
        consume_in(board, client, client.in.size());
    }
}

void read_client(BoardControl* board, Client& client) {
    char buffer[16384];
    // Checked again after each read, because the replies just made may hold the client back. Its
    // further input then stays in the socket, and a fast sender is slowed down.
    while(!client.closing && !client.eof && !held_back(board, client)) {
        ssize_t n = recv(client.fd, buffer, sizeof(buffer), 0);
        if(n > 0) {
            client.in.append(buffer, size_t(n));
            hold(board, size_t(n));
            take_lines(board, client);
            continue;
        }
        if(n < 0 && errno == EINTR) continue;
        if(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if(n < 0) {
            client.closing = true;
            forget_buffers(board, client);
            return;
        }
        // The client has closed its side: what it sent last is its last request, and the
        // connection ends once every reply has gone out.
        client.eof = true;
        // Ends an unfinished last line so that take_lines answers it as a request. The tail of a
        // refused line is excluded.
        if(!client.in.empty() && client.in.back() != '\n' && !client.discarding) {
            client.in += '\n';
            hold(board, 1);
        }
        take_lines(board, client);
    }
}

void write_client(BoardControl* board, Client& client) {
    while(pending(client) > 0 && !client.closing) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // whole process.
        ssize_t n = send(client.fd, client.out.data() + client.out_sent, pending(client), MSG_NOSIGNAL);
        if(n > 0) {
            client.out_sent += size_t(n);
            unhold(board, size_t(n));
            continue;
        }
        if(n < 0 && errno == EINTR) continue;
        // Leaves the loop instead of returning, so that the clean-up below still runs after a
        // partial send.
        if(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        client.closing = true;  // the client has gone
        forget_buffers(board, client);
        return;
    }
    // What has been sent leaves the buffer in large steps, not a copy for every send.
    if(client.out_sent == client.out.size()) {
        client.out.clear();
        client.out_sent = 0;
    } else if(client.out_sent > 65536 && client.out_sent > client.out.size() / 2) {
        // More than half has been sent, so the erase moves fewer bytes than it removes.
        client.out.erase(0, client.out_sent);
        client.out_sent = 0;
    }
    // A client that has closed its sending side stays until its replies are out and no complete
    // line is left; requests that were held back may still wait in the input.
    if(client.eof && pending(client) == 0 && client.in.find('\n') == std::string::npos) client.closing = true;
}

// Hands an event to a subscriber, or lets the subscriber go when it would hold more than its share.
void offer_event(BoardControl* board, Client& client, const std::string& text) {
    if(client.closing) return;
    size_t limit = share(board);
    // Gives the socket a chance to take older output before the client is judged too slow. That
    // write may find the client gone, hence the second test for closing.
    if(pending(client) + text.size() + 1 > limit) write_client(board, client);
    if(client.closing) return;
    if(pending(client) + text.size() + 1 > limit) {
        drop(board, client,
             "more than " + std::to_string(limit) + " bytes of events waited for it unread (its share of the " +
                 std::to_string(kEndpointMemory >> 20) + " MiB the endpoint keeps for its " +
                 std::to_string(board->clients.size()) + " clients)");
        return;
    }
    queue_out(board, client, text);
}

uint64_t wall_ms() {
    // Monotonic host time, which does not jump when the date is set and runs on while the board is
    // off.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void check_light(BoardControl* board, bool forced) {
    bool dirty;
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        dirty = board->light_dirty;
        // Cleared before the light is read, so that a change during the read sets it again and is
        // seen in the next pass.
        board->light_dirty = false;
    }
    if(!dirty && !forced) return;
    BoardLight light = board_light_read(powered);
    // Equal readings produce no event. Until the first reading is stored, light_known lets it
    // through.
    if(board->light_known && board_light_equal(light, board->light)) return;
    board->light = light;
    board->light_known = true;
    push_event(board, EventKindLight, json{{"event", "light"}, {"light", light_json(light)}});
}

void check_link(BoardControl* board) {
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        board->link_dirty = false;
    }
    // Worked out on each pass, not just after a flagged change, since a link falls silent by the
    // passing of time, with no byte to announce it.
    json link = link_json(board);
    std::string summary = link["state"].get<std::string>() + (link["host"].get<bool>() ? "+host" : "");
    // The summary is the state plus the host's presence, such as "up+host". Growing byte and frame
    // counters alone therefore send no event.
    if(summary == board->link_summary) return;
    board->link_summary = summary;
    push_event(board, EventKindLink, json{{"event", "link"}, {"link", link}});
}

// Passes on the events that wait, a batch at a time, so that subscribers read between batches;
// true when more wait.
bool deliver_events(BoardControl* board) {
    std::deque<std::pair<unsigned, std::string>> events;
    unsigned lost;
    bool more;
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        size_t taken = 0;
        // The size is tested before an event is taken, so a batch may pass 64 KiB by its last
        // event, and an event larger than the batch still gets through.
        while(!board->events.empty() && taken < kDeliveryBatch) {
            taken += board->events.front().second.size();
            events.push_back(std::move(board->events.front()));
            board->events.pop_front();
        }
        board->queued_bytes -= taken;
        board->queue_bytes = board->queued_bytes;
        lost = board->lost_kinds;
        board->lost_kinds = 0;
        more = !board->events.empty();
    }
    for(const auto& event : events)
        for(Client& client : board->clients)
            if(client.subscriptions & event.first) offer_event(board, client, event.second);
    // The queue lock is released by now, so slow clients and logging do not block the observers.
    // The clients dropped here were offered this batch first, but a gap follows it.
    for(Client& client : board->clients)
        if(client.subscriptions & lost)
            drop(board, client,
                 "events it subscribed to were lost (more than " + std::to_string(kQueueMemory >> 20) +
                     " MiB of them waited to be passed on)");
    return more;
}

void drain_wake(BoardControl* board) {
    uint64_t value;
    // Reading the eventfd returns the whole count and resets it to 0, so many wake-ups merge into
    // one pass.
    ssize_t n = read(board->wake_fd, &value, sizeof(value));
    (void)n;
}

void run(BoardControl* board) {
    uint64_t last_housekeeping = 0;
    bool more_events = false;
    while(!board->stopping) {
        // The order is fixed: entry 0 is the wake descriptor, entry 1 the listener, and entry i
        // belongs to client i - 2.
        std::vector<pollfd> fds;
        fds.push_back({board->wake_fd, POLLIN, 0});
        // A listener that refuses connections for want of descriptors has no socket (-1: poll
        // skips it) until it tries again.
        fds.push_back({socket_listener_fd(board->listener), POLLIN, 0});
        for(const Client& client : board->clients) {
            // A client that is held back is not polled for input; its unread data would make poll
            // return at once, again and again.
            bool reading = !client.eof && !held_back(board, client);
            fds.push_back({client.fd, short((reading ? POLLIN : 0) | (pending(client) ? POLLOUT : 0)), 0});
        }
        int retry = socket_listener_retry_ms(board->listener);
        // Waiting events mean no sleep at all. A listener retry due in 30 ms shortens the sleep to
        // 30; one due in 500 leaves it at 100.
        int timeout = more_events ? 0 : retry >= 0 && retry < kHousekeepingMs ? retry : kHousekeepingMs;
        int n = poll(fds.data(), fds.size(), timeout);
        if(n < 0 && errno != EINTR) break;
        if(fds[0].revents & POLLIN) drain_wake(board);
        // New clients are appended at the end, so the indexes used below still match; they are
        // polled from the next pass on.
        if((fds[1].revents & POLLIN) || socket_listener_retry_ms(board->listener) == 0) accept_clients(board);
        for(size_t i = 2; i < fds.size(); i++) {
            Client& client = board->clients[i - 2];
            // Input comes before the hang-up test, so that the last requests of a client that has
            // left are still read.
            if(fds[i].revents & POLLIN) {
                read_client(board, client);
            } else if(fds[i].revents & (POLLHUP | POLLERR)) {
                // Gone both ways: nothing can reach it any more.
                client.closing = true;
                forget_buffers(board, client);
            }
        }
        uint64_t now = wall_ms();
        bool periodic = now - last_housekeeping >= uint64_t(kHousekeepingMs);
        if(periodic) last_housekeeping = now;
        check_light(board, periodic);
        check_link(board);
        more_events = deliver_events(board);
        for(Client& client : board->clients) {
            write_client(board, client);
            // Requests held back while the client's replies waited are answered once it has read.
            if(!client.in.empty()) take_lines(board, client);
        }
        // Goes backwards because erasing moves later clients down, and those have been visited
        // already.
        for(size_t i = board->clients.size(); i-- > 0;) {
            if(!board->clients[i].closing) continue;
            forget_buffers(board, board->clients[i]);
            close(board->clients[i].fd);
            board->clients.erase(board->clients.begin() + long(i));
        }
    }
    for(Client& client : board->clients) {
        forget_buffers(board, client);
        close(client.fd);
    }
    board->clients.clear();
}

void release(BoardControl* board) {
    // The listener goes first, since its log and wake callbacks use this board and its wake
    // descriptor. The I/O thread, if it was started, must have been joined.
    socket_listener_close(board->listener);
    if(board->wake_fd >= 0) close(board->wake_fd);
    delete board;
}

}  // namespace

// ---- shared with the other files

void wake(BoardControl* board) {
    uint64_t one = 1;
    // The descriptor does not block. A write can fail when the counter is full, but then it is
    // readable already and the thread wakes anyway.
    ssize_t n = write(board->wake_fd, &one, sizeof(one));
    (void)n;
}

void push_event(BoardControl* board, unsigned kind, const json& event) {
    // Turned into text before locking, to keep the lock short. Callers must not hold the board's
    // mutex, which is taken next.
    std::string text = dump(event);
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        queue_event_locked(board, kind, std::move(text));
    }
    wake(board);
}

void log_line(BoardControl* board, const std::string& text) {
    // Held while the log callback runs, so that callback must neither log through this board nor
    // replace the callback: either would wait for itself.
    std::lock_guard<std::mutex> guard(board->log_mutex);
    if(board->log)
        board->log(text, board->log_context);
    else
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

double cycles_to_ms(uint64_t cycles) {
    // Microsecond resolution is what a person or a test can use.
    return double(cycles / (HK_CPU_HZ / 1000000u)) / 1000.0;
}

json light_json(const BoardLight& light) {
    json channels = json::object();
    for(int i = 0; i < BoardLightColourCount; i++) {
        const BoardLightChannel& c = light.channels[i];
        channels[board_light_colour_name(BoardLightColour(i))] = {
            {"duty", c.duty},       {"period", c.period}, {"running", c.running},
            {"output", c.output},   {"fraction", c.fraction}, {"value", c.value}};
    }
    return json{{"color", light.color},
                {"on", light.on},
                {"level", light.level},
                {"r", light.channels[BoardLightColourRed].value},
                {"g", light.channels[BoardLightColourGreen].value},
                {"b", light.channels[BoardLightColourBlue].value},
                {"channels", channels}};
}

json link_json(BoardControl* board) {
    // A host asserts its RTS by pulling the pad low from outside, whatever the pin's own state.
    ChipGpioPinState cts = chip_gpio_pin_state(ChipGpioDomainHp, kHostPresencePad);
    // Both conditions count: a pad that nothing drives from outside does not show a host, whatever
    // its level.
    bool host = cts.driven_outside && !cts.outside_level;
    bool on = powered;
    uint64_t now = on ? hk_cycles() : 0;
    std::lock_guard<std::mutex> guard(board->mutex);
    const BoardTap& tap = board->tap;
    // A board without power reports "off", yet the counters still show the last run, because they
    // are reset at the next power-on.
    const char* state = "off";
    if(on) {
        switch(tap.state()) {
        case BoardTapState::Idle: state = "waiting"; break;
        case BoardTapState::Handshake: state = "handshake"; break;
        case BoardTapState::Frames: state = now - tap.last_frame_cycles() > kSilenceCycles ? "silent" : "up"; break;
        }
    }
    json link = {{"state", state},
                 {"host", host},
                 {"bytes", tap.bytes()},
                 {"frames", tap.frames()},
                 {"handshake_bytes", tap.skipped()},
                 {"resyncs", tap.resyncs()},
                 {"input_events", board->input_events}};
    // Null until the first frame, so that no frame yet cannot be taken for a frame at time 0.
    link["last_frame_ms"] = tap.frames() ? json(cycles_to_ms(tap.last_frame_cycles())) : json(nullptr);
    return link;
}

json pins_json() {
    json pins = json::array();
    for(int i = 0; i < BOARD_PIN_COUNT; i++) {
        const BoardPinInfo& info = board_pin_info(i);
        ChipGpioPinState s = chip_gpio_pin_state(info.domain, info.pin);
        pins.push_back({{"pin", info.name},
                        {"domain", board_domain_name(info.domain)},
                        {"number", info.pin},
                        {"level", s.level ? 1 : 0},
                        {"reads", s.receiver && s.level ? 1 : 0},
                        {"drives", s.drives},
                        {"function", s.function},
                        {"driven_outside", s.driven_outside}});
    }
    return pins;
}

json contacts_json() {
    json contacts = json::object();
    for(int c = 0; c < BoardContactCount; c++)
        contacts[board_contact_info(BoardContact(c)).name] = contact_closed(BoardContact(c));
    return contacts;
}

}  // namespace board

using namespace board;

bool board_control_check(const std::string& spec, std::string* error) {
    std::string text = spec.empty() ? BOARD_CONTROL_DEFAULT : spec;
    // The prefix has five characters, so a size of exactly 5 is "unix:" with an empty path.
    if(text.compare(0, 5, "unix:") != 0 || text.size() == 5) {
        *error = "the board-control endpoint is unix:PATH, not " + text;
        return false;
    }
    std::string path = absolute_path(text.substr(5));
    // The absolute path is measured, and a path as long as the field is refused because it would
    // leave no room for the terminating zero.
    if(path.size() >= sizeof(sockaddr_un::sun_path)) {
        *error = "unix socket path too long: " + path;
        return false;
    }
    return true;
}

BoardControl* board_control_open(const std::string& spec, std::string* error, bool* in_use) {
    if(in_use) *in_use = false;
    std::string text = spec.empty() ? BOARD_CONTROL_DEFAULT : spec;
    if(!board_control_check(text, error)) return nullptr;
    // Held through the whole opening, so a second caller waits and then sees the final value of
    // endpoint_open.
    std::lock_guard<std::mutex> guard(open_mutex);
    if(endpoint_open) {
        *error = "a board-control endpoint is open already";
        return nullptr;
    }
    BoardControl* board = new BoardControl();
    board->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if(board->wake_fd < 0) {
        *error = errno_text("eventfd");
        release(board);
        return nullptr;
    }
    SocketListenerOptions listen_options;
    listen_options.name = "board control";
    listen_options.log = [](const std::string& line, void* context) { log_line(static_cast<BoardControl*>(context), line); };
    listen_options.log_context = board;
    listen_options.wake = [](void* context) { wake(static_cast<BoardControl*>(context)); };
    listen_options.wake_context = board;
    board->listener = socket_listener_open_unix(text.substr(5), listen_options, error, in_use);
    if(!board->listener) {
        release(board);
        return nullptr;
    }
    board->description = socket_listener_describe(board->listener);
    // Set after the last step that can fail; the error returns above leave it false, and another
    // attempt is possible.
    endpoint_open = true;
    // Runs before the contacts have a board to report to and before the observers are installed,
    // so setting the starting position sends no events.
    contacts_init(BoardContactZorbel);
    contacts_report_to(board);
    {
        std::lock_guard<std::mutex> observe_guard(observe_mutex);
        // Set before the observers are installed, so that their first call finds the board.
        observed = board;
    }
    chip_gpio_set_observer(on_pin_changed, nullptr);
    chip_pwm_set_observer(on_pwm_changed, nullptr);
    chip_uart_set_tx_observer(ChipUartUsart0, on_link_byte, nullptr);
    // Started last, when the board is complete. Events queued before this point wait for its first
    // pass.
    board->io = std::thread([board] {
        hk_host_thread_release_core();  // socket I/O is not the CPU's: it may run on any core
        run(board);
    });
    return board;
}

void board_control_close(BoardControl* board) {
    if(!board) return;
    chip_gpio_set_observer(nullptr, nullptr);
    chip_pwm_set_observer(nullptr, nullptr);
    chip_uart_set_tx_observer(ChipUartUsart0, nullptr, nullptr);
    {
        // Taking the lock waits for an observer still at work; later ones find null and return, so
        // none uses the board after its deletion.
        std::lock_guard<std::mutex> observe_guard(observe_mutex);
        observed = nullptr;
    }
    // Comes before settling, so that the final contact movements are not reported to a closing
    // endpoint.
    contacts_report_to(nullptr);
    contacts_settle();
    // Must be set before the wake-up, or the thread could go back to sleep without seeing it. The
    // join then ensures that nobody uses the board when it is released.
    board->stopping = true;
    wake(board);
    board->io.join();
    release(board);
    // The flag is cleared after the socket has been released, so a new endpoint cannot start while
    // the old one still holds it.
    std::lock_guard<std::mutex> guard(open_mutex);
    endpoint_open = false;
}

std::string board_control_describe(BoardControl* board) {
    return board ? board->description : std::string();
}

void board_control_set_powered(BoardControl* board, bool on) {
    if(!board) return;
    if(on) {
        std::lock_guard<std::mutex> guard(board->mutex);
        // Reset before the power flag changes, so that the counters start at 0 for the new run.
        board->tap.reset();
        board->input_events = 0;
    } else {
        // Finishes contact movements that are under way while the flag still says powered, so
        // their events carry a time.
        contacts_settle();
    }
    bool was = powered.exchange(on);
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        // Both are marked even when the power state stays the same, so the I/O thread checks them
        // again.
        board->light_dirty = true;
        board->link_dirty = true;
    }
    // Compares with the value before the exchange: switching on a board that is on sends no power
    // event, just a wake-up.
    if(was != on) push_event(board, EventKindPower, json{{"event", "power"}, {"powered", on}});
    else wake(board);
}

bool board_control_is_powered(BoardControl*) {
    return powered;
}

BoardControlMemory board_control_memory(BoardControl* board) {
    // The first figure adds two counters read one after the other, so it may be slightly off while
    // other threads work.
    return BoardControlMemory{board->client_bytes + board->queue_bytes, board->peak_bytes};
}

void board_control_set_log(BoardControl* board, void (*log)(const std::string& line, void* context), void* context) {
    std::lock_guard<std::mutex> guard(board->log_mutex);
    // A null callback sends later lines to standard error.
    board->log = log;
    board->log_context = context;
}

void board_control_publish(unsigned kind, const nlohmann::json& event) {
    // Held until the event is queued, so that closing cannot delete the board in between. Without
    // an open endpoint the event is discarded.
    std::lock_guard<std::mutex> guard(observe_mutex);
    if(observed) push_event(observed, kind, event);
}
