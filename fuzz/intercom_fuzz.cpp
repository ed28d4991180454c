// Fuzzes everything a host can send to the link service after the handshake.
//
// The input is a script of records, each led by an operation byte (taken modulo 5):
//   0  a frame with a correct check: channel, size (two bytes, low first; sizes above 1,019
//      make an invalid frame), then the payload from the input (zeros where it runs out)
//   1  a meta frame with a correct check: type, channel
//   2  raw bytes: a count, then that many bytes as they are (they shift the frame boundaries)
//   3  a pause of the given number of milliseconds
//   4  a frame as in 0 whose check is wrong (the check byte given is added to it, 0 counts as 1)
// The device side opens Cli and StatusLights with callbacks and SlInfo without one, and a device
// thread sends a few frames on Cli meanwhile (both directions at once, but a bounded amount: a
// sender that never stops would keep the simulated CPU busy through every pause). The link is
// unpaced, so that characters cost no simulated time. The byte stream is then predicted as the
// device must see it:
// 1,024-byte blocks, dispatched until the first one that is corrupt or breaks the protocol. The
// run fails (abort) if the firmware crashes, if the link status is not the predicted one (Ok, or
// ErrorFraming after such a block), or if the callbacks or the channel readiness differ from the
// prediction. Once the link has failed, the script ends at its next pause.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "applications/services/intercom/intercom_i.h"
#include "host/link/frame.h"
#include "sim/chip/chip_uart_test_peer.h"
#include "tests/intercom/intercom_fixture.h"
#include "tests/support/fw_test.h"
#include "vesk/core/vesk_kernel.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_thread.h"

