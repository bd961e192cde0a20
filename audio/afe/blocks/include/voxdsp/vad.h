// Voice activity detection: a per-channel detector voting over three
// spectral features that each follow their own background, and the
// multi-channel block that ORs the channels' decisions and averages their
// speech and noise levels for the reports.
#ifndef VOXDSP_VAD_H
#define VOXDSP_VAD_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voxdsp/fft.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One tracked feature: a smoothed value, a floor that falls fast and rises
// slowly (refreshed to the recent minimum every 125 frames), a flag when the
// smoothed value stands out from the floor, and speech and noise class means.
class VOXDSP_API AdaptiveFeatureTracker {
public:
    static constexpr float kSmoothOld = 0.88255394f;
    static constexpr float kSmoothNew = 0.117446065f;
    static constexpr float kFloorFall = 0.6671289f;
    static constexpr float kFloorRise = 0.003513813f;
    static constexpr int32_t kRefreshFrames = 125;
    static constexpr float kEmptyRatio = 0.000001f;

    AdaptiveFeatureTracker() { reset(); }
    void reset();
    void update(float value);
    bool flag() const { return flag_; }
    void setMultiplier(float value) { multiplier_ = value; }
    // Moves the speech mean (vote ≥ 0.6), both means a little (0.3 ≤ vote <
    // 0.6) or the noise mean (vote < 0.3) toward the smoothed value and
    // publishes speech mean / noise mean.
    void adaptClasses(float vote);
    float speechMean() const { return speechMean_; }
    float ratio() const { return ratio_; }
    float smoothed() const { return smoothed_; }
    float floor() const { return floor_; }

private:
    bool first_ = true;
    bool flag_ = false;
    float multiplier_ = 1.0f;
    float smoothed_ = 0.0f;
    float floor_ = 0.0f;
    float windowMinimum_ = 0.0f;
    int32_t windowCount_ = 0;
    float speechMean_ = 0.0f;
    float noiseMean_ = 0.0f;
    float ratio_ = 0.0f;
};

// The three features of one frame of a samples through a 2a-point transform.
class VOXDSP_API VadFeatures {
public:
    static constexpr int32_t kFirstBin = 20;
    static constexpr int32_t kLastBin = 80;
    static constexpr int32_t kFirstLag = 32;
    static constexpr int32_t kLastLag = 127;

    explicit VadFeatures(int32_t frameLength);
    ~VadFeatures();
    VadFeatures(const VadFeatures &) = delete;
    VadFeatures &operator=(const VadFeatures &) = delete;

    void compute(const float *samples);
    float bandEnergy() const { return energy_; }
    float weightedSum() const { return weighted_; }
    float periodicity() const { return periodicity_; }
    const float *autocorrelation() const { return autocorrelation_.data(); }
    void clear();

private:
    void periodicityFromAutocorrelation();

    int32_t length_;
    int32_t transformLength_;
    FftPlan *plan_;
    std::vector<float> time_;
    std::vector<float> packed_;
    std::vector<float> autocorrelation_;
    float energy_ = 0.0f;
    float weighted_ = 0.0f;
    float periodicity_ = 0.0f;
    float scale_;
};

class VOXDSP_API VadCore {
public:
    static constexpr int32_t kTrackers = 11;
    static constexpr int32_t kHangoverFrames = 50;
    static constexpr float kVoteThreshold = 0.6f;

    explicit VadCore(int32_t frameLength);
    virtual ~VadCore() = default;
    // Decides one frame of `channel`; returns the hangover counter after it.
    virtual int32_t process(const Frame<float> &frame, int32_t channel, uint8_t *decision);
    virtual void reset();
    virtual void setFlag(uint8_t value) { flag_ = value; }
    virtual void captureTracker() { captured_ = trackers_[3].speechMean(); }
    virtual float speechLevel() const { return speech_; }
    virtual float noiseLevel() const { return noise_ < 1.0f ? 1.0f : noise_; }

    float vote() const { return vote_; }
    float captured() const { return captured_; }
    uint8_t flag() const { return flag_; }
    const AdaptiveFeatureTracker &tracker(int32_t i) const { return trackers_[i]; }
    const VadFeatures &features() const { return features_; }

private:
    VadFeatures features_;
    AdaptiveFeatureTracker trackers_[kTrackers];
    float vote_ = 0.0f;
    float featureValues_[3] = {};
    float published_[6] = {};
    float captured_ = 0.0f;
    float speech_ = 0.0f;
    float noise_ = 0.0f;
    int32_t hangover_ = 0;
    uint8_t flag_ = 0;
};

// Metrics record of the reports: 0, then the two averaged levels.
struct VadMetrics {
    int32_t reserved = 0;
    int32_t speechLevel = 0;
    int32_t noiseLevel = 0;
};

class VOXDSP_API MultiChannelVad {
public:
    static constexpr float kInputScale = 32768.0f;

    MultiChannelVad(int32_t channels, int32_t frameLength);
    void process(const Frame<float> &frame);
    void reset();
    void getMetrics(VadMetrics *out) const;
    uint8_t decision() const { return decision_; }
    uint8_t channelDecision(int32_t c) const { return decisions_[c]; }
    void setBypass(bool flag) { bypass_ = flag; }
    void setEnable(bool flag) { enable_ = flag; }
    void setOutputScales(float a, float b) {
        scaleA_ = a;
        scaleB_ = b;
    }
    VadCore &detector(int32_t c) { return *detectors_[c]; }

private:
    int32_t channels_;
    int32_t frameLength_;
    std::vector<std::unique_ptr<VadCore>> detectors_;
    std::vector<uint8_t> decisions_;
    uint8_t decision_ = 1;
    bool bypass_ = false;
    bool enable_ = true;
    Frame<float> work_;
    float scaleA_ = 1.0f;
    float scaleB_ = 1.0f;
    float metricA_ = 0.0f;
    float metricB_ = 0.0f;
    mutable std::mutex mutex_;
};

}  // namespace voxdsp

#endif
