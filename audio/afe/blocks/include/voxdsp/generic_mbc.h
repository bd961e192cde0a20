// The generic multi-band compressor (mean power) and limiter (peak): per
// channel-band input volumes, two biquads in each band's path, smoothed
// levels and gains, optional look-ahead and a full-band limiter after the
// band sum.
#ifndef VOXDSP_GENERIC_MBC_H
#define VOXDSP_GENERIC_MBC_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover.h"
#include "voxdsp/frame.h"
#include "voxdsp/mb_compressor.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Splits the input into bands with filterBank_, controls the level of each band and adds the bands
// up again with mixer_. The steps detect, computeBandGains and applyGains take no arguments and
// hand their results on through members, so their order matters: levels come before gains, and
// gains before their use. Only applyFullBandLimiter is given a frame, because it works on the
// summed signal. Levels, gains, filter states and rings last from frame to frame, so one object
// serves one continuous stream.
class VOXDSP_API GenericMBC {
public:
    enum Mode : int32_t { kCompressor = 0, kLimiter = 1 };

    GenericMBC(int32_t frameLength, int32_t samplingRate, const ConfGenericMBC &record, int32_t mode);

    void applySettings(const ConfGenericMBC &record);
    void reset();
    void process(const Frame<float> &input, Frame<float> &output);

    bool bypass;
    int32_t numChannels() const { return numChannels_; }
    int32_t lookAheadSamples() const { return lookAhead_; }
    float channelFactor() const { return channelFactor_; }
    float smoothedGain(int32_t band) const { return smoothedGain_[band]; }
    float fullBandGain() const { return fullBandGain_; }

private:
    void detect();
    void computeBandGains();
    void applyGains();
    void applyFullBandLimiter(Frame<float> &frame);
    void validateSlots(const ConfGenericMBC &record);
    void readBiquad(const AlignedBuffer &values, float *coefficients, const char *name);

    // Members are initialised in declaration order, so filterBank_ and mixer_ are built before
    // numChannels_, numBands_ and frameLength_ hold values; their sizes must come from the
    // constructor's arguments.
    FilterBank filterBank_;
    MBMixer mixer_;
    bool compressorMode_;
    bool noLookAhead_ = true;
    bool bypassBiquad1_, bypassBiquad2_;
    int32_t numChannels_, numBands_, frameLength_, samplingRate_;
    float channelFactor_ = 0.0f;
    float dbFactor_;
    Frame<float> bandFrame_;
    Frame<float> remapFrame_;
    std::vector<float> inputVolume_, frameLevel_, level_;
    std::vector<float> levelAttack_, levelRelease_, bandLevel_, smoothedGain_, previousGain_, slope_, thresholdDb_,
        thresholdLinear_, gainSmoothAttack_, gainSmoothRelease_;
    std::vector<uint8_t> unityBand_;
    std::vector<std::vector<float>> gainCurve_;
    std::vector<float> ramp_;
    // That makes four floats per channel-band, so channel-band 3 starts at index 12.
    std::vector<float> biquadState_;  // per channel-band: w1, w2 of biquad 1, then of biquad 2
    float biquad1_[5] = {0, 0, 1, 0, 0};
    float biquad2_[5] = {0, 0, 1, 0, 0};
    std::vector<std::vector<float>> work_;
    int32_t lookAhead_ = 0;
    std::vector<std::vector<float>> rings_;
    std::vector<int32_t> ringPosition_;
    std::vector<int32_t> processBands_, processChannels_;
    bool remap_ = false;
    bool debug_ = false;
    int32_t frameCounter_ = 0;
    bool fullBandEnabled_ = false;
    std::vector<float> fullBandLevel_;
    float fullBandGain_ = 0.0f;
    float fullBandLevelAttack_ = 0, fullBandLevelRelease_ = 0, fullBandGainAttack_ = 0, fullBandGainRelease_ = 0;
    float fullBandSlope_ = 0, fullBandThresholdDb_ = 0, fullBandThresholdLinear_ = 0;
};

}  // namespace voxdsp

#endif
