// Peak limiters of the playback path, each with a short look-ahead delay:
// the sample-by-sample multi-channel limiter, the frame-based limiter (with
// an optional loudspeaker excursion estimate) and the four-band limiter.
#ifndef VOXDSP_LIMITERS_H
#define VOXDSP_LIMITERS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/crossover.h"
#include "voxdsp/frame.h"
#include "voxdsp/mb_compressor.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Holds peaks under a threshold by lowering a gain while the audio waits in a delay line.
// MchLimiter works out one gain sample by sample and shares it among its channels, whereas Limiter
// derives one target per frame and spreads it over the samples in gains_. MBLimiter owns a set of
// Limiter objects and places them between a crossover and a band mixer. Delay lines, gains and
// hold counters carry over between frames, so frames must arrive in stream order.
class VOXDSP_API MchLimiter : public AfeBlock {
public:
    // Frame channels firstChannel … firstChannel + numChannels − 1 (at most 5).
    MchLimiter(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t firstChannel);

    void applySettings(const ConfLimiter &record);
    void setReleaseTime(float ms);
    void setThreshold(float linear) { threshold_ = linear; }
    void setThreshold_dB(float db);
    void setInputGain(float linear);
    // Depends on bypass but not on limiting: with a look-ahead of 48 samples it returns 48 even
    // while limiting is false, and 0 once bypass is set. A caller that aligns other paths to this
    // one must ask again after changing bypass.
    int32_t getLatency() const { return bypass ? 0 : lookAhead_; }

    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    // While false the block only delays (the volume leveller switches it).
    bool limiting = true;
    float gain() const { return gain_; }
    float threshold() const { return threshold_; }
    float inputGain() const { return inputGain_; }
    int32_t lookAheadSamples() const { return lookAhead_; }
    int32_t holdSamples() const { return static_cast<int32_t>(holdSamples_); }
    int32_t releaseSamples() const { return releaseSamples_; }

private:
    void limitSample(int32_t n, const Frame<float> &input, Frame<float> &output);
    void attack(float peak);

    int32_t numChannels_, frameLength_, samplingRate_, firstChannel_;
    float inputGain_ = 1.0f;
    float threshold_ = 0.999f;
    int32_t lookAhead_;
    float lookAheadInverse_;
    // Unsigned, while holdCounter_ is signed: in a direct comparison the counter is converted, so
    // a value of −1 would count as 4294967295.
    uint32_t holdSamples_;
    int32_t releaseSamples_;
    float releaseInverse_;
    int32_t stride_;
    std::vector<float> delay_;
    int32_t position_ = 0;
    int32_t holdCounter_ = 0, releaseCounter_ = 0;
    float gain_ = 1.0f;
    float releaseStep_ = 0.0f;
};

class VOXDSP_API Limiter : public AfeBlock {
public:
    // Slot i works on frame channel processChannels[i] + numChannels × channelBlock.
    Limiter(int32_t numChannels, int32_t frameLength, int32_t samplingRate, int32_t channelBlock);

    void applySettings(const ConfLimiterV2 &record);
    void setLookAhead(float ms);
    void setHoldTime(float ms);
    void setReleaseTime(float ms);

    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    // This is −30 dB as a linear amplitude, 10^(−30/20) ≈ 0.0316; kMaxThreshold is 0 dB.
    static constexpr float kMinThreshold = 0.031622775f;
    static constexpr float kMaxThreshold = 1.0f;
    float threshold() const { return threshold_; }
    float inputGain() const { return inputGain_; }
    float gain() const { return gain_; }
    float releaseCoefficient() const { return releaseCoef_; }
    int32_t lookAheadSamples() const { return lookAhead_; }
    int32_t holdFrames() const { return holdFrames_; }

private:
    float frameTarget(const float *rows, float threshold) const;
    void fillOutput(Frame<float> &output, float d);
    // n is a sample index within the frame, not a channel, and is not range-checked.
    float rowGain(int32_t n) const { return gains_[n]; }

    int32_t numChannels_, frameLength_, samplingRate_, channelBlock_;
    float inputGain_ = 1.0f;
    float threshold_ = 1.0f;
    float excursionThreshold_ = 1.0f, excursionFullScale_ = 5.0f;
    int32_t lookAhead_ = 0;
    int32_t holdFrames_ = 0;
    // Row r starts at r × lookAhead_, so with 48 samples row 2 starts at 96. A new look-ahead
    // moves the start of each row after the first, and samples stored under the old length no
    // longer line up.
    std::vector<float> delay_;  // 5 rows of lookAhead_
    int32_t holdCounter_ = 0;
    float attackStep_ = 0.0f;
    float gain_ = 1.0f, target_ = 1.0f;
    float releaseCoef_ = 0.0f;
    std::vector<float> history_;
    int32_t historyPosition_ = 0;
    // With 2 channels and channelBlock 3, an entry of 1 addresses frame channel 1 + 2 × 3 = 7,
    // which is channel 1 of band 3 in the layout MBMixer sums.
    std::vector<int32_t> processChannels_;
    std::vector<float> copy_;  // numChannels rows of frameLength
    bool excursionEnabled_ = false;
    std::vector<float> biquadState_;
    float biquad1_[5] = {0, 0, 1, 0, 0};
    float biquad2_[5] = {0, 0, 1, 0, 0};
    std::vector<float> excursion_;
    std::vector<float> gains_;  // the frame's per-sample gain
};

class VOXDSP_API MBLimiter {
public:
    MBLimiter(int32_t frameLength, int32_t samplingRate, const ConfMBLimiter &record);

    void applySettings(const ConfMBLimiter &record);
    void reset();
    void process(const Frame<float> &input, Frame<float> &output);
    float getBandThreshold(int32_t band) const;

    bool bypass;
    int32_t numBands() const { return numBands_; }
    // The limiter stays owned by limiters_, so the reference must not outlive this object; b is
    // not range-checked.
    Limiter &band(int32_t b) { return *limiters_[b]; }

private:
    // Declared ahead of numBands_ and frameLength_ and so initialised before them; an initialiser
    // here cannot read those members.
    std::vector<std::unique_ptr<Limiter>> limiters_;
    FilterBank filterBank_;
    MBMixer mixer_;
    int32_t numChannels_, numBands_, frameLength_, samplingRate_;
    Frame<float> bandFrame_;
    Frame<float> remapFrame_;
    std::vector<int32_t> processBands_, processChannels_;
    bool remap_ = false;
    std::vector<float> bandThreshold_;
};

}  // namespace voxdsp

#endif
