// Interleaved host samples to and from the front end's planar frames, and
// the buffer operations the nodes share. A format a conversion does not take
// is refused (false, logged) and the destination is left untouched.
#ifndef VOXDSP_ASP_CONVERSION_H
#define VOXDSP_ASP_CONVERSION_H

#include <cstdint>

#include "voxdsp/asp/asp_types.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace asp {
namespace audio {

// `frames` instants of `channels` interleaved samples; the frame's own
// channel count must be at least `channels` (the rest is left alone).
VOXDSP_API bool toQ31Frame(const void *in, asp_audio_format_t format, int32_t channels, int32_t frames,
                           voxdsp::Frame<int32_t> *out);
VOXDSP_API bool fromQ31Frame(const voxdsp::Frame<int32_t> &in, int32_t channels, int32_t frames, void *out,
                             asp_audio_format_t format);
VOXDSP_API bool toFloatFrame(const void *in, asp_audio_format_t format, int32_t channels, int32_t frames,
                             voxdsp::Frame<float> *out);
VOXDSP_API bool fromFloatFrame(const voxdsp::Frame<float> &in, int32_t channels, int32_t frames, void *out,
                               asp_audio_format_t format);
VOXDSP_API bool fromPcm16Frame(const voxdsp::Frame<int16_t> &in, int32_t channels, int32_t frames, void *out,
                               asp_audio_format_t format);

VOXDSP_API bool toMonoAverage(const void *in, asp_audio_format_t inFormat, int32_t inChannels, int32_t inFrames,
                              void *out, asp_audio_format_t outFormat, int32_t outChannels, int32_t outFrames);
VOXDSP_API bool passthroughFirstChannelOnly(const void *in, asp_audio_format_t inFormat, int32_t inDepth,
                                            int32_t inChannels, int32_t inRate, int32_t inFrames, void *out,
                                            asp_audio_format_t outFormat, int32_t outDepth, int32_t outChannels,
                                            int32_t outRate, int32_t outFrames);

}  // namespace audio
}  // namespace asp

#endif
