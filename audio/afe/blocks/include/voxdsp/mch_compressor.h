// The band compressor of the multi-band compressor-limiter: up to five
// channels share one gain derived from the first channel (or the first two),
// measured in 1 ms blocks while a channel carries signal above its floor,
// applied at 48 kHz with a 16 ms look-ahead.
#ifndef VOXDSP_MCH_COMPRESSOR_H
#define VOXDSP_MCH_COMPRESSOR_H

#include <cstdint>
#include <vector>

#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API MchCompressor {
public:
    static constexpr int32_t kMaxChannels = 5;
    static constexpr int32_t kLookAheadSamples = 768;

    // Channels offset … offset + numChannels − 1 of the frames.
    MchCompressor(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t channelOffset);

    void setInputGain(float linear);
    void setRatio(float ratio);
    void setThreshold(float db);
    void setMinGain(float db);
    void reset();
    void process(const Frame<float> &input, Frame<float> &output);

    bool bypass = false;
    bool bypassLookAhead = false;
    float gain() const { return gain_; }
    float level(int32_t channel) const { return level_[channel]; }
    float inputGain() const { return inputGain_; }
    float ratioFactor() const { return ratioFactor_; }
    float thresholdDb() const { return thresholdDb_; }
    float minGainDb() const { return minGainDb_; }

private:
    void updateDetectors(int32_t channel, float energy);
    void computeGain();

    int32_t numChannels_, frameLength_, samplingRate_, offset_;
    int32_t blockLength_, blocksPerFrame_;
    float stereoWeight_;
    float inputGain_ = 1.0f;
    float thresholdDb_ = -12.0f, thresholdPower_ = 0.0630957335f;
    float ratioFactor_ = 0.23076923f;
    float minGainDb_ = -10.0f, minGain_ = 0.31622776f;
    float fast_[kMaxChannels] = {}, floor_[kMaxChannels] = {}, level_[kMaxChannels] = {};
    std::vector<float> delay_;
    int32_t writeIndex_ = 0;
    float combinedLevel_ = 0.05f;
    float gain_ = 1.0f;
    std::vector<float> block_;  // the gained 1 ms block, channel-major
};

}  // namespace voxdsp

#endif
