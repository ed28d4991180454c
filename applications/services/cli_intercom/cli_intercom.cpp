/*
 * Carries a command line session between the host's intercom channel and a shell. Host data goes
 * from the link's receive thread into a stream buffer, and the event loop moves it on into the
 * shell's pipe. Shell output takes the other way, from the pipe through a transmit thread to the
 * channel. Requests to start or end a session and a loss of sync are queued as events, so the
 * pipe, the shell and the transmit thread are created and torn down on the event loop thread
 * alone. Flags shared between the threads are read and written atomically.
 */
#include "applications/services/cli_intercom/cli_intercom.h"

#include <stdlib.h>
#include <string.h>

#include "cli/cli.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"
#include "vesk/core/vesk_state.h"

#define TAG "CliIntercom"

#define CLI_INTERCOM_EVENT_QUEUE_LENGTH 4u
#define CLI_INTERCOM_RX_STREAM_SIZE 4096u
#define CLI_INTERCOM_PIPE_CAPACITY 1024u
// Host input handed to the shell per drain step.
#define CLI_INTERCOM_DRAIN_MAX 126u
#define CLI_INTERCOM_TX_THREAD_NAME "CliIntercomTx"
#define CLI_INTERCOM_TX_THREAD_STACK_SIZE 1024u
// Bounds the worker's reaction to output whose wake-up it missed.
#define CLI_INTERCOM_TX_WAKE_TIMEOUT_MS 100u
#define CLI_INTERCOM_TX_DATA_TIMEOUT_MS 2000u
// Far shorter than the limit for data, since the end of a session joins the transmit thread and so
// waits for this send too.
#define CLI_INTERCOM_TX_DISCONNECT_TIMEOUT_MS 100u
// How often host input that does not fit re-checks whether a session still wants it.
#define CLI_INTERCOM_RX_RETRY_MS 100u
#define CLI_INTERCOM_PROMPT "917"

// Checked where pointers are 4 bytes wide; with other widths the assertion passes whatever the
// size.
static_assert(sizeof(void*) != 4 || sizeof(CliIntercomInternalEvent) == 20, "internal events are 20 bytes");

static bool cli_intercom_load(const bool* flag) {
    return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}

