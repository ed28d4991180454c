// Reads the device's half of the host link off its transmit line.
//
// What the device transmits after power-on is first its handshake text (the build's version
// string, one character per character of the host's that it matched), then 1,024-byte frames
// back to back. The tap does not need to know the text: it looks for the first position at which
// a complete, valid frame starts (channel 0 to 11, a size of at most 1,019, a matching check) and
// from there counts frames. The handshake text is printable, so it never passes for a frame's
// start. A frame that fails its check afterwards means the tap lost its place (it cannot happen
// on the device's own line); it then looks for a frame start again from the next byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

enum class BoardTapState {
    Idle,       // nothing seen since the reset
    Handshake,  // bytes seen, no frame yet
    Frames,     // in step with the frames
};

struct BoardTapFrame {
    uint8_t channel;
    uint16_t size;
    const uint8_t* data;  // the payload, valid during the call
    uint64_t cycles;      // simulated cycle at which the frame's last byte ended
};

class BoardTap {
public:
    using FrameSink = std::function<void(const BoardTapFrame& frame)>;

    // Forgets everything (at each power-on).
    void reset();
    // One byte off the line, its stop bit ending at `cycles`. Completed frames go to `sink`.
    void feed(uint8_t byte, uint64_t cycles, const FrameSink& sink);

    BoardTapState state() const { return state_; }
    uint64_t frames() const { return frames_; }
    uint64_t bytes() const { return bytes_; }
    // Bytes passed over while looking for a frame start (the handshake text among them).
    uint64_t skipped() const { return skipped_; }
    // Times the tap lost its place after it had found the frames.
    uint64_t resyncs() const { return resyncs_; }
    uint64_t last_frame_cycles() const { return last_frame_cycles_; }

private:
    bool frame_starts_here() const;
    void emit(uint64_t cycles, const FrameSink& sink);

    BoardTapState state_ = BoardTapState::Idle;
    bool locked_ = false;
    std::vector<uint8_t> buffer_;
    uint64_t frames_ = 0;
    uint64_t bytes_ = 0;
    uint64_t skipped_ = 0;
    uint64_t resyncs_ = 0;
    uint64_t last_frame_cycles_ = 0;
};
