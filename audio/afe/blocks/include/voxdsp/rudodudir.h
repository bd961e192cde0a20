// The loudness leveller of the automatic volume levelling: K-weighted-like
// loudness of up to five channels, smoothed by content mode, mapped through
// a compress / unity / boost / fade gain curve and applied once per block
// to the input delayed by 768 samples.
#ifndef VOXDSP_RUDODUDIR_H
#define VOXDSP_RUDODUDIR_H

#include <array>
#include <cstdint>
#include <vector>

#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API Rudodudir {
public:
    static constexpr int32_t kMaxChannels = 5;
    static constexpr int32_t kDelay = 768;
    // a1, a2, b0, b1, b2.
    using Section = std::array<float, 5>;

    Rudodudir(int32_t numChannels, int32_t blockLength, int32_t samplingRate);

    void setAttackTime(float seconds);
    void setReleaseTime(float seconds);
    void setCompressionThreshold(float db);
    void setCompressionRatio(float ratio);
    void setBoostThreshold(float db);
    void setBoostRatio(float ratio);
    void setExpansionThreshold(float db);
    void setExpansionRatio(float ratio);
    void setMaxBoost(float db);
    void setFloor(float db);
    void setLevelOffset(float db);
    void setWeightingFilter(const Section &section);
    void setLoudnessHighPass(int32_t cutoffCode);
    void setContentType(int32_t mode) { mode_ = mode; }

    void reset();
    void process(const Frame<float> &input, Frame<float> &output);

    // The weighting chain of one channel (state carried between calls).
    void weight(int32_t channel, const float *in, float *out, int32_t count);
    // The static curve: the target gain (linear) of a level in dB.
    float gainForLevel(float levelDb) const;
    // The 48 kHz Butterworth high-pass of a cutoff code (60 Hz for unknown codes).
    static Section highPass(int32_t cutoffCode);

    bool bypass = false;
    bool holdAtUnity = true;
    float gain() const { return gain_; }
    float level() const { return level_; }
    float silenceLevel() const { return silence_; }

private:
    int32_t frames(double seconds) const;
    float coefficient(double seconds) const;
    float smoothingMode2(float p);
    float smoothingGated(float p);
    void updateGain();

    int32_t numChannels_, blockLength_, samplingRate_;
    int32_t mode_ = 0;
    float compressionDb_ = 0.0f, compressionFactor_ = 0.0f;
    float boostDb_ = -10.0f, boostFactor_ = 0.5f;
    float maxBoostDb_ = 15.0f, maxBoost_ = 5.623413f;
    float expansionDb_ = -55.0f, expansionFactor_ = 0.8181818f;
    float floorDb_ = -96.0f, floorPower_ = 2.5118843e-10f;
    float offsetPower_ = 1.0f;
    float attackSeconds_ = 0.5f, releaseSeconds_ = 10.0f;
    float attack_, release_;
    float weights_[kMaxChannels] = {1, 1, 1, 1, 1};
    float unityGlide_, silenceCoef_;
    int32_t quietFrames_, rampFrames_, deepDropFrames_, fastWindowFrames_;
    Section sections_[4];
    std::vector<float> filterState_;  // per channel: two values per section
    float level_ = 0.001f, silence_ = 0.001f, gain_ = 1.0f;
    int32_t attackFree_ = 0, ramp_ = 0, deepDrop_ = 0, fastWindow_ = 0;
    std::vector<float> delay_;
    int32_t position_ = 0;
    std::vector<float> scratch_;
};

}  // namespace voxdsp

#endif
