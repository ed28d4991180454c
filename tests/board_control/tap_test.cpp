// Decoding what the device transmits: input event payloads, and the frames of the link tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/link/frame.h"
#include "host/link/input_event.h"
#include "sim/board/board_tap.h"

namespace {

// Checks the decoding of single input event payloads and the recovery of link frames from a byte
// stream. The InputEvent tests pass raw bytes to input_event_decode and compare the fields, the
// text and the names. The BoardTap tests build frame images with frame() and push them byte by
// byte through a Feeder, which advances a cycle count and collects in seen what the tap's callback
// reports. The tap's own counters and state are then compared with that list.
TEST(InputEvent, DecodesEachDeviceAndRejectsWhatIsOutOfTheProtocol) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool valid;
        const char* text;
    };
    // Byte 0 is the device and byte 1 is ignored (0xAA and 0x55 change nothing). A button then has
    // its index and 0 for press or 1 for release; a switch has its position and an ignored byte;
    // the encoder has a signed 16-bit step count, low byte first, so FD FF is 0xFFFD, or -3. Any
    // length other than four is invalid here, and the text then shows at most the first four
    // bytes.
    const Case cases[] = {
        {{0, 0xAA, 0, 0}, true, "button ok press"},
        {{0, 0, 1, 1}, true, "button back release"},
        {{0, 0, 2, 0}, true, "button start press"},
        {{1, 0x55, 3, 0x77}, true, "switch apps"},
        {{1, 0, 4, 0}, true, "switch settings"},
        {{2, 0, 0x03, 0x00}, true, "encoder +3"},
        {{2, 0, 0xFD, 0xFF}, true, "encoder -3"},
        {{2, 0, 0x00, 0x80}, true, "encoder -32768"},
        {{0, 0, 3, 0}, false, "unknown event 00 00 03 00"},
        {{0, 0, 0, 2}, false, "unknown event 00 00 00 02"},
        {{1, 0, 5, 0}, false, "unknown event 01 00 05 00"},
        {{3, 0, 0, 0}, false, "unknown event 03 00 00 00"},
        {{0, 0, 0}, false, "unknown event 00 00 00"},
        {{2, 0, 1, 0, 9}, false, "unknown event 02 00 01 00 ... (5 bytes)"},
    };
    for(const Case& c : cases) {
        InputEvent e = input_event_decode(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(e.valid, c.valid) << c.text;
        EXPECT_EQ(input_event_describe(e), c.text);
    }
    // The temporary vector is gone after this statement, so the checks below also need the event
    // to hold its own bytes.
    InputEvent e = input_event_decode(std::vector<uint8_t>{2, 0, 0xFD, 0xFF}.data(), 4);
    EXPECT_EQ(e.device, InputEventDeviceEncoder);
    EXPECT_EQ(e.delta, -3);
    EXPECT_EQ(input_event_raw_hex(e), "0200fdff");
}

TEST(InputEvent, NamesRoundTrip) {
    for(int b = 0; b < INPUT_EVENT_BUTTONS; b++)
        EXPECT_EQ(input_event_button_from_name(input_event_button_name(b)), b);
    for(int p = 0; p < INPUT_EVENT_POSITIONS; p++)
        EXPECT_EQ(input_event_position_from_name(input_event_position_name(p)), p);
    // Names are matched by exact case, and an unknown or empty name gives -1.
    EXPECT_EQ(input_event_button_from_name("OK"), -1);
    EXPECT_EQ(input_event_position_from_name(""), -1);
    // Button indexes run from 0 to 2, so 3 is the first one without a name.
    EXPECT_EQ(input_event_button_name(3), nullptr);
}

std::vector<uint8_t> frame(uint8_t channel, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> image(hostlink::kFrameSize);
    // The filler loop below runs after encoding and stops at kCheckOffset, so the check bytes stay
    // as encoded. The payload starts at byte 3.
    hostlink::encode_frame(channel, payload.data(), payload.size(), image.data());
    // The device leaves old bytes behind the payload; the tap must not mind them.
    for(size_t i = 3 + payload.size(); i < hostlink::kCheckOffset; i++) image[i] = uint8_t(i * 31);
    return image;
}

// One reported frame, with its payload copied so that it can be compared once feeding is over.
struct Seen {
    uint8_t channel;
    std::vector<uint8_t> payload;
    uint64_t cycles;
};

// Resetting the tap clears neither seen nor cycles, so both run on across a simulated power cycle.
struct Feeder {
    BoardTap tap;
    std::vector<Seen> seen;
    uint64_t cycles = 0;

