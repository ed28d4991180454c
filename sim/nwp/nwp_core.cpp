// The network processor's boot, the SDK's threads, its interrupt, the command engine that serves
// one command at a time, and the event thread that hands events and frames to the firmware.
#include <string.h>

#include <memory>

#include "sim/nwp/nwp_internal.h"
#include "sl_si91x_host_interface.h"

// One frame on its way to the firmware. event_task keeps it on its own stack while
// sl_si91x_host_process_data_frame runs, so a pointer got from sl_si91x_host_get_buffer_data is
// good only until that hook returns.
struct sl_wifi_buffer {
    std::vector<uint8_t> bytes;  // 16-byte descriptor, then the frame
};

namespace nwp {

std::mutex state_mutex;
State state;

namespace {

constexpr uint32_t kNetworkManagerStack = 2048;
constexpr uint32_t kCommandEngineStack = 2048;
constexpr uint32_t kEventStack = 3072;
// The time the network processor takes to boot its firmware.
constexpr uint32_t kBootMs = 30;

enum TaskIndex { TaskNetworkManager = 0, TaskCommandEngine = 1, TaskEvents = 2, TaskCount = 3 };

// A request to the command engine. It lives on the stack of run_command and the queue carries just
// its address, which holds because the caller waits for `done` before it returns.
struct Command {
    const std::function<sl_status_t()>* body;
    sl_status_t result;
};

// The kernel objects of one boot, in the host's memory. The kernel forgets them at its shutdown;
// the next power-on reset frees them.
struct Kernel {
    hk_task_record tasks[TaskCount]{};
    std::vector<uint32_t> stacks[TaskCount];
    hk_task_t handles[TaskCount]{};
    hk_queue_record command_lock{};
    hk_queue_record command_queue{};
    // Room for the queue's single item, which is a pointer to a Command and not the Command
    // itself.
    uint8_t command_storage[sizeof(Command*)]{};
    hk_queue_record command_done{};
    hk_queue_t lock = nullptr;
    hk_queue_t queue = nullptr;
    hk_queue_t done = nullptr;
    // Set before the Kernel is published and read by event_task under state_mutex; null means that
    // Callback events are taken off the queue and dropped.
    sl_wifi_event_handler_t event_handler = nullptr;
};

// Created by sl_wifi_init and freed by nwp_power_on_reset. The tasks and the interrupt handler
// work on it through raw pointers, so it has to outlive them.
std::unique_ptr<Kernel> kernel;
// Turns true at the end of sl_wifi_init. raise and run_command test it without a lock;
// State::started is its twin for code that already holds state_mutex.
std::atomic<bool> started{false};
std::atomic<uint32_t> pending_reasons{0};

// Takes all collected reasons in one exchange, so a reason raised while the handler runs stays for
// the next interrupt instead of being wiped. It does no work itself but wakes the task concerned
// by setting its notification bit.
void isr(void*) {
    uint32_t reasons = pending_reasons.exchange(0);
    Kernel* k = kernel.get();
    if(!k) return;
    if(reasons & IrqReasonEvents) hk_task_notify(k->handles[TaskEvents], 0, 1, HkNotifySetBits, nullptr);
    if(reasons & IrqReasonStation) hk_task_notify(k->handles[TaskNetworkManager], 0, 1, HkNotifySetBits, nullptr);
}

// Serves the requests of run_command one after the other, on this task's stack and at its
// priority. The pointer is read once: a power-on reset frees the Kernel only after this task is
// gone.
void command_engine_task(void*) {
    Kernel* k = kernel.get();
    for(;;) {
        Command* command = nullptr;
        if(!hk_queue_receive(k->queue, &command, HK_WAIT_FOREVER) || !command) continue;
        // The result must be stored before the semaphore is given, since the caller may return and
        // its Command vanish right after.
        command->result = (*command->body)();
        hk_semaphore_give(k->done);
    }
}

sl_wifi_buffer make_frame_buffer(const std::vector<uint8_t>& frame) {
    sl_wifi_buffer buffer;
    // Room for a frame raised to the Ethernet minimum: what follows the frame reads as zero.
    buffer.bytes.assign(16 + (frame.size() < 60 ? 60 : frame.size()), 0);
    // The descriptor starts with the true frame length, low byte first, not the padded one. A
    // 42-byte frame gives 42 and 0 in a buffer of 76 bytes; a 300-byte frame gives 0x2C and 0x01
    // in one of 316.
    buffer.bytes[0] = uint8_t(frame.size());
    buffer.bytes[1] = uint8_t(frame.size() >> 8);
    memcpy(buffer.bytes.data() + 16, frame.data(), frame.size());
    return buffer;
}

// Delivers the queued events to the firmware in the order they were queued, whatever their kind. A
// slow callback therefore holds up the frames behind it.
void event_task(void*) {
    for(;;) {
        uint32_t value = 0;
        // Several interrupts can merge into one notification, so a wake-up says nothing about how
        // many events wait; the inner loop drains the queue until it is empty.
        hk_task_notify_wait(0, 0, 0xFFFFFFFFu, &value, HK_WAIT_FOREVER);
        for(;;) {
            Event event;
            sl_wifi_event_handler_t handler = nullptr;
            {
                // The lock covers only the removal from the queue. The firmware's code runs after
                // its release, because sl_wifi_default_event_handler takes the same non-recursive
                // mutex.
                std::lock_guard<std::mutex> guard(state_mutex);
                if(state.events.empty()) break;
                event = std::move(state.events.front());
                state.events.pop_front();
                if(event.kind == Event::Frame) state.frames_queued--;
                handler = kernel ? kernel->event_handler : nullptr;
            }
            if(event.kind == Event::Frame) {
                sl_wifi_buffer buffer = make_frame_buffer(event.data);
                sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer);
            } else if(event.kind == Event::Call) {
                event.call();
            } else if(handler) {
                // The packet handed over is the Event itself, which sl_wifi_default_event_handler
                // casts back; it lives until this pass of the loop ends.
                handler(sl_wifi_event_t(event.event), &event);
            }
        }
    }
}

// Creates a task on a stack kept inside the Kernel. Sizes come in bytes and the kernel counts
// 4-byte words, so 3072 bytes become 768 words. The stack vector must not be resized afterwards,
// as the task runs on its storage.
hk_task_t start_task(Kernel* k, TaskIndex index, hk_task_fn entry, const char* name, uint32_t stack_bytes,
                     uint8_t priority) {
    k->stacks[index].assign(stack_bytes / 4, 0);
    k->handles[index] = hk_task_create_static(entry, name, stack_bytes / 4, nullptr, priority,
                                              k->stacks[index].data(), &k->tasks[index]);
    return k->handles[index];
}

}  // namespace

