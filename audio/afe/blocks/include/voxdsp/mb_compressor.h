// Multi-band dynamics of the playback path: the band mixer that adds the
// crossover's bands back together, and the power-based multi-band
// compressor (also the single-band one when it has one band).
#ifndef VOXDSP_MB_COMPRESSOR_H
#define VOXDSP_MB_COMPRESSOR_H

#include <cstdint>
#include <vector>

#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API MBMixer {
public:
    MBMixer(int32_t numChannels, int32_t numBands, int32_t frameLength);
    // Output channel c = the sum of band-frame channels b × numChannels + c
    // in band order; bypassed, a copy of the band frame's first channels.
    void sumBands(const Frame<float> &bands, Frame<float> &output) const;

    int32_t numChannels;
    int32_t numBands;
    int32_t frameLength;
    bool bypass = false;
};

class VOXDSP_API MBCompressor {
public:
    MBCompressor(int32_t frameLength, int32_t samplingRate, const ConfMBCompressor &record);

    void applySettings(const ConfMBCompressor &record);
    void reset();
    // Frames of at least the configured channels and frame length.
    void process(const Frame<float> &input, Frame<float> &output);

    bool bypass;
    int32_t numChannels() const { return numChannels_; }
    int32_t numBands() const { return numBands_; }
    int32_t lookAheadSamples() const { return lookAhead_; }
    float attackCoefficient(int32_t band) const { return attack_[band]; }
    float releaseCoefficient(int32_t band) const { return release_[band]; }
    // The smoothed power of the band slot (after its input gain) and its gain.
    float bandLevel(int32_t band) const { return bandLevel_[band]; }
    float targetGain(int32_t band) const { return targetGain_[band]; }

private:
    void computeBandGains();
    void applyGains();
    void validateSlots(const ConfMBCompressor &record);

    FilterBank filterBank_;
    MBMixer mixer_;
    int32_t numChannels_;
    int32_t numBands_;
    int32_t frameLength_;
    int32_t samplingRate_;
    Frame<float> bandFrame_;
    Frame<float> remapFrame_;
    std::vector<float> inputGain_, outputGain_, combinedGain_, attack_, release_, slope_, thresholdDb_, thresholdPower_,
        bandLevel_, targetGain_, previousGain_;
    std::vector<float> level_;
    std::vector<std::vector<float>> gainCurve_;
    std::vector<float> ramp_;
    int32_t lookAhead_ = 0;
    std::vector<std::vector<float>> rings_;
    std::vector<int32_t> ringPosition_;
    std::vector<int32_t> processBands_;
    std::vector<int32_t> processChannels_;
    bool remap_ = false;
};

}  // namespace voxdsp

#endif