    void feed(const std::vector<uint8_t>& bytes) {
        for(uint8_t b : bytes) {
            // Time advances before the byte is handed over, so the tap gets the moment the byte
            // ended: 160 for the first one.
            cycles += 160;
            tap.feed(b, cycles, [&](const BoardTapFrame& f) {
                seen.push_back(Seen{f.channel, std::vector<uint8_t>(f.data, f.data + f.size), f.cycles});
            });
        }
    }
    void feed_text(const std::string& text) { feed(std::vector<uint8_t>(text.begin(), text.end())); }
};

TEST(BoardTap, SkipsTheHandshakeTextAndCountsFramesFromTheFirstValidOne) {
    Feeder f;
    EXPECT_EQ(f.tap.state(), BoardTapState::Idle);
    f.feed_text("3f9c0a1e");
    EXPECT_EQ(f.tap.state(), BoardTapState::Handshake);
    f.feed(frame(11, {0, 0}));
    f.feed(frame(0, {0, 0, 1, 0}));
    f.feed(frame(4, std::vector<uint8_t>(1019, 'x')));
    f.feed(frame(0, {}));
    ASSERT_EQ(f.seen.size(), 4u);
    EXPECT_EQ(f.tap.state(), BoardTapState::Frames);
    // Only the eight characters of handshake text count as skipped; bytes inside valid frames do
    // not.
    EXPECT_EQ(f.tap.skipped(), 8u);
    EXPECT_EQ(f.tap.frames(), 4u);
    EXPECT_EQ(f.seen[0].channel, 11);
    EXPECT_EQ(f.seen[0].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(f.seen[1].channel, 0);
    EXPECT_EQ(f.seen[1].payload, (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(f.seen[2].payload.size(), 1019u);
    EXPECT_EQ(f.seen[3].payload.size(), 0u);
    // Each frame is stamped with the time its last byte ended.
    EXPECT_EQ(f.seen[1].cycles, (8 + 2 * 1024) * 160u);
    // The last byte fed also ended the last frame, so both times agree.
    EXPECT_EQ(f.tap.last_frame_cycles(), f.cycles);
}

TEST(BoardTap, FindsItsPlaceAgainAfterALostByte) {
    Feeder f;
    f.feed_text("abcdef01");
    f.feed(frame(11, {1, 0}));
    std::vector<uint8_t> damaged = frame(0, {0, 0, 2, 0});
    // Byte 500 lies in the filler, beyond the four payload bytes. Losing it leaves 1,023 bytes, so
    // a tap that simply counted 1,024 would take the next frame's first byte into this one.
    damaged.erase(damaged.begin() + 500);
    f.feed(damaged);
    f.feed(frame(0, {1, 0, 3, 0}));
    f.feed(frame(0, {2, 0, 5, 0}));
    // The damaged frame is not reported, but both frames after it are.
    ASSERT_EQ(f.seen.size(), 3u);
    EXPECT_EQ(f.seen[0].channel, 11);
    EXPECT_EQ(f.seen[1].payload, (std::vector<uint8_t>{1, 0, 3, 0}));
    EXPECT_EQ(f.seen[2].payload, (std::vector<uint8_t>{2, 0, 5, 0}));
    // Finding the place again counts once per loss, not once per byte searched.
    EXPECT_EQ(f.tap.resyncs(), 1u);
}

TEST(BoardTap, ResetStartsAfreshAtTheNextPowerOn) {
    Feeder f;
    f.feed_text("12345678");
    f.feed(frame(11, {1, 0}));
    std::vector<uint8_t> half = frame(0, {0, 0, 0, 0});
    // 600 of 1,024 bytes leave the tap in the middle of a frame when the reset comes.
    half.resize(600);
    f.feed(half);
    f.tap.reset();
    EXPECT_EQ(f.tap.state(), BoardTapState::Idle);
    EXPECT_EQ(f.tap.frames(), 0u);
    f.feed_text("87654321");
    f.feed(frame(0, {0, 0, 0, 1}));
    // One frame from before the reset and one from after it; the half frame never shows up.
    ASSERT_EQ(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[1].payload, (std::vector<uint8_t>{0, 0, 0, 1}));
    // Counted from the reset on: just the second handshake's eight characters.
    EXPECT_EQ(f.tap.skipped(), 8u);
    EXPECT_EQ(f.tap.resyncs(), 0u);
}

}  // namespace