const char* station_name(Station station) {
    switch(station) {
    case Station::Idle:
        return "idle";
    case Station::Joining:
        return "joining";
    case Station::Associated:
        return "associated";
    case Station::Rejoining:
        return "rejoining";
    }
    return "?";
}

// Before the start the reasons are only collected; sl_wifi_init raises the line for them once it
// is done. The reason is stored before the flag is read, so one of the two sides sees the other.
void raise(uint32_t reasons) {
    pending_reasons.fetch_or(reasons);
    if(started.load()) hk_irq_set_pending(NWP_IRQN);
}

// frames_queued counts the Frame events in the queue: raised here and lowered in event_task, so
// code that adds or removes frames elsewhere must keep it in step.
void queue_event_locked(Event event) {
    if(event.kind == Event::Frame) state.frames_queued++;
    state.events.push_back(std::move(event));
}

// Packs the report into the event's bytes, the form in which the registered callback gets it.
// Channel and BSSID are those of the state at this moment, so the caller must update or clear them
// in the order it wants reported.
void queue_module_state_locked(uint32_t now, uint8_t state_code, uint8_t reason_code) {
    sl_wifi_module_state_stats_response_t report{};
    report.timestamp = now;
    report.state_code = state_code;
    report.reason_code = reason_code;
    report.channel = state.channel;
    memcpy(report.bssid, state.bssid, 6);
    Event event;
    event.kind = Event::Callback;
    event.event = SL_WIFI_STATS_MODULE_STATE_EVENT;
    event.data.resize(sizeof(report));
    memcpy(event.data.data(), &report, sizeof(report));
    queue_event_locked(std::move(event));
}

