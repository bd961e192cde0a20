/*
 * Decides for each frame whether speech is present, per channel and then combined, and estimates
 * speech and noise levels. Two transforms yield three features, and a tracker for each compares
 * its smoothed value with an adapting floor. The share of trackers above their floor is the vote,
 * which drives the decision, the class means and the levels. Detector state carries over between
 * frames, so they must arrive in order.
 */
#include "voxdsp/vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxdsp {
namespace {

// Class-mean weights of the smoothed value, by vote.
constexpr float kSpeechVote = 0.6f;
// Three voting trackers allow votes of 0, 1/3, 2/3 and 1: 2/3 and up adapts as speech, 1/3 as
// uncertain, 0 as noise.
constexpr float kNoiseVote = 0.3f;
constexpr float kClassStep = 0.05f;
constexpr float kUncertainStep = 0.01f;

constexpr float kMultipliers[3] = {2.32f, 1.48f, 2.08f};
constexpr float kPeriodicityGain = 0.8f;
constexpr float kSpeechDecay = 0.95f;
constexpr float kSpeechStep = 0.01f;
constexpr float kNoiseStep = 0.006f;
constexpr int32_t kPrimary = 3;

float movedToward(float value, float target, float step) { return value + step * (target - value); }

}  // namespace

void AdaptiveFeatureTracker::reset() {
    first_ = true;
    flag_ = false;
    smoothed_ = floor_ = windowMinimum_ = 0.0f;
    windowCount_ = 0;
    speechMean_ = noiseMean_ = ratio_ = 0.0f;
}

void AdaptiveFeatureTracker::update(float value) {
    if (first_) {
        first_ = false;
        // Seeding with the first value spares the floor a slow climb from zero, during which
        // ordinary noise would raise the flag.
        smoothed_ = floor_ = windowMinimum_ = speechMean_ = noiseMean_ = value;
        windowCount_ = 1;
        flag_ = false;
        return;
    }
    smoothed_ = kSmoothOld * smoothed_ + kSmoothNew * value;
    floor_ = movedToward(floor_, smoothed_, smoothed_ < floor_ ? kFloorFall : kFloorRise);
    windowMinimum_ = std::min(windowMinimum_, smoothed_);
    // The slow rise alone would take minutes to follow a noise that got
    // louder: the floor takes the window's minimum when that is higher.
    if (++windowCount_ >= kRefreshFrames) {
        floor_ = std::max(floor_, windowMinimum_);
        windowMinimum_ = smoothed_;
        windowCount_ = 0;
    }
    // With a multiplier of 2.32 and a floor of 1, a smoothed value of 2.4 raises the flag and 2.3
    // does not.
    flag_ = smoothed_ > multiplier_ * floor_;
}

// Needs update to have run for the frame, as both means move toward smoothed_. An uncertain vote
// moves both, at a fifth of the usual step.
void AdaptiveFeatureTracker::adaptClasses(float vote) {
    if (vote >= kSpeechVote) {
        speechMean_ = movedToward(speechMean_, smoothed_, kClassStep);
    } else if (vote >= kNoiseVote) {
        speechMean_ = movedToward(speechMean_, smoothed_, kUncertainStep);
        noiseMean_ = movedToward(noiseMean_, smoothed_, kUncertainStep);
    } else {
        noiseMean_ = movedToward(noiseMean_, smoothed_, kClassStep);
    }
    ratio_ = noiseMean_ > 0.0f ? speechMean_ / noiseMean_ : kEmptyRatio;
}

// Doubling the length pads the frame with zeros, so the circular autocorrelation does not wrap
// around at the lags used. For 256 samples the transform has 512 points, and packed_ holds 257
// complex bins in 514 floats.
VadFeatures::VadFeatures(int32_t frameLength)
    : length_(frameLength), transformLength_(2 * frameLength), plan_(fftPlanCreate(2 * frameLength, 1)),
      time_(static_cast<size_t>(2 * frameLength)), packed_(static_cast<size_t>(2 * frameLength + 2)),
      autocorrelation_(static_cast<size_t>(frameLength)), scale_(2.0f / static_cast<float>(2 * frameLength)) {}

