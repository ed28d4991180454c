// The in-process UART peer.
#include "sim/chip/chip_uart_test_peer.h"

#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "sim/chip/chip.h"

namespace {

// Moves bytes between host code and one UART port through two rings: writes fill `to_chip`, which
// the chip drains through the pull callbacks, and the chip's transmit callbacks fill `from_chip`,
// which the read calls drain. One mutex guards the rings, the thresholds and the flags that both
// sides share. A blocking call records how much it needs, looks again, then sleeps on a semaphore;
// the chip callback that meets the need clears the threshold and defers the wake-up. A full
// `from_chip` marks the chip as held, and the next read that frees space kicks it.
constexpr size_t kDefaultCapacity = 4096;

// The remaining ticks of a wait that ends at `deadline` (HK_WAIT_FOREVER: none).
hk_tick_t remaining_ticks(uint64_t deadline) {
    // UINT64_MAX is the value deadline_after gives for an endless wait, so it maps back to
    // HK_WAIT_FOREVER instead of being subtracted from.
    if(deadline == UINT64_MAX) return HK_WAIT_FOREVER;
    uint64_t now = hk_tick_count();
    // A deadline of 150 leaves 20 ticks at tick 130 and 0 at tick 160; the comparison keeps the
    // unsigned subtraction from wrapping once the deadline has passed.
    return deadline > now ? hk_tick_t(deadline - now) : 0;
}

// Turns a relative timeout into an absolute tick, so that a call which sleeps several times still
// keeps to one total timeout.
uint64_t deadline_after(hk_tick_t timeout) {
    if(timeout == HK_WAIT_FOREVER) return UINT64_MAX;
    return uint64_t(hk_tick_count()) + timeout;
}

// The bytes on their way in one direction: a ring that grows to the most it held and keeps its
// storage, so that a stream passing through allocates nothing.
class ByteRing {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The ring must not be empty here: nothing checks it, and a ring that has never grown has no
    // storage to index.
    uint8_t front() const { return bytes_[head_]; }
    void pop_front() { drop(1); }
    void push_back(uint8_t byte) { append(&byte, 1); }

    void append(const uint8_t* in, size_t n) {
        if(n == 0) return;
        // Growing first also guarantees non-empty storage, which the modulo below needs.
        if(count_ + n > bytes_.size()) grow(count_ + n);
        size_t tail = (head_ + count_) % bytes_.size();
        // The copy splits where the storage ends. With 8 bytes of storage, head 6 and count 1,
        // appending 3 gives tail 7: one byte goes to index 7 and two to the start.
        size_t first = std::min(n, bytes_.size() - tail);
        memcpy(bytes_.data() + tail, in, first);
        memcpy(bytes_.data(), in + first, n - first);
        count_ += n;
    }

    // Copies the first n bytes (n <= size()) out, and drops them.
    void take(uint8_t* out, size_t n) {
        // Returning early keeps a ring without storage out of the copy and of drop.
        if(n == 0) return;
        size_t first = std::min(n, bytes_.size() - head_);
        memcpy(out, bytes_.data() + head_, first);
        memcpy(out + first, bytes_.data(), n - first);
        drop(n);
    }

private:
    void drop(size_t n) {
        count_ -= n;
        // An emptied ring restarts at index 0, so later bytes lie in one piece for longer; it also
        // avoids a modulo by zero when there is no storage.
        head_ = count_ == 0 ? 0 : (head_ + n) % bytes_.size();
    }

    void grow(size_t need) {
        // At least doubling keeps repeated one-byte appends from reallocating each time.
        std::vector<uint8_t> bigger(std::max(need, 2 * bytes_.size()));
        size_t n = count_;
        // take() unwraps the old content to the start of the new storage but also resets the
        // count, which is why it was saved and is put back after the swap.
        if(n) take(bigger.data(), n);
        bytes_.swap(bigger);
        head_ = 0;
        count_ = n;
    }

    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace

// The port calls the overrides, while host tasks use the remaining methods through the functions
// below. The mutex is not recursive, so code that holds it must not call a method that locks it,
// nor kick the port, whose callbacks lock it too.
struct ChipUartTestPeer final : public ChipUartPeer {
    ChipUartId port = ChipUartUsart0;
    size_t tx_capacity = kDefaultCapacity;
    size_t rx_capacity = kDefaultCapacity;
    std::mutex mutex;
    ByteRing to_chip;
    ByteRing from_chip;
    bool chip_held = false;  // the chip's transmitter waits for room
    // A blocked reader is woken once this many bytes are there, a blocked writer once this much
    // room is (0: nobody waits), so that a block does not wake them for every character.
    size_t reader_wants = 0;
    size_t writer_wants = 0;
    uint64_t last_rx_cycles = 0;
    bool tx_paused = true;    // the chip's transmitter has no character on its way
    bool read_interrupted = false;   // the current or next burst read ends at once
    bool write_interrupted = false;  // the current or next write ends at once
    void (*notify)(void*) = nullptr;
    void* notify_context = nullptr;
    // The semaphores live in these records inside the peer, so they must be deleted before the
    // peer is freed.
    hk_queue_record arrived_record{};
    hk_queue_record room_record{};
    hk_queue_t arrived = nullptr;
    hk_queue_t room = nullptr;

