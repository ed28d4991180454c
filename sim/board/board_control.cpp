// The board-control endpoint: its socket, its I/O thread, the chip's observers and the reports.
#include "sim/board/board_control.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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

namespace board {

std::atomic<bool> powered{false};

namespace {

constexpr size_t kMaxLine = 65536;
constexpr size_t kMaxBacklog = size_t(4) << 20;  // a client that reads nothing is let go past this
constexpr int kHousekeepingMs = 100;
// The device sends a heartbeat every 5 s; a link without a frame for longer is silent.
constexpr uint64_t kSilenceCycles = 6000ull * HK_CYCLES_PER_TICK;
constexpr uint8_t kHostPresencePad = 56;  // USART0's CTS: low while a host asserts its RTS

// The observers reach the open endpoint through this pointer only, so that one still running
// on another thread when the endpoint closes finds it gone.
std::mutex observe_mutex;
BoardControl* observed = nullptr;
std::mutex open_mutex;
bool endpoint_open = false;

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- what the chip reports

void on_pin_changed(ChipGpioDomain domain, uint32_t pin, bool level, void*) {
    int index = board_pin_index(domain, pin);
    if(index < 0) return;
    bool light_pin = domain == ChipGpioDomainHp && (pin == 7 || pin == 11 || pin == 15);
    uint64_t now = powered ? hk_cycles() : 0;
    std::lock_guard<std::mutex> guard(observe_mutex);
    if(!observed) return;
    json event = {{"event", "pin"}, {"pin", board_pin_info(index).name}, {"domain", board_domain_name(domain)},
                  {"number", pin}, {"level", level ? 1 : 0}};
    if(powered) event["time_ms"] = cycles_to_ms(now);
    if(light_pin) {
        std::lock_guard<std::mutex> board_guard(observed->mutex);
        observed->light_dirty = true;
    }
    push_event(observed, EventKindPin, event);
}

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
    BoardTapState before = board->tap.state();
    board->tap.feed(byte, cycles, [&](const BoardTapFrame& frame) {
        if(frame.channel != hostlink::ChannelInput) return;
        board->input_events++;
        board->events.emplace_back(EventKindInput, dump(input_event_json(frame)));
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
    return what + ": " + strerror(errno);
}

bool make_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if(slash == std::string::npos || slash == 0) return true;
    std::string parent = path.substr(0, slash);
    if(mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return errno == ENOENT && make_folder_of(parent) && (mkdir(parent.c_str(), 0700) == 0 || errno == EEXIST);
}

std::string absolute(const std::string& path) {
    if(!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if(!getcwd(cwd, sizeof(cwd))) return path;
    return std::string(cwd) + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

// A socket file that nobody listens on is left over from an earlier run.
bool socket_in_use(const sockaddr_un& address) {
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if(probe >= 0) close(probe);
    return live;
}

bool listen_unix(BoardControl* board, const std::string& target, std::string* error) {
    board->path = absolute(target);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if(board->path.size() >= sizeof(address.sun_path)) {
        *error = "unix socket path too long: " + board->path;
        return false;
    }
    memcpy(address.sun_path, board->path.c_str(), board->path.size() + 1);
    if(!make_folder_of(board->path)) {
        *error = errno_text("cannot create the folder of " + board->path);
        return false;
    }
    struct stat st;
    if(lstat(board->path.c_str(), &st) == 0) {
        if(!S_ISSOCK(st.st_mode)) {
            *error = board->path + " exists and is not a socket";
            return false;
        }
        if(socket_in_use(address)) {
            *error = board->path + " is in use by another program";
            return false;
        }
        unlink(board->path.c_str());
    }
    board->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if(board->listen_fd < 0) {
        *error = errno_text("socket");
        return false;
    }
    if(bind(board->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = errno_text("bind " + board->path);
        return false;
    }
    chmod(board->path.c_str(), 0600);
    if(listen(board->listen_fd, 16) != 0) {
        *error = errno_text("listen");
        return false;
    }
    board->description = "unix:" + board->path;
    return true;
}

// ---- the I/O thread

void accept_clients(BoardControl* board) {
    for(;;) {
        int fd = accept4(board->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if(fd < 0) return;
        Client client;
        client.fd = fd;
        board->clients.push_back(std::move(client));
    }
}

void refuse_overlong(Client& client) {
    json reply = {{"ok", false}, {"error", "request longer than " + std::to_string(kMaxLine) + " bytes"}};
    client.out += dump(reply) + "\n";
}

void take_lines(BoardControl* board, Client& client) {
    size_t start = 0;
    for(;;) {
        size_t end = client.in.find('\n', start);
        if(end == std::string::npos) break;
        std::string line = client.in.substr(start, end - start);
        start = end + 1;
        if(client.discarding) {
            client.discarding = false;
            continue;
        }
        if(!line.empty() && line.back() == '\r') line.pop_back();
        if(line.size() > kMaxLine) {
            refuse_overlong(client);
            continue;
        }
        if(line.find_first_not_of(" \t") == std::string::npos) continue;
        client.out += dump(handle_request(board, client, line)) + "\n";
    }
    client.in.erase(0, start);
    if(client.in.size() > kMaxLine) {
        if(!client.discarding) refuse_overlong(client);
        client.discarding = true;
        client.in.clear();
    }
}

void read_client(BoardControl* board, Client& client) {
    char buffer[16384];
    for(;;) {
        ssize_t n = recv(client.fd, buffer, sizeof(buffer), 0);
        if(n > 0) {
            client.in.append(buffer, size_t(n));
            take_lines(board, client);
            continue;
        }
        if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) client.closing = true;
        return;
    }
}

void write_client(Client& client) {
    while(!client.out.empty() && !client.closing) {
        ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if(n > 0) {
            client.out.erase(0, size_t(n));
            continue;
        }
        if(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        client.closing = true;
    }
    if(client.out.size() > kMaxBacklog) client.closing = true;
}

uint64_t wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void check_light(BoardControl* board, bool forced) {
    bool dirty;
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        dirty = board->light_dirty;
        board->light_dirty = false;
    }
    if(!dirty && !forced) return;
    BoardLight light = board_light_read(powered);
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
    json link = link_json(board);
    std::string summary = link["state"].get<std::string>() + (link["host"].get<bool>() ? "+host" : "");
    if(summary == board->link_summary) return;
    board->link_summary = summary;
    push_event(board, EventKindLink, json{{"event", "link"}, {"link", link}});
}

void deliver_events(BoardControl* board) {
    std::deque<std::pair<unsigned, std::string>> events;
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        events.swap(board->events);
    }
    for(const auto& event : events)
        for(Client& client : board->clients)
            if(client.subscriptions & event.first) client.out += event.second + "\n";
}

void drain_wake(BoardControl* board) {
    uint64_t value;
    ssize_t n = read(board->wake_fd, &value, sizeof(value));
    (void)n;
}

void run(BoardControl* board) {
    uint64_t last_housekeeping = 0;
    while(!board->stopping) {
        std::vector<pollfd> fds;
        fds.push_back({board->wake_fd, POLLIN, 0});
        fds.push_back({board->listen_fd, POLLIN, 0});
        for(const Client& client : board->clients)
            fds.push_back({client.fd, short(POLLIN | (client.out.empty() ? 0 : POLLOUT)), 0});
        int n = poll(fds.data(), fds.size(), kHousekeepingMs);
        if(n < 0 && errno != EINTR) break;
        if(fds[0].revents & POLLIN) drain_wake(board);
        if(fds[1].revents & POLLIN) accept_clients(board);
        for(size_t i = 2; i < fds.size(); i++) {
            Client& client = board->clients[i - 2];
            if(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_client(board, client);
        }
        uint64_t now = wall_ms();
        bool periodic = now - last_housekeeping >= uint64_t(kHousekeepingMs);
        if(periodic) last_housekeeping = now;
        check_light(board, periodic);
        check_link(board);
        deliver_events(board);
        for(Client& client : board->clients) write_client(client);
        for(size_t i = board->clients.size(); i-- > 0;) {
            if(!board->clients[i].closing) continue;
            close(board->clients[i].fd);
            board->clients.erase(board->clients.begin() + long(i));
        }
    }
    for(Client& client : board->clients) close(client.fd);
    board->clients.clear();
}

void release(BoardControl* board) {
    if(board->listen_fd >= 0) close(board->listen_fd);
    if(board->wake_fd >= 0) close(board->wake_fd);
    delete board;
}

}  // namespace

// ---- shared with the other files

void wake(BoardControl* board) {
    uint64_t one = 1;
    ssize_t n = write(board->wake_fd, &one, sizeof(one));
    (void)n;
}

void push_event(BoardControl* board, unsigned kind, const json& event) {
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        board->events.emplace_back(kind, dump(event));
    }
    wake(board);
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
    bool host = cts.driven_outside && !cts.outside_level;
    bool on = powered;
    uint64_t now = on ? hk_cycles() : 0;
    std::lock_guard<std::mutex> guard(board->mutex);
    const BoardTap& tap = board->tap;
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

BoardControl* board_control_open(const std::string& spec, std::string* error) {
    std::string text = spec.empty() ? BOARD_CONTROL_DEFAULT : spec;
    if(text.compare(0, 5, "unix:") != 0 || text.size() == 5) {
        *error = "the board-control endpoint is unix:PATH, not " + text;
        return nullptr;
    }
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
    if(!listen_unix(board, text.substr(5), error)) {
        release(board);
        return nullptr;
    }
    endpoint_open = true;
    contacts_init(BoardContactZorbel);
    contacts_report_to(board);
    {
        std::lock_guard<std::mutex> observe_guard(observe_mutex);
        observed = board;
    }
    chip_gpio_set_observer(on_pin_changed, nullptr);
    chip_pwm_set_observer(on_pwm_changed, nullptr);
    chip_uart_set_tx_observer(ChipUartUsart0, on_link_byte, nullptr);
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
        std::lock_guard<std::mutex> observe_guard(observe_mutex);
        observed = nullptr;
    }
    contacts_report_to(nullptr);
    contacts_settle();
    board->stopping = true;
    wake(board);
    board->io.join();
    unlink(board->path.c_str());
    release(board);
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
        board->tap.reset();
        board->input_events = 0;
    } else {
        contacts_settle();
    }
    bool was = powered.exchange(on);
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        board->light_dirty = true;
        board->link_dirty = true;
    }
    if(was != on) push_event(board, EventKindPower, json{{"event", "power"}, {"powered", on}});
    else wake(board);
}

bool board_control_is_powered(BoardControl*) {
    return powered;
}

void board_control_publish(unsigned kind, const nlohmann::json& event) {
    std::lock_guard<std::mutex> guard(observe_mutex);
    if(observed) push_event(observed, kind, event);
}
