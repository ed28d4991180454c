/*
 * Cuts the transmit line's byte stream into checked frames. Each byte joins a buffer of at most
 * one frame, which is either handed to the sink and emptied, or loses its first byte until a frame
 * start lines up.
 */
#include "sim/board/board_tap.h"

#include "host/link/frame.h"

void BoardTap::reset() {
    *this = BoardTap();
}

bool BoardTap::frame_starts_here() const {
    if(buffer_[0] > hostlink::kMetaChannel) return false;
    uint16_t size = uint16_t(buffer_[1] | (buffer_[2] << 8));
    if(size > hostlink::kPayloadMax) return false;
    hostlink::FrameView view;
    return hostlink::decode_frame(buffer_.data(), &view) == hostlink::DecodeResult::Ok;
}

void BoardTap::emit(uint64_t cycles, const FrameSink& sink) {
    hostlink::FrameView view;
    hostlink::decode_frame(buffer_.data(), &view);
    frames_++;
    last_frame_cycles_ = cycles;
    state_ = BoardTapState::Frames;
    if(sink) sink(BoardTapFrame{view.channel, view.size, view.data, cycles});
    // Cleared only after the sink returns, since the payload it was given is valid during the call
    // only.
    buffer_.clear();
}

void BoardTap::feed(uint8_t byte, uint64_t cycles, const FrameSink& sink) {
    bytes_++;
    if(state_ == BoardTapState::Idle) state_ = BoardTapState::Handshake;
    buffer_.push_back(byte);
    if(buffer_.size() < hostlink::kFrameSize) return;
    if(locked_) {
        if(frame_starts_here()) {
            emit(cycles, sink);
            return;
        }
        locked_ = false;
        resyncs_++;
    }
    // Looking for a frame start: slide over the buffer one byte at a time.
    while(buffer_.size() >= hostlink::kFrameSize) {
        if(frame_starts_here()) {
            locked_ = true;
            emit(cycles, sink);
            return;
        }
        // At most one byte goes per byte fed: after 20 bytes of text the first frame completes at
        // byte 1,044, with 20 skipped.
        buffer_.erase(buffer_.begin());
        skipped_++;
    }
}