void post_call(std::function<void()> call) {
    std::lock_guard<std::mutex> guard(state_mutex);
    Event event;
    event.kind = Event::Call;
    event.call = std::move(call);
    queue_event_locked(std::move(event));
}

void drop_calls() {
    std::lock_guard<std::mutex> guard(state_mutex);
    // Removes the calls alone; the callbacks and frames keep their order, and frames_queued needs
    // no change because calls are not counted in it.
    std::erase_if(state.events, [](const Event& e) { return e.kind == Event::Call; });
}

// Hands the body to the command engine and blocks until it has run. A body must not call
// run_command itself: the engine would wait for a turn that only it can serve.
sl_status_t run_command(const std::function<sl_status_t()>& body) {
    if(!started.load()) return SL_STATUS_NOT_INITIALIZED;
    Kernel* k = kernel.get();
    Command command{&body, SL_STATUS_FAIL};
    Command* pointer = &command;
    // Held until the result is in, so that the one `done` semaphore can belong to no other
    // caller's command.
    hk_mutex_take(k->lock, HK_WAIT_FOREVER);
    hk_queue_send(k->queue, &pointer, HK_WAIT_FOREVER);
    hk_semaphore_take(k->done, HK_WAIT_FOREVER);
    hk_mutex_give(k->lock);
    return command.result;
}

void delay_ms(uint32_t ms) {
    if(ms) hk_task_delay(ms);
}

uint32_t now_tick() { return hk_tick_count(); }

}  // namespace nwp

using namespace nwp;

// Puts the module back to its unpowered state. `started` falls first, so that raise no longer
// touches the interrupt line while the rest is cleared. The MAC address is kept outside State and
// survives.
void nwp_power_on_reset(void) {
    started = false;
    pending_reasons = 0;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        state = State{};
    }
    lan_reset();
    // The kernel of the previous boot has been shut down: its tasks and objects are forgotten.
    kernel.reset();
}

// Boots the network processor from a task, which it blocks for the boot time. Nothing is changed
// until the arguments and the mode have been accepted.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void*, sl_wifi_event_handler_t handler) {
    if(!configuration) return SL_STATUS_NULL_POINTER;
    if(started.load()) return SL_STATUS_ALREADY_INITIALIZED;
    // Only the station role exists on this network processor.
    if(configuration->boot_config.oper_mode != SL_WIFI_CLIENT_MODE) return SL_STATUS_NOT_SUPPORTED;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        state.config = *configuration;
        state.adv.max_retry_attempts = 0xFFFFFFFFu;
        state.adv.scan_interval = 10;
        state.adv.beacon_missed_count = 40;
    }
    // An address in the configuration replaces the one the station holds; without one that address
    // stays.
    if(configuration->mac_address) nwp_set_mac(configuration->mac_address->octet);
    auto k = std::make_unique<Kernel>();
    k->event_handler = handler;
    k->lock = hk_queue_create_static(&k->command_lock, HkQueueKindMutex, 1, 0, nullptr, 0);
    k->queue = hk_queue_create_static(&k->command_queue, HkQueueKindQueue, 1, sizeof(Command*), k->command_storage, 0);
    k->done = hk_queue_create_static(&k->command_done, HkQueueKindBinarySemaphore, 1, 0, nullptr, 0);
    // Published before the tasks are created, because each of the bodies here takes its Kernel
    // from this pointer.
    kernel = std::move(k);
    Kernel* kp = kernel.get();
    start_task(kp, TaskEvents, event_task, "SiAsyncEvents", kEventStack, NWP_THREAD_PRIORITY_EVENTS);
    start_task(kp, TaskCommandEngine, command_engine_task, "SiCommandEngine", kCommandEngineStack,
               NWP_THREAD_PRIORITY_COMMAND_ENGINE);
    start_task(kp, TaskNetworkManager, network_manager_task, "SiNetworkMgr", kNetworkManagerStack,
               NWP_THREAD_PRIORITY_NETWORK_MANAGER);
    // Handler and priority are in place before the line is enabled, so the first interrupt finds
    // them.
    hk_irq_set_handler(NWP_IRQN, isr, nullptr);
    hk_irq_set_priority(NWP_IRQN, NWP_IRQ_PRIORITY);
    hk_irq_enable(NWP_IRQN);
    // Both `started` flags are still false during the boot time, so a command issued meanwhile
    // gets SL_STATUS_NOT_INITIALIZED.
    delay_ms(kBootMs);
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        state.started = true;
    }
    started = true;
    lan_start();
    // Raises the line for reasons collected before the start. The check has to follow `started =
    // true`: a raise that still saw false has already stored its reason and is picked up here.
    if(pending_reasons.load()) hk_irq_set_pending(NWP_IRQN);
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    // The firmware never stops the network processor; a stop would need a power cycle here.
    return SL_STATUS_NOT_SUPPORTED;
}