namespace {

struct Script {
    std::vector<uint8_t> stream;
    // Where pauses go: after this many stream bytes, wait this many ms.
    std::vector<std::pair<size_t, uint32_t>> pauses;
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

void add_frame(Script* script, Reader* in, bool break_check) {
    uint8_t image[hostlink::kFrameSize] = {};
    image[0] = in->next();
    uint16_t size = uint16_t(in->next() | (in->next() << 8)) % 1024;
    image[1] = uint8_t(size);
    image[2] = uint8_t(size >> 8);
    size_t payload = size < hostlink::kPayloadMax ? size : hostlink::kPayloadMax;
    for(size_t i = 0; i < payload && in->more(); i++) image[3 + i] = in->next();
    uint16_t check = hostlink::crc16(image, hostlink::kHeaderSize + payload);
    if(break_check) {
        uint8_t delta = in->next();
        check = uint16_t(check + (delta ? delta : 1));
    }
    image[hostlink::kCheckOffset] = uint8_t(check);
    image[hostlink::kCheckOffset + 1] = uint8_t(check >> 8);
    script->stream.insert(script->stream.end(), image, image + hostlink::kFrameSize);
}

Script parse(const uint8_t* data, size_t size) {
    Script script;
    Reader in{data, size};
    while(in.more()) {
        switch(in.next() % 5) {
        case 0:
            add_frame(&script, &in, false);
            break;
        case 1: {
            uint8_t payload[2] = {in.next(), in.next()};
            uint8_t image[hostlink::kFrameSize];
            hostlink::encode_frame(hostlink::kMetaChannel, payload, 2, image);
            script.stream.insert(script.stream.end(), image, image + hostlink::kFrameSize);
            break;
        }
        case 2: {
            size_t count = in.next();
            for(size_t i = 0; i < count && in.more(); i++) script.stream.push_back(in.next());
            break;
        }
        case 3:
            script.pauses.push_back({script.stream.size(), in.next()});
            break;
        case 4:
            add_frame(&script, &in, true);
            break;
        }
    }
    return script;
}

// What the device must make of the stream.
struct Prediction {
    bool fails = false;
    int frames[IntercomChannelIdMax] = {};
    bool ready[IntercomChannelIdMax] = {};
};

Prediction predict(const std::vector<uint8_t>& stream, const bool has_callback[IntercomChannelIdMax]) {
    Prediction p;
    for(size_t at = 0; at + hostlink::kFrameSize <= stream.size(); at += hostlink::kFrameSize) {
        hostlink::FrameView view;
        if(hostlink::decode_frame(stream.data() + at, &view) != hostlink::DecodeResult::Ok) {
            p.fails = true;
            return p;
        }
        if(view.channel < IntercomChannelIdMax) {
            if(has_callback[view.channel]) p.frames[view.channel]++;
        } else if(view.channel == IntercomChannelIdMax && view.size == 2 && view.data[0] <= 1 &&
                  (view.data[0] == 1 || view.data[1] < IntercomChannelIdMax)) {
            if(view.data[0] == 0) p.ready[view.data[1]] = true;
        } else {
            p.fails = true;
            return p;
        }
    }
    return p;
}

std::atomic<int> callback_frames[IntercomChannelIdMax];
uint8_t callback_copy[INTERCOM_FRAME_DATA_SIZE];

void on_frame(const void* data, size_t size, void* context) {
    if(size > INTERCOM_FRAME_DATA_SIZE) abort();
    memcpy(callback_copy, data, size);
    callback_frames[reinterpret_cast<uintptr_t>(context)]++;
}

// What the device sends on Cli: one payload that takes two frames.
constexpr size_t kDeviceSends[] = {1500};

int32_t device_sender(void* context) {
    Intercom* intercom = static_cast<Intercom*>(context);
    IntercomChannel* cli = &intercom->channels[IntercomChannelIdCli];
    static const uint8_t block[1500] = {1, 2, 3};
    for(size_t size : kDeviceSends) {
        // A link that has failed takes nothing more; the time-out ends the send then.
        if(intercom_tx(cli, block, size, 20) == 0) break;
    }
    return 0;
}

[[noreturn]] void fail(const char* what, const FwTestResult& result) {
    fprintf(stderr, "intercom_fuzz: %s\n--- firmware log:\n%s\n", what, result.log.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    chip_uart_set_paced(ChipUartUsart0, false);  // kept across the power cycles of the runs
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Script script = parse(data, size);
    const bool has_callback[IntercomChannelIdMax] = {false, false, false, true, true};
    const Prediction prediction = predict(script.stream, has_callback);

    IntercomStatus status = IntercomStatusUnknown;
    int frames[IntercomChannelIdMax] = {};
    bool ready[IntercomChannelIdMax] = {};
    bool synced = false;
    FwTestOptions run_options;
    run_options.carriers = HkCarriersFibers;  // no thread per task, nor for the CPU
    FwTestResult result = fw_test_run([&] {
        for(auto& count : callback_frames) count = 0;
        // Errors only: the board's start-up would write its lines to the log port, polled, and
        // the warnings for frames on channels without a callback would be formatted for every
        // such frame. The start-up sets the boot sequence's level again, so it is set twice.
        vesk_log_set_level(VeskLogLevelError);
        Intercom* intercom = intercom_test_start_service();
        vesk_log_set_level(VeskLogLevelError);
        hostlink::LinkOptions options;
        options.heartbeats = false;  // the stream alone decides the frame boundaries
        TestHost host = intercom_test_host(options);
        synced = host.link->connect();
        if(!synced) return;
        intercom_channel_open(intercom, IntercomChannelIdCli, on_frame, reinterpret_cast<void*>(uintptr_t(4)));
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, on_frame, reinterpret_cast<void*>(uintptr_t(3)));
        intercom_channel_open(intercom, IntercomChannelIdSlInfo, nullptr, nullptr);
        for(uint8_t channel : {3, 4, 9}) host.link->wait_device_ready(channel, 1000);
        VeskThread* sender = vesk_thread_alloc_ex("FuzzSender", 2048, device_sender, intercom);
        vesk_thread_start(sender);

        size_t written = 0;
        for(size_t p = 0; p <= script.pauses.size(); p++) {
            size_t until = p < script.pauses.size() ? script.pauses[p].first : script.stream.size();
            if(until > written) {
                size_t n = host.transport->write(script.stream.data() + written, until - written, 2000);
                written += n;
                if(written < until) break;  // the device has stopped taking data
            }
            if(p < script.pauses.size()) {
                vesk_delay_tick(script.pauses[p].second);
                // A link that has failed takes nothing more: the rest of the script would only
                // pass time (the service polls for a new handshake every tick meanwhile).
                uint8_t now = IntercomStatusOk;
                vesk_state_get(intercom_get_state(intercom), &now);
                if(now != IntercomStatusOk) break;
            }
        }
        // Until the device has taken everything or has ended the link, and a little longer.
        uint8_t value = IntercomStatusOk;
        for(int i = 0; i < 400 && value == IntercomStatusOk && hostlink::sim_transport_pending(host.transport) > 0; i++) {
            vesk_delay_tick(5);
            vesk_state_get(intercom_get_state(intercom), &value);
        }
        vesk_delay_tick(20);
        vesk_state_get(intercom_get_state(intercom), &value);
        status = IntercomStatus(value);
        for(int c = 0; c < IntercomChannelIdMax; c++) {
            frames[c] = callback_frames[c];
            ready[c] = intercom_channel_wait_until_ready(&intercom->channels[c], 0);
        }
        vesk_thread_join(sender);
        host.link.reset();
    }, run_options);
    if(result.crashed) fail("the firmware crashed", result);
    if(!synced) fail("no synchronisation", result);
    IntercomStatus expected = prediction.fails ? IntercomStatusErrorFraming : IntercomStatusOk;
    if(status != expected) fail(prediction.fails ? "expected ErrorFraming" : "expected the link to stay Ok", result);
    for(int c = 0; c < IntercomChannelIdMax; c++) {
        if(frames[c] != prediction.frames[c]) fail("callback count differs from the prediction", result);
        // The device announces 3, 4 and 9 itself; readiness comes from the host's announcements only.
        if(ready[c] != prediction.ready[c]) fail("channel readiness differs", result);
    }
    return 0;
}