VadFeatures::~VadFeatures() { fftPlanDestroy(plan_); }

void VadFeatures::clear() {
    std::fill(time_.begin(), time_.end(), 0.0f);
    std::fill(packed_.begin(), packed_.end(), 0.0f);
    std::fill(autocorrelation_.begin(), autocorrelation_.end(), 0.0f);
    energy_ = weighted_ = periodicity_ = 0.0f;
}

void VadFeatures::compute(const float *samples) {
    const int32_t n = transformLength_;
    const int32_t half = n / 2;
    // time_ still holds values from the previous call, so its upper half must be cleared to act as
    // padding.
    std::fill(time_.begin(), time_.end(), 0.0f);
    std::fill(packed_.begin(), packed_.end(), 0.0f);
    std::memcpy(time_.data(), samples, static_cast<size_t>(length_) * sizeof(float));
    fftRealExecute(time_.data(), packed_.data(), plan_);

    time_[0] = packed_[0] * packed_[0];
    // Real input has equal power in bins k and n - k, so mirroring completes the spectrum. Bins 0
    // and half have no partner.
    for (int32_t k = 1; k < half; ++k) {
        const float p = packed_[2 * k] * packed_[2 * k] + packed_[2 * k + 1] * packed_[2 * k + 1];
        time_[k] = p;
        time_[n - k] = p;
    }
    time_[half] = packed_[2 * half] * packed_[2 * half];

    float energy = 0.0f;
    float weighted = 0.0f;
    for (int32_t k = kFirstBin; k <= std::min(kLastBin, half); k += 2) {
        energy += time_[k];
        weighted += static_cast<float>(k) * time_[k];
    }
    energy_ = energy;
    // scale_ is one over the frame length: at 256 samples, bin 64 weighs 0.25.
    weighted_ = scale_ * weighted;

    // The power spectrum is real and even: its forward transform is n times
    // the circular autocorrelation.
    fftRealExecute(time_.data(), packed_.data(), plan_);
    const float inverse = 1.0f / static_cast<float>(n);
    for (int32_t i = 0; i < length_; ++i) autocorrelation_[i] = packed_[2 * i] * inverse;
    periodicityFromAutocorrelation();
}

void VadFeatures::periodicityFromAutocorrelation() {
    const float r0 = autocorrelation_[0];
    float maximum = -r0;
    float minimum = r0;
    const int32_t last = std::min(kLastLag, length_ - 1);
    for (int32_t i = kFirstLag; i <= last; ++i) {
        // With r0 of 1, a correlation of 0.5 gives 0.8 and a full match gives 0. The clamp keeps
        // rounding from putting a negative number under the root.
        const float d = kPeriodicityGain * std::sqrt(std::max(0.0f, 2.0f * (r0 - autocorrelation_[i])));
        if (d > maximum)
            maximum = d;
        else if (d < minimum)
            minimum = d;
    }
    // An all-zero frame leaves maximum at zero, and the result is then 0 instead of NaN.
    periodicity_ = maximum != 0.0f ? minimum / maximum : 0.0f;
}

VadCore::VadCore(int32_t frameLength) : features_(frameLength) { reset(); }

void VadCore::reset() {
    vote_ = 0.0f;
    features_.clear();
    std::fill(std::begin(featureValues_), std::end(featureValues_), 0.0f);
    std::fill(std::begin(published_), std::end(published_), 0.0f);
    speech_ = noise_ = captured_ = 0.0f;
    hangover_ = 0;
    for (AdaptiveFeatureTracker &t : trackers_) t.reset();
    for (int32_t i = 0; i < kPrimary; ++i) trackers_[i].setMultiplier(kMultipliers[i]);
}

