// Integer-factor resamplers between the capture or playback rate and the
// processing rate: one four-section anti-alias/anti-image set per channel
// (the pipelined kernel, three samples of delay), then decimation or after
// zero-stuffing. The front end uses factor 3.
#ifndef VOXDSP_RESAMPLER_H
#define VOXDSP_RESAMPLER_H

#include <cstdint>

#include "voxdsp/aligned_buffer.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API Resampler {
public:
    // inputLength samples per channel in; the output is inputLength / factor
    // (downsample) or inputLength × factor (upsample) samples. coefficients:
    // 20 floats per channel, or 20 for all when shared; must outlive this.
    Resampler(int32_t inputLength, int32_t numChannels, int32_t factor, const float *coefficients,
              bool sharedCoefficients);

    // Output sample k = filtered input sample k × factor.
    void downsample(const Frame<float> &input, Frame<float> &output);
    // The same, output channel i from input channel channelList[i].
    void downsampleSelected(const Frame<float> &input, Frame<float> &output, const int32_t *channelList);
    // Zero-stuffing, filtering in place and a gain of factor.
    void upsample(const Frame<float> &input, Frame<float> &output);
    void reset();

    int32_t inputLength;
    int32_t numChannels;
    int32_t factor;

private:
    const float *coefficientsOf(int32_t channel) const;
    float *stateOf(int32_t channel);
    void downsampleChannel(const float *in, float *out, int32_t channel);

    const float *coefficients_;
    bool sharedCoefficients_;
    AlignedFloatBuffer state_;
    AlignedFloatBuffer scratch_;
};

// Fills speakers × channels gains (row-major) that mix channels to mono:
// 1 speaker: row 0 all 1/channels; 2: identity of the first two; 3: row 2
// all 1/channels. Other counts log, leave all gains zero and return false.
VOXDSP_API bool monoMixingMatrix(float *gains, int32_t speakers, int32_t channels);

}  // namespace voxdsp

#endif