static void cli_intercom_store(bool* flag, bool value) {
    __atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

static const char* cli_intercom_event_name(CliIntercomInternalEventType type) {
    switch(type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
        return "ProtocolSpawn";
    case CliIntercomInternalEventTypeProtocolDisconnect:
        return "ProtocolDisconnect";
    case CliIntercomInternalEventTypeApiSpawn:
        return "ApiSpawn";
    case CliIntercomInternalEventTypeApiJoin:
        return "ApiJoin";
    case CliIntercomInternalEventTypeIntercomDesync:
        return "IntercomDesync";
    }
    return "?";
}

// From any thread; never waits. A full queue loses the event: the host's Spawn or Disconnect
// can be sent again, and nothing here may hold up the thread that raises it.
static void cli_intercom_raise(CliIntercom* instance, CliIntercomInternalEventType type) {
    CliIntercomInternalEvent event;
    // The queue takes the whole event, so the bytes beside the type are zeroed rather than left as
    // stack remains.
    memset(&event, 0, sizeof(event));
    event.type = type;
    if(vesk_message_queue_put(instance->msg_queue, &event, 0) != VeskStatusOk) {
        VESK_LOG_W(TAG, "Event queue full, %s dropped", cli_intercom_event_name(type));
    }
}

// Sends one whole message; a time-out of 0 means no limit.
static bool cli_intercom_send(CliIntercom* instance, const uint8_t* message, size_t size, uint32_t timeout_ms) {
    uint32_t timeout = timeout_ms == 0 ? VeskWaitForever : timeout_ms;
    // A partly sent message counts as a failure.
    return intercom_tx(instance->intercom_ch, message, size, timeout) == size;
}

static void cli_intercom_send_disconnect(CliIntercom* instance) {
    uint8_t message = CLI_INTERCOM_STATUS_BYTE(CliIntercomMessageTypeDisconnect, 0);
    if(!cli_intercom_send(instance, &message, 1, CLI_INTERCOM_TX_DISCONNECT_TIMEOUT_MS)) {
        VESK_LOG_W(TAG, "Disconnect not sent");
    }
}

// Shell output to the host, in Data messages of at most 63 bytes so that echo leaves at once.
// `to_the_end` keeps forwarding after the shutdown request, up to the last byte.
static bool cli_intercom_tx_forward(CliIntercom* instance, bool to_the_end) {
    // One byte more than the data, for the status byte in front, so that both leave in a single
    // send. With 200 bytes waiting the loop sends 63, 63, 63 and 11.
    uint8_t message[1 + CLI_INTERCOM_MESSAGE_DATA_MAX];
    while(to_the_end || !cli_intercom_load(&instance->tx_shutdown)) {
        size_t length = pipe_bytes_available(instance->own_pipe);
        if(length > CLI_INTERCOM_MESSAGE_DATA_MAX) {
            length = CLI_INTERCOM_MESSAGE_DATA_MAX;
        }
        if(length == 0) {
            return true;
        }
        // This thread is the only reader of this side of the pipe, so the bytes just counted must
        // still be there.
        vesk_check(pipe_receive(instance->own_pipe, message + 1, length) == length);
        message[0] = CLI_INTERCOM_STATUS_BYTE(CliIntercomMessageTypeData, length);
        if(!cli_intercom_send(instance, message, 1 + length, CLI_INTERCOM_TX_DATA_TIMEOUT_MS)) {
            // During a shutdown the session is already ending, so a failure needs no further
            // event. Otherwise the event makes the loop thread end the session and join this
            // thread.
            if(!cli_intercom_load(&instance->tx_shutdown)) {
                VESK_LOG_E(TAG, "TX failed, disconnecting");
                cli_intercom_raise(instance, CliIntercomInternalEventTypeProtocolDisconnect);
            }
            return false;
        }
    }
    return true;
}

static int32_t cli_intercom_tx_worker(void* context) {
    CliIntercom* instance = (CliIntercom*)context;
    for(;;) {
        if(cli_intercom_load(&instance->tx_shutdown)) {
            break;
        }
        // The result is ignored: after a time-out the pipe is looked at just the same. The flag is
        // read again afterwards because a shutdown request wakes the thread through this same
        // semaphore.
        vesk_semaphore_acquire(instance->tx_data_available, CLI_INTERCOM_TX_WAKE_TIMEOUT_MS);
        if(cli_intercom_load(&instance->tx_shutdown)) {
            break;
        }
        if(!cli_intercom_tx_forward(instance, false)) {
            // The link did not take the data, so the thread ends without trying a Disconnect
            // message.
            return 0;
        }
    }
    // A shell that ended by itself has its last words still in the pipe.
    if(cli_intercom_load(&instance->tx_flush) && !cli_intercom_tx_forward(instance, true)) {
        return 0;
    }
    cli_intercom_send_disconnect(instance);
    return 0;
}

// Host input to the shell, as much as both sides allow.
static void cli_intercom_drain(CliIntercom* instance) {
    uint8_t buffer[CLI_INTERCOM_DRAIN_MAX];
    // Runs until the input or the space is used up. With 300 bytes waiting and room for 200 it
    // moves 126, then 74, and stops; the other 100 stay in the stream until the shell frees space.
    // Without a pipe nothing is read, and the input waits for the session to start.
    while(instance->own_pipe) {
        size_t length = vesk_stream_buffer_bytes_available(instance->intercom_rx_stream);
        size_t space = pipe_spaces_available(instance->own_pipe);
        if(length > space) {
            length = space;
        }
        if(length > sizeof(buffer)) {
            length = sizeof(buffer);
        }
        if(length == 0) {
            return;
        }
        // Reads of the stream happen on the event loop thread only, so the counted bytes are still
        // there. The length also fits the space measured above, so the send need not wait for the
        // shell.
        vesk_check(vesk_stream_buffer_receive(instance->intercom_rx_stream, buffer, length, 0) == length);
        pipe_send(instance->own_pipe, buffer, length);
    }
}

static void cli_intercom_on_rx_stream(void* object, void* context) {
    (void)object;
    cli_intercom_drain((CliIntercom*)context);
}

static void cli_intercom_on_shell_output(PipeSide* pipe, void* context) {
    (void)pipe;
    // The semaphore holds at most one count, so several arrivals may merge into one wake-up. That
    // is enough, as the worker then empties the pipe.
    vesk_semaphore_release(((CliIntercom*)context)->tx_data_available);
}

static void cli_intercom_on_shell_space(PipeSide* pipe, void* context) {
    (void)pipe;
    cli_intercom_drain((CliIntercom*)context);
}

static void cli_intercom_session_end(CliIntercom* instance, bool flush);

// The shell ended ("exit", Ctrl+D): what it printed last still goes to the host.
static void cli_intercom_on_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    cli_intercom_session_end((CliIntercom*)context, true);
}