sl_status_t sli_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                  sl_wifi_callback_function_v2_t function_v2, void* arg) {
    if(group <= 0 || group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(state_mutex);
    // Replaces the whole registration of the group. Two null functions cancel it, and its events
    // then end with SL_STATUS_OK.
    state.callbacks[group] = Registration{function, function_v2, arg};
    return SL_STATUS_OK;
}

// Passes an event to the callback registered for its group. `packet` must be the Event that
// event_task supplied, not the bare record.
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, void* packet) {
    const Event* e = static_cast<const Event*>(packet);
    if(!e) return SL_STATUS_NULL_POINTER;
    sl_wifi_event_group_t group = SL_WIFI_EVENT_GROUP_OF(event);
    if(group <= 0 || group >= SL_WIFI_EVENT_GROUP_COUNT) return SL_STATUS_INVALID_PARAMETER;
    // A copy, so that the callback runs without state_mutex and may itself register callbacks.
    Registration r;
    {
        std::lock_guard<std::mutex> guard(state_mutex);
        r = state.callbacks[group];
    }
    // The callback may keep nothing of the record beyond the call: it is this thread's copy.
    std::vector<uint8_t> data = e->data;
    // An event without data reaches the callback as a null pointer with length 0.
    void* bytes = data.empty() ? nullptr : data.data();
    uint32_t length = uint32_t(data.size());
    // The second form of callback wins when both are registered. Its status comes from the first
    // four bytes of the record when the event carries the failure flag and the record is that
    // long, and is SL_STATUS_OK otherwise.
    if(r.function_v2) {
        sl_status_t status = SL_STATUS_OK;
        if((uint64_t(event) & SL_WIFI_EVENT_FAIL_INDICATION) && length >= 4) memcpy(&status, bytes, 4);
        return r.function_v2(event, status, bytes, length, r.arg);
    }
    if(r.function) return r.function(event, bytes, length, r.arg);
    return SL_STATUS_OK;
}

// Gives a view into the buffer, not a copy. Offset 16 skips the descriptor: for a 42-byte frame it
// yields 60 bytes, padding included. An offset equal to the size is accepted and yields length 0.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    if(!buffer || offset > buffer->bytes.size()) {
        if(data_length) *data_length = 0;
        return nullptr;
    }
    if(data_length) *data_length = uint16_t(buffer->bytes.size() - offset);
    return buffer->bytes.data() + offset;
}

// The SDK's defaults for the hooks the application supplies.
__attribute__((weak)) sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t*) {
    return SL_STATUS_OK;
}
// Being weak, these definitions give way at link time to the application's own of the same name.
__attribute__((weak)) sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void*, void*,
                                                          sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
__attribute__((weak)) sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
__attribute__((weak)) sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
__attribute__((weak)) sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
