// The shared audio frame of the encoder chains: an owned libavutil frame
// with its buffers and the time base of its timestamps (1/sample rate).
#ifndef FFMPEG_FRAME_H
#define FFMPEG_FRAME_H

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>

#include "oxaengine_export.h"

namespace ffmpeg {

class OXA_EXPORT Frame {
public:
    // Allocates `samples` samples of the format (a libavutil sample format),
    // layout (a channel mask) and rate; std::bad_alloc when the frame cannot
    // be made, ffmpeg::error(code, "av_frame_get_buffer failed") when its
    // buffers cannot.
    Frame(int sampleFormat, uint64_t channelLayout, int sampleRate, int samples);
    ~Frame();
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    AVFrame *frame;
    AVRational timeBase;
};

}  // namespace ffmpeg

#endif