    bool tx_ready() override {
        std::lock_guard<std::mutex> guard(mutex);
        bool ready = from_chip.size() < rx_capacity;
        // Remembering the refusal makes the next successful take() kick the port, so the stalled
        // transmitter starts again.
        if(!ready) chip_held = true;
        return ready;
    }

    void on_tx(uint8_t byte, uint64_t cycles) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            from_chip.push_back(byte);
            last_rx_cycles = cycles;
            tx_paused = false;
            // Deferred before the threshold test below, so the notification goes out for each
            // character even when no reader is due to wake.
            if(notify) chip_defer(run_notify, this);
            if(reader_wants == 0 || from_chip.size() < reader_wants) return;
            // Clearing the threshold gives one wake-up per wait; further characters do not signal
            // again until a reader sets it anew.
            reader_wants = 0;
        }
        chip_defer(wake_reader, this);
    }

    // A reader gathering a burst takes what came.
    void on_tx_idle(uint64_t) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            tx_paused = true;
            // With nothing to hand over, the threshold stays set and the reader sleeps on. A
            // read_exact woken here with too few bytes takes them and waits again.
            if(reader_wants == 0 || from_chip.empty()) return;
            reader_wants = 0;
        }
        chip_defer(wake_reader, this);
    }

    bool rx_pull(uint8_t* byte) override {
        std::lock_guard<std::mutex> guard(mutex);
        if(to_chip.empty()) return false;
        *byte = to_chip.front();
        to_chip.pop_front();
        // With a capacity of 4,096 and a writer that wants 2,048, the wake-up comes when the
        // pending bytes fall to 2,048. The subtraction cannot wrap, because the write call never
        // queues beyond the capacity.
        if(writer_wants && tx_capacity - to_chip.size() >= writer_wants) {
            writer_wants = 0;
            chip_defer(wake_writer, this);
        }
        return true;
    }

    // The same as rx_pull and tx_ready with on_tx one character at a time, under one lock.
    size_t rx_pull_block(uint8_t* bytes, size_t max) override {
        std::lock_guard<std::mutex> guard(mutex);
        size_t n = max < to_chip.size() ? max : to_chip.size();
        to_chip.take(bytes, n);
        if(n && writer_wants && tx_capacity - to_chip.size() >= writer_wants) {
            writer_wants = 0;
            chip_defer(wake_writer, this);
        }
        return n;
    }

    size_t tx_push_block(const uint8_t* bytes, size_t count, uint64_t cycles) override {
        std::lock_guard<std::mutex> guard(mutex);
        size_t room = from_chip.size() < rx_capacity ? rx_capacity - from_chip.size() : 0;
        size_t n = count < room ? count : room;
        // Set before the early return, so a block that is cut short or refused outright is resumed
        // by the next read.
        if(n < count) chip_held = true;
        if(n == 0) return 0;
        from_chip.append(bytes, n);
        last_rx_cycles = cycles;
        tx_paused = false;
        if(notify) chip_defer(run_notify, this);
        if(reader_wants != 0 && from_chip.size() >= reader_wants) {
            reader_wants = 0;
            chip_defer(wake_reader, this);
        }
        return n;
    }

    static void wake_reader(void* context) {
        hk_semaphore_give(static_cast<ChipUartTestPeer*>(context)->arrived);
    }

    // The callback and its context are copied under the mutex but called without it, so the
    // callback can itself read from the peer. The null check covers a callback removed after this
    // was deferred.
    static void run_notify(void* context) {
        ChipUartTestPeer* peer = static_cast<ChipUartTestPeer*>(context);
        void (*fn)(void*);
        void* fn_context;
        {
            std::lock_guard<std::mutex> guard(peer->mutex);
            fn = peer->notify;
            fn_context = peer->notify_context;
        }
        if(fn) fn(fn_context);
    }

    // The next wait of the reader ends once `wanted` bytes are there.
    void reader_waits_for(size_t wanted) {
        std::lock_guard<std::mutex> guard(mutex);
        reader_wants = wanted;
    }

    void writer_waits_for(size_t room) {
        std::lock_guard<std::mutex> guard(mutex);
        writer_wants = room;
    }

    static void wake_writer(void* context) {
        hk_semaphore_give(static_cast<ChipUartTestPeer*>(context)->room);
    }

    // Whether a wait is to end at once (the flag is consumed).
    bool take_interrupt(bool& flag) {
        std::lock_guard<std::mutex> guard(mutex);
        bool was = flag;
        flag = false;
        return was;
    }

    // A burst is complete when the chip's transmitter paused with everything it sent here.
    bool burst_over() {
        std::lock_guard<std::mutex> guard(mutex);
        return tx_paused;
    }

    size_t available_now() {
        std::lock_guard<std::mutex> guard(mutex);
        return from_chip.size();
    }

    bool room_now(size_t room) {
        std::lock_guard<std::mutex> guard(mutex);
        return tx_capacity - to_chip.size() >= room;
    }

    size_t take(void* buffer, size_t size) {
        bool release_chip = false;
        size_t n = 0;
        {
            std::lock_guard<std::mutex> guard(mutex);
            n = size < from_chip.size() ? size : from_chip.size();
            from_chip.take(static_cast<uint8_t*>(buffer), n);
            if(n && chip_held) {
                chip_held = false;
                release_chip = true;
            }
        }
        // The kick waits until the mutex is released, since the port's transmit callbacks lock it
        // again.
        if(release_chip) chip_uart_peer_kick(port);
        return n;
    }
};

