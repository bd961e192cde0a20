/*
 * Allocates an FFmpeg audio frame with its sample buffer and frees both at the end.
 */
#include <new>

#include "ffmpeg/Ffmpeg.h"
#include "ffmpeg/Frame.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace ffmpeg {

Frame::Frame(int sampleFormat, uint64_t channelLayout, int sampleRate, int samples)
    : frame(av_frame_alloc()), timeBase{1, sampleRate} {
    if (!frame) throw std::bad_alloc();
    frame->format = sampleFormat;
    frame->sample_rate = sampleRate;
    frame->nb_samples = samples;
    av_channel_layout_from_mask(&frame->ch_layout, channelLayout);
    // Sizes the buffer from the format, sample count and layout set above.
    const int result = av_frame_get_buffer(frame, 0);
    if (result < 0) {
        // The destructor does not run after a throwing constructor.
        av_frame_free(&frame);
        throw error(result, "av_frame_get_buffer failed");
    }
}

Frame::~Frame() { av_frame_free(&frame); }

}  // namespace ffmpeg
