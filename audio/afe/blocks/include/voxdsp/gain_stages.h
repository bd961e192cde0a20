// Gain, delay and mixing stages shared by many paths: a gain with a fade
// ramp and optional clipping, a per-sample smoothed gain, a multi-channel
// integer delay and a matrix mixer with coefficient interpolation.
#ifndef VOXDSP_GAIN_STAGES_H
#define VOXDSP_GAIN_STAGES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/aligned_buffer.h"
#include "voxdsp_export.h"

namespace voxdsp {

constexpr float kFadeRate = 0.00390625f;  // 1/256 per sample
constexpr float kClipHigh = 0.9999695f;
constexpr float kClipLow = -1.0f;

// The fade ramp both gain stages share.
struct FadeRamp {
    float value = 1.0f;
    float step = 0.0f;
    void setMuted(bool muted) {
        step = 0.0f;
        value = muted ? 0.0f : 1.0f;
    }
    void start(bool fadeOut) { step = fadeOut ? -kFadeRate : kFadeRate; }
    // The value for this sample, then one step (stopping at 0 and 1).
    float next();
};

class VOXDSP_API GainStage : public AfeBlock {
public:
    GainStage(int32_t channels, int32_t frameLength, bool clip);
    void setGainDb(float db);
    void setMuted(bool muted) { ramp_.setMuted(muted); }
    void startFade(bool fadeOut) { ramp_.start(fadeOut); }
    void reset() override;
    void process(const Frame<float> &input, Frame<float> &output) override;
    float linearGain() const { return linear_; }

private:
    int32_t channels_;
    int32_t frameLength_;
    bool clip_;
    float gainDb_ = 0.0f;
    float linear_ = 1.0f;
    std::vector<float> gains_;
    FadeRamp ramp_;
};

class VOXDSP_API SmoothedGain : public AfeBlock {
public:
    SmoothedGain(int32_t channels, int32_t frameLength, bool clip, float alpha);
    void setGainDb(float db);
    void setMuted(bool muted) { ramp_.setMuted(muted); }
    void reset() override;
    void process(const Frame<float> &input, Frame<float> &output) override;
    float currentGain() const { return current_; }
    // Ends the smoothing: the gain is its target from the next sample on.
    void settle() { current_ = target_; }

private:
    int32_t channels_;
    int32_t frameLength_;
    bool clip_;
    float alpha_;
    float gainDb_ = 0.0f;
    float target_ = 1.0f;
    float current_ = 1.0f;
    std::vector<float> gains_;
    FadeRamp ramp_;
};

struct DelayLineConfig {
    int32_t channels = 0;
    int32_t delay = 0;
    int32_t frameLength = 0;
};

// The input delayed by a whole number of samples, per channel.
class VOXDSP_API DelayLine : public AfeBlock {
public:
    explicit DelayLine(const DelayLineConfig &config);
    void reset() override;
    void process(const Frame<float> &input, Frame<float> &output) override;

private:
    struct Ring {
        std::vector<float> data;
        int32_t write = 0, read = 0, fill = 0;
        bool push(const float *samples, int32_t count);
        bool pop(float *samples, int32_t count);
    };
    DelayLineConfig config_;
    std::vector<Ring> rings_;
};

// Matrix mixer ("MonoGen"): outputs are weighted sums of the inputs, a new
// matrix ramps in over one frame, each output has its own smoothed gain.
class VOXDSP_API MonoGenerator {
public:
    MonoGenerator(int32_t inputs, int32_t outputs, int32_t frameLength);
    // outputs rows of inputs coefficients.
    void setMatrix(const float *matrix);
    // Refuses (and logs) a channel out of range or a gain above 0 dB.
    bool setChannelGainDb(int32_t channel, float db);
    void resetGains();
    // Finishes the ramps at once: a new matrix is fully in and every output
    // is at the gain last set. The gains themselves stay.
    void reset();
    void process(const Frame<float> &input, Frame<float> &output);

private:
    int32_t inputs_, outputs_, frameLength_;
    float reciprocal_;
    std::vector<float> matrices_[2];
    int32_t current_ = 0;
    bool changed_ = false;
    std::vector<std::unique_ptr<SmoothedGain>> gains_;
};

// One direct-form-II biquad step on state {s1, s2}.
inline float biquadStepDf2(float x, const float *b, const float *a, float *s) {
    const float w = x - a[0] * s[0] - a[1] * s[1];
    const float y = b[0] * w + b[1] * s[0] + b[2] * s[1];
    s[1] = s[0];
    s[0] = w;
    return y;
}

}  // namespace voxdsp

#endif