ChipUartTestPeer* chip_uart_test_peer_attach(ChipUartId port, const ChipUartTestPeerConfig* config) {
    ChipUartTestPeer* peer = new ChipUartTestPeer();
    peer->port = port;
    if(config) {
        // A capacity of zero keeps the default.
        if(config->tx_capacity) peer->tx_capacity = config->tx_capacity;
        if(config->rx_capacity) peer->rx_capacity = config->rx_capacity;
    }
    peer->arrived = hk_queue_create_static(&peer->arrived_record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
    peer->room = hk_queue_create_static(&peer->room_record, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
    // The semaphores exist before the port learns of the peer, because its callbacks may signal
    // them from then on.
    chip_uart_attach_peer(port, peer);
    if(config && config->present) chip_uart_peer_set_present(port, true);
    return peer;
}

void chip_uart_test_peer_detach(ChipUartTestPeer* peer) {
    if(!peer) return;
    // If another peer has since replaced this one, the port and its presence belong to that peer
    // and are left alone.
    if(chip_uart_get_peer(peer->port) == peer) {
        chip_uart_attach_peer(peer->port, nullptr);
        chip_uart_peer_set_present(peer->port, false);
    }
    hk_queue_delete(peer->arrived);
    hk_queue_delete(peer->room);
    delete peer;
}

void chip_uart_test_peer_set_present(ChipUartTestPeer* peer, bool present) {
    chip_uart_peer_set_present(peer->port, present);
}

// Queues what fits, kicks the port and sleeps until enough room is free for another pass. With a
// timeout of 0 it never touches the semaphore and returns once all is queued or the ring is full.
size_t chip_uart_test_peer_write(ChipUartTestPeer* peer, const void* data, size_t size, hk_tick_t timeout) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint64_t deadline = deadline_after(timeout);
    size_t queued = 0;
    for(;;) {
        {
            std::lock_guard<std::mutex> guard(peer->mutex);
            size_t room = peer->to_chip.size() < peer->tx_capacity ? peer->tx_capacity - peer->to_chip.size() : 0;
            size_t n = size - queued < room ? size - queued : room;
            peer->to_chip.append(in + queued, n);
            queued += n;
        }
        if(queued) chip_uart_peer_kick(peer->port);
        if(queued == size || peer->take_interrupt(peer->write_interrupted)) return queued;
        hk_tick_t left = remaining_ticks(deadline);
        // Waiting for up to half the capacity avoids a wake-up per byte. Writing 10,000 bytes with
        // a capacity of 4,096 queues 4,096 first, leaves 5,904 and then waits for 2,048 free. A
        // capacity of 1 halves to 0, hence the minimum of 1 below.
        size_t wanted = size - queued < peer->tx_capacity / 2 ? size - queued : peer->tx_capacity / 2;
        peer->writer_waits_for(wanted ? wanted : 1);
        if(peer->room_now(wanted ? wanted : 1)) continue;
        if(left == 0 || !hk_semaphore_take(peer->room, left)) {
            // One more look: room may have come with the time-out.
            std::lock_guard<std::mutex> guard(peer->mutex);
            if(peer->to_chip.size() >= peer->tx_capacity) return queued;
        }
    }
}

size_t chip_uart_test_peer_tx_pending(ChipUartTestPeer* peer) {
    std::lock_guard<std::mutex> guard(peer->mutex);
    return peer->to_chip.size();
}

size_t chip_uart_test_peer_available(ChipUartTestPeer* peer) {
    std::lock_guard<std::mutex> guard(peer->mutex);
    return peer->from_chip.size();
}

// An interrupt does not end this read: its signal may wake the loop, which finds nothing and waits
// for the time that is left.
size_t chip_uart_test_peer_read(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout) {
    if(size == 0) return 0;
    uint64_t deadline = deadline_after(timeout);
    for(;;) {
        size_t n = peer->take(buffer, size);
        if(n) return n;
        hk_tick_t left = remaining_ticks(deadline);
        if(left == 0) return 0;
        peer->reader_waits_for(1);
        if(peer->available_now() >= 1) continue;
        // Bytes may arrive just as the wait times out, so the ring is emptied once more before
        // giving up.
        if(!hk_semaphore_take(peer->arrived, left)) return peer->take(buffer, size);
    }
}

size_t chip_uart_test_peer_read_exact(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t deadline = deadline_after(timeout);
    size_t got = 0;
    while(got < size) {
        got += peer->take(out + got, size - got);
        if(got == size) break;
        hk_tick_t left = remaining_ticks(deadline);
        if(left == 0) break;
        // Woken once the rest is there (or as much of it as the peer can hold).
        size_t wanted = size - got < peer->rx_capacity ? size - got : peer->rx_capacity;
        peer->reader_waits_for(wanted);
        if(peer->available_now() >= wanted) continue;
        if(!hk_semaphore_take(peer->arrived, left)) {
            got += peer->take(out + got, size - got);
            break;
        }
    }
    return got;
}

size_t chip_uart_test_peer_read_burst(ChipUartTestPeer* peer, void* buffer, size_t size, hk_tick_t timeout) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t deadline = deadline_after(timeout);
    size_t got = 0;
    while(got < size) {
        got += peer->take(out + got, size - got);
        if(got == size || peer->take_interrupt(peer->read_interrupted)) break;
        // The pause flag is also true before the first character, so a burst counts as over only
        // once something was read. The last test catches bytes that came after the take above.
        if(got > 0 && peer->burst_over() && peer->available_now() == 0) break;
        hk_tick_t left = remaining_ticks(deadline);
        if(left == 0) break;
        // Woken once the rest is there (or as much as the peer holds), or when the line pauses.
        size_t wanted = size - got < peer->rx_capacity ? size - got : peer->rx_capacity;
        peer->reader_waits_for(wanted);
        // The transmitter may have paused before the threshold was set, and that pause signalled
        // nobody; without this test the reader would sleep on with bytes at hand. Requiring bytes
        // keeps an idle line from spinning the loop.
        if(peer->available_now() >= wanted || (peer->burst_over() && peer->available_now() > 0)) continue;
        if(!hk_semaphore_take(peer->arrived, left)) {
            got += peer->take(out + got, size - got);
            break;
        }
    }
    return got;
}

void chip_uart_test_peer_interrupt(ChipUartTestPeer* peer) {
    {
        // The flags are set before the semaphores are given, so a task that wakes finds its flag.
        // They stay set until a call that still lacks bytes or room consumes them.
        std::lock_guard<std::mutex> guard(peer->mutex);
        peer->read_interrupted = true;
        peer->write_interrupted = true;
    }
    hk_semaphore_give(peer->arrived);
    hk_semaphore_give(peer->room);
}

void chip_uart_test_peer_set_rx_notify(ChipUartTestPeer* peer, void (*notify)(void* context), void* context) {
    // Both fields change under one lock, so run_notify cannot pair a new callback with an old
    // context.
    std::lock_guard<std::mutex> guard(peer->mutex);
    peer->notify = notify;
    peer->notify_context = context;
}

uint64_t chip_uart_test_peer_last_rx_cycles(ChipUartTestPeer* peer) {
    std::lock_guard<std::mutex> guard(peer->mutex);
    return peer->last_rx_cycles;
}