// Reading out rather than resetting: the link's receive thread may be waiting to write.
static void cli_intercom_empty_rx_stream(CliIntercom* instance) {
    uint8_t buffer[64];
    while(vesk_stream_buffer_receive(instance->intercom_rx_stream, buffer, sizeof(buffer), 0) > 0) {
    }
}

static void cli_intercom_session_start(CliIntercom* instance) {
    // The shell pointer marks a running session; a second Spawn leaves that session untouched.
    if(instance->cli_shell) {
        VESK_LOG_W(TAG, "Spawn while a session runs, ignored");
        return;
    }
    VESK_LOG_D(TAG, "ProtocolSpawn");
    // The receive callback has set this already, but the end of a previous session may have
    // cleared it after the new Spawn came in.
    cli_intercom_store(&instance->session_wanted, true);
    PipeSideBundle pipe = pipe_alloc(CLI_INTERCOM_PIPE_CAPACITY, 1);

    instance->own_pipe = pipe.alices_side;
    pipe_attach_to_event_loop(instance->own_pipe, instance->event_loop);
    pipe_set_callback_context(instance->own_pipe, instance);
    pipe_set_data_arrived_callback(instance->own_pipe, cli_intercom_on_shell_output, VeskEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(instance->own_pipe, cli_intercom_on_shell_space, VeskEventLoopEventFlagEdge);
    pipe_set_broken_callback(instance->own_pipe, cli_intercom_on_pipe_broken, VeskEventLoopEventFlagEdge);
    // Still set from the last session; the new worker would otherwise end at once.
    cli_intercom_store(&instance->tx_shutdown, false);
    instance->tx_thread = vesk_thread_alloc_ex(CLI_INTERCOM_TX_THREAD_NAME, CLI_INTERCOM_TX_THREAD_STACK_SIZE,
                                               cli_intercom_tx_worker, instance);
    vesk_thread_start(instance->tx_thread);
    // Input that came right behind the Spawn found no pipe when its stream event fired, so it is
    // moved over here.
    cli_intercom_drain(instance);
    vesk_semaphore_release(instance->tx_data_available);

    instance->cli_shell = cli_shell_alloc(cli_main_motd, NULL, pipe.bobs_side, instance->registry, NULL);
    // The shell's side of the pipe is freed with the shell, which is why the end of a session
    // frees only its own side.
    cli_shell_free_pipe_on_exit(instance->cli_shell);
    cli_shell_set_prompt(instance->cli_shell, CLI_INTERCOM_PROMPT);
    cli_shell_start(instance->cli_shell);
}

// Idempotent: each step is skipped when its object is gone already. With `flush` the worker
// sends the output left in the pipe before the Disconnect.
static void cli_intercom_session_end(CliIntercom* instance, bool flush) {
    // Cleared first, so that a receive thread waiting for room in the stream gives up at its next
    // retry.
    cli_intercom_store(&instance->session_wanted, false);
    if(instance->tx_thread) {
        // Stored before the shutdown flag: a worker that sees the shutdown then also sees the
        // right flush choice.
        cli_intercom_store(&instance->tx_flush, flush);
        cli_intercom_store(&instance->tx_shutdown, true);
        vesk_semaphore_release(instance->tx_data_available);
        // The worker reads from the pipe, so it must be gone before the pipe is freed below.
        vesk_thread_join(instance->tx_thread);
        vesk_thread_free(instance->tx_thread);
        instance->tx_thread = NULL;
    }
    if(instance->own_pipe) {
        // The pipe breaks: the shell stops once it has consumed what is left.
        pipe_detach_from_event_loop(instance->own_pipe);
        pipe_free(instance->own_pipe);
        instance->own_pipe = NULL;
    }
    // What this session did not consume must not reach the next shell as input.
    cli_intercom_empty_rx_stream(instance);
    if(instance->cli_shell) {
        // Joined after the pipe is broken; a shell still waiting for input on an intact pipe would
        // keep this join from returning.
        cli_shell_join(instance->cli_shell);
        cli_shell_free(instance->cli_shell);
        instance->cli_shell = NULL;
    }
    // A wake-up of the finished worker must not reach the next one.
    while(vesk_semaphore_acquire(instance->tx_data_available, 0) == VeskStatusOk) {
    }
}

static void cli_intercom_on_event(void* object, void* context) {
    (void)object;
    CliIntercom* instance = (CliIntercom*)context;
    CliIntercomInternalEvent event;
    // Takes one event per call without waiting, and returns if the queue turns out to be empty.
    if(vesk_message_queue_get(instance->msg_queue, &event, 0) != VeskStatusOk) {
        return;
    }
    switch(event.type) {
    case CliIntercomInternalEventTypeProtocolSpawn:
        cli_intercom_session_start(instance);
        break;
    case CliIntercomInternalEventTypeProtocolDisconnect:
        VESK_LOG_D(TAG, "ProtocolDisconnect");
        cli_intercom_session_end(instance, false);
        break;
    case CliIntercomInternalEventTypeIntercomDesync:
        cli_intercom_session_end(instance, false);
        break;
    // The ApiSpawn and ApiJoin types end up here too: they have names for the log but no handling.
    default:
        VESK_LOG_W(TAG, "Unexpected event %s", cli_intercom_event_name(event.type));
        break;
    }
}

// In the link's receive thread: waits only while a session wants the input, so that a host that
// sends without a session cannot hold up the link.
static void cli_intercom_rx_data(CliIntercom* instance, const uint8_t* data, size_t length) {
    while(length > 0) {
        // May write only a part. If 40 of 63 bytes fit, the other 23 are tried again while the
        // session is wanted, and dropped once it is not; the 40 stay in the stream.
        size_t written = vesk_stream_buffer_send(instance->intercom_rx_stream, data, length, CLI_INTERCOM_RX_RETRY_MS);
        data += written;
        length -= written;
        if(length > 0 && !cli_intercom_load(&instance->session_wanted)) {
            VESK_LOG_W(TAG, "Data without a session, %zu bytes dropped", length);
            return;
        }
    }
}

static void cli_intercom_rx_callback(const void* data, size_t size, void* context) {
    CliIntercom* instance = (CliIntercom*)context;
    const uint8_t* bytes = (const uint8_t*)data;
    if(size == 0) {
        VESK_LOG_W(TAG, "Empty frame ignored");
        return;
    }
    uint8_t type = CLI_INTERCOM_STATUS_TYPE(bytes[0]);
    size_t length = CLI_INTERCOM_STATUS_LENGTH(bytes[0]);
    // A frame must hold exactly one message: a status byte announcing 5 data bytes needs a frame
    // of 6. Anything shorter or longer is ignored as a whole.
    if(size != 1 + length) {
        VESK_LOG_W(TAG, "Frame of %zu bytes for a message of %zu, ignored", size, 1 + length);
        return;
    }
    switch(type) {
    case CliIntercomMessageTypeSpawn:
    case CliIntercomMessageTypeDisconnect:
        if(length != 0) {
            VESK_LOG_W(TAG, "%s with %zu data bytes ignored", type == CliIntercomMessageTypeSpawn ? "Spawn" : "Disconnect",
                       length);
            return;
        }
        // Set here and not when the event is handled, so that data right behind a Spawn is
        // accepted before the session exists, and data behind a Disconnect is refused at once.
        cli_intercom_store(&instance->session_wanted, type == CliIntercomMessageTypeSpawn);
        cli_intercom_raise(instance, type == CliIntercomMessageTypeSpawn ? CliIntercomInternalEventTypeProtocolSpawn
                                                                         : CliIntercomInternalEventTypeProtocolDisconnect);
        break;
    case CliIntercomMessageTypeData:
        if(!cli_intercom_load(&instance->session_wanted)) {
            VESK_LOG_W(TAG, "Data without a session, %zu bytes dropped", length);
            return;
        }
        cli_intercom_rx_data(instance, bytes + 1, length);
        break;
    default:
        VESK_LOG_W(TAG, "Unknown message type %u ignored", (unsigned)type);
        break;
    }
}

static void cli_intercom_on_link_status(const void* item, void* context) {
    IntercomStatus status = (IntercomStatus)*(const uint8_t*)item;
    // Values up to and including IntercomStatusUnknown leave the session alone. A higher one is
    // queued as an event, so that the session is ended on the event loop thread.
    if(status > IntercomStatusUnknown) {
        VESK_LOG_W(TAG, "Intercom lost sync, signaling death");
        cli_intercom_raise((CliIntercom*)context, CliIntercomInternalEventTypeIntercomDesync);
    }
}

static CliIntercom* cli_intercom_alloc(void) {
    CliIntercom* instance = (CliIntercom*)malloc(sizeof(CliIntercom));
    instance->registry = (CliRegistry*)vesk_record_open(RECORD_CLI);
    instance->event_loop = vesk_event_loop_alloc();
    instance->msg_queue = vesk_message_queue_alloc(CLI_INTERCOM_EVENT_QUEUE_LENGTH, sizeof(CliIntercomInternalEvent));
    vesk_event_loop_subscribe_message_queue(instance->event_loop, instance->msg_queue, VeskEventLoopEventIn,
                                            cli_intercom_on_event, instance);
    instance->intercom_rx_stream = vesk_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, 1);
    vesk_event_loop_subscribe_stream_buffer(instance->event_loop, instance->intercom_rx_stream,
                                            (VeskEventLoopEvent)(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
                                            cli_intercom_on_rx_stream, instance);
    // At most one count and none at the start, so a worker's first wait lasts until output, a
    // shutdown request or the time-out.
    instance->tx_data_available = vesk_semaphore_alloc(1, 0);

    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    // Opened once the queue, stream and semaphore exist, because the receive callback may use them
    // from this moment on.
    instance->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCli, cli_intercom_rx_callback, instance);
    vesk_state_subscribe(intercom_get_state(intercom), cli_intercom_on_link_status, instance);

    // Created last, so whoever opens the record gets an instance that is already connected to the
    // link.
    vesk_record_create(RECORD_CLI_INTERCOM, instance);
    return instance;
}

int32_t cli_intercom_srv(void* arg) {
    (void)arg;
    CliIntercom* instance = cli_intercom_alloc();
    // Sessions come and go inside this loop, while the instance, its queue and its channel serve
    // them all.
    vesk_event_loop_run(instance->event_loop);
    return 0;
}