int32_t VadCore::process(const Frame<float> &frame, int32_t channel, uint8_t *decision) {
    vote_ = 0.0f;
    *decision = 0;
    const float *samples = frame.data + static_cast<int64_t>(channel) * frame.capacity;
    features_.compute(samples);
    featureValues_[0] = features_.weightedSum();
    featureValues_[1] = features_.periodicity();
    featureValues_[2] = features_.bandEnergy();

    int32_t flagged = 0;
    for (int32_t i = 0; i < kPrimary; ++i) {
        trackers_[i].update(featureValues_[i]);
        flagged += trackers_[i].flag() ? 1 : 0;
    }
    vote_ = static_cast<float>(flagged) / static_cast<float>(kPrimary);
    // The vote must be complete before this loop, since it steers every adaptation. Trackers 3 to
    // 8 follow the means and ratios in pairs (7 and 8 for i = 2) and do not vote.
    for (int32_t i = 0; i < kPrimary; ++i) {
        trackers_[i].adaptClasses(vote_);
        published_[2 * i] = trackers_[i].speechMean();
        published_[2 * i + 1] = trackers_[i].ratio();
        trackers_[kPrimary + 2 * i].update(published_[2 * i]);
        trackers_[kPrimary + 2 * i + 1].update(published_[2 * i + 1]);
    }

    const bool speech = vote_ >= kVoteThreshold;
    if (speech) *decision = 1;
    const float energy = featureValues_[2];
    // Counting down first lets a speech frame restart the full count. Once it is 0, silence takes
    // a speech level of 1 to 0.95 by decay and then to 0.9405 by the step below.
    if (hangover_ > 0) --hangover_;
    if (hangover_ == 0) speech_ *= kSpeechDecay;
    if (speech) {
        hangover_ = kHangoverFrames;
        speech_ = movedToward(speech_, energy, kSpeechStep);
        return hangover_;
    }
    if (hangover_ == 0) speech_ = movedToward(speech_, energy, kSpeechStep);
    noise_ = movedToward(noise_, energy, kNoiseStep);
    return hangover_;
}

MultiChannelVad::MultiChannelVad(int32_t channels, int32_t frameLength)
    : channels_(channels), frameLength_(frameLength), decisions_(static_cast<size_t>(std::max(channels, 0))),
      work_(1, frameLength) {
    for (int32_t c = 0; c < channels; ++c) detectors_.push_back(std::make_unique<VadCore>(frameLength));
}

void MultiChannelVad::reset() {
    for (auto &d : detectors_) d->reset();
}

void MultiChannelVad::process(const Frame<float> &frame) {
    // Reports speech with zero levels and leaves the detectors' state as it was.
    if (bypass_ || !enable_) {
        decision_ = 1;
        std::lock_guard<std::mutex> lock(mutex_);
        metricA_ = metricB_ = 0.0f;
        return;
    }
    // Divides by the configured channels: with 4 configured and 2 in the frame, the absent ones
    // count as 0.
    const float share = channels_ > 0 ? 1.0f / static_cast<float>(channels_) : 0.0f;
    const int32_t count = std::min(frameLength_, frame.length);
    float a = 0.0f;
    float b = 0.0f;
    uint8_t combined = 0;
    for (int32_t c = 0; c < channels_ && c < frame.channels; ++c) {
        // work_ is shared by the channels, and clearing it pads a short frame with zeros.
        std::fill(work_.data, work_.data + frameLength_, 0.0f);
        for (int32_t j = 0; j < count; ++j) work_.data[j] = frame.at(c, j) * kInputScale;
        detectors_[c]->process(work_, 0, &decisions_[c]);
        combined |= decisions_[c];
        a += share * detectors_[c]->speechLevel();
        b += share * detectors_[c]->noiseLevel();
    }
    decision_ = combined;
    // One lock covers both levels, so getMetrics reads a pair from the same frame.
    std::lock_guard<std::mutex> lock(mutex_);
    metricA_ = a;
    metricB_ = b;
}

namespace {
int32_t saturated(float value) {
    constexpr float kLimit = 2147483648.0f;
    // The negated test also catches NaN, which becomes the maximum. Casting a float outside the
    // int32_t range is undefined, so both ends are handled first.
    if (!(value < kLimit)) return 2147483647;
    if (value <= -kLimit) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}
}  // namespace

void MultiChannelVad::getMetrics(VadMetrics *out) const {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    out->reserved = 0;
    out->speechLevel = saturated(metricA_ * scaleA_);
    out->noiseLevel = saturated(metricB_ * scaleB_);
}

}  // namespace voxdsp
