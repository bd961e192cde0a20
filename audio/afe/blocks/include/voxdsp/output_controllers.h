// Small controllers of the playback output: the channel mapper's use-case
// selection, the normalised level reporter of the visual level indicator,
// the battery-dependent output limiter threshold and the microphone
// occlusion fallback.
#ifndef VOXDSP_OUTPUT_CONTROLLERS_H
#define VOXDSP_OUTPUT_CONTROLLERS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "voxdsp/conf_mbcl.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/frame.h"
#include "voxdsp/limiters.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API ChannelMapper {
public:
    static constexpr int32_t kUseCases = 5;
    explicit ChannelMapper(const ConfChannelMapper &record);
    // Use cases 0 … 4 select their mapping vector; others are logged and ignored.
    void SetMapper(int32_t useCase);
    // Gain of input k to output j at j + k × outputs.
    const std::vector<float> &mapping() const { return mapping_; }
    int32_t useCase() const { return useCase_; }

private:
    uint32_t inputs_, outputs_;
    std::vector<std::vector<float>> useCases_;
    std::vector<float> mapping_;
    int32_t useCase_ = -1;
};

class VOXDSP_API NormalizedLevelReporter {
public:
    static constexpr int32_t kBlockLength = 512;
    static constexpr float kWindow = 150.0f;

    NormalizedLevelReporter(bool bypass, int32_t frameLength);
    void reset();
    // The frame thread: the first channel's level.
    void process(const Frame<float> &frame);
    // The reporting side: 0 … 1 within the level window.
    float normalizedLevel() const;

private:
    bool bypass_;
    int32_t frameLength_;
    int32_t framesPerBlock_;
    double energy_ = 0.0;
    int32_t frames_ = 0;
    float floor_ = -1.0f;
    float rms_ = 0.0f;
    mutable std::mutex lock_;
};

class VOXDSP_API BatteryLevelHandler {
public:
    // `limiter` (the output limiter) may be null: nothing is driven then.
    BatteryLevelHandler(const ConfBatteryLevelHandler &record, MchLimiter *limiter);
    void onBatteryLevelChanged(float level);
    float thresholdDb() const { return currentDb_; }
    float baseDb() const { return baseDb_; }
    // The curve's value at x (step or linear; 0 outside it or for other types).
    static float evaluate(const ConfInterpolationCurve &curve, float x);

private:
    std::shared_ptr<ConfInterpolationCurve> curve_;
    MchLimiter *limiter_;
    float baseDb_ = 0.0f, currentDb_ = 0.0f;
};

class VOXDSP_API MicOcclusionFallback {
public:
    explicit MicOcclusionFallback(const ConfMicOcclusionDetector &record);
    // Copies the chosen microphone of `processed` into channel 0 of `out`
    // while enabled and active.
    void apply(const Frame<float> &processed, Frame<float> &out, std::mutex &afeLock);

    bool enabled() const { return enabled_; }
    bool active = false;
    int32_t microphone = 0;
    int32_t count = 3;

private:
    bool enabled_;
};

}  // namespace voxdsp

#endif
