#include "voxdsp/low_power_sound_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
constexpr int32_t kSecondsPerMinute = 60;

ConfParametricEQ oneChannel(const ConfParametricEQ &record, int32_t frameLength) {
    ConfParametricEQ r;
    r.frameLength = frameLength;
    r.numChannels = 1;
    r.samplingRate = record.samplingRate;
    r.bypass = record.bypass;
    r.numBiquads = record.numBiquads;
    r.commonCoefficients = true;
    r.definitions = record.definitions;
    return r;
}

// Seconds of one pair of frame counts: the rounding remainder goes to the
// first side when its exact quotient lies more than half a second above its
// whole part, else to the second side (for the state pairs only when the
// first quotient is not whole; the acoustic-event pair always).
void secondsOfPair(uint32_t first, uint32_t second, uint32_t fps, bool onlyWhenFractional, uint32_t *outFirst,
                   uint32_t *outSecond) {
    *outFirst = first / fps;
    *outSecond = second / fps;
    const double fraction = static_cast<double>(first) / fps - *outFirst;
    if (fraction > 0.5)
        ++*outFirst;
    else if (!onlyWhenFractional || fraction != 0.0)
        ++*outSecond;
}
}  // namespace

LowPowerModeSoundDetector::LowPowerModeSoundDetector(const LowPowerModeSoundDetectorConfig &config,
                                                     const ConfParametricEQ &highPass, int32_t frameLength,
                                                     int32_t samplingRate)
    : config_(config), frameLength_(frameLength),
      fps_(frameLength > 0 && samplingRate > 0 ? static_cast<uint32_t>(samplingRate) / static_cast<uint32_t>(frameLength)
                                                : 0u),
      hangoverFrames_(static_cast<int32_t>(static_cast<float>(fps_) * config.m_hangoverTime)),
      metricPeriod_(static_cast<int32_t>(config.m_uploadFreq * static_cast<float>(fps_) * kSecondsPerMinute)),
      work_(1, frameLength), highPass_(oneChannel(highPass, frameLength)), metricCountdown_(metricPeriod_) {}

bool LowPowerModeSoundDetector::gated() {
    if (muted_) {
        state_ = !playback_ && !voiceCall_ ? 1 : 0;
        return true;
    }
    if (playback_ || voiceCall_ || diagnostics_) {
        state_ = 0;
        return true;
    }
    return false;
}

uint8_t LowPowerModeSoundDetector::process(const Frame<float> &mic) {
    previous_ = state_;
    if (!gated()) {
        Frame<float> first = channelView(mic, 0);
        first.length = std::min(mic.length, frameLength_);
        highPass_.process(first, work_);
        double energy = 0.0;
        for (int32_t j = 0; j < first.length; ++j) energy += static_cast<double>(work_.data[j]) * work_.data[j];
        if (config_.enableV2) runRmsDetector(static_cast<float>(energy));
        runLevelDetector(static_cast<float>(energy));
    }
    updateStatistics();
    return state_;
}

void LowPowerModeSoundDetector::runLevelDetector(float energy) {
    const float a = config_.m_alphaFast;
    const float level = energy == 0.0f ? kSilentLevel
                                       : 10.0f * std::log10(std::sqrt(energy / static_cast<float>(frameLength_)));
    level_ = level;
    mean_ = level * (1.0f - a) + a * mean_;
    secondMoment_ = level * level * (1.0f - a) + a * secondMoment_;
    const float variance = secondMoment_ - mean_ * mean_;
    if (variance <= config_.m_fastVarianceThres) {
        if (hangover_ != 0) {
            state_ = 0;
            --hangover_;
        } else {
            state_ = 1;
        }
        return;
    }
    state_ = 0;
    hangover_ = hangoverFrames_;
}

void LowPowerModeSoundDetector::runRmsDetector(float energy) {
    const float a = config_.m_alphaFast;
    const float rms = std::sqrt(energy / static_cast<float>(frameLength_));
    meanV2_ = rms * (1.0f - a) + a * meanV2_;
    secondMomentV2_ = rms * rms * (1.0f - a) + a * secondMomentV2_;
    const float variance = secondMomentV2_ - meanV2_ * meanV2_;
    if (variance <= config_.fastVarianceThresV2) {
        if (hangoverV2_ != 0) {
            stateV2_ = 0;
            --hangoverV2_;
        } else {
            stateV2_ = 1;
        }
        return;
    }
    stateV2_ = 0;
    hangoverV2_ = hangoverFrames_;
}

void LowPowerModeSoundDetector::updateStatistics() {
    ++counts_[state_ ? 0 : 1];
    ++counts_[stateV2_ ? 2 : 3];
    ++counts_[acousticEvent_ ? 5 : 4];
    if (state_ != previous_ && stateCallback_ && stateResult_ != nullptr) {
        afeLog("LPMSD: invoking state change callback. State: %d\n", state_);
        *stateResult_ = state_;
        stateCallback_();
    }
    if (--metricCountdown_ > 0) return;
    reportMetrics();
}

void LowPowerModeSoundDetector::reportMetrics() {
    LpmsdMetrics m;
    if (fps_ > 0) {
        secondsOfPair(counts_[0], counts_[1], fps_, true, &m.secondsState1, &m.secondsState0);
        secondsOfPair(counts_[2], counts_[3], fps_, true, &m.secondsV2State1, &m.secondsV2State0);
        secondsOfPair(counts_[4], counts_[5], fps_, false, &m.secondsEventOff, &m.secondsEventOn);
    }
    if (metricCallback_ && metricResult_ != nullptr) {
        afeLog("LPMSD: invoking metric callback\n");
        std::memcpy(metricResult_, &m, sizeof m);
        metricCallback_();
    }
    std::fill(std::begin(counts_), std::end(counts_), 0u);
    metricCountdown_ = metricPeriod_;
}

int LowPowerModeSoundDetector::registerMetricCallback(const LpmsdCallback &callback, LpmsdMetrics *result) {
    if (!callback) {
        afeLog("LPMSD API: Undefined callback!\n");
        return 0;
    }
    if (result == nullptr) {
        afeLog("LPMSD API: Bad pointer to result!\n");
        return 0;
    }
    metricCallback_ = callback;
    metricResult_ = result;
    afeLog("LPMSDAPI: Registered metric callback and result storage.\n");
    return 1;
}

int LowPowerModeSoundDetector::unregisterMetricCallback() {
    metricCallback_ = nullptr;
    metricResult_ = nullptr;
    return 1;
}

int LowPowerModeSoundDetector::registerStateChangeCallback(const LpmsdCallback &callback, uint8_t *result) {
    if (!callback) {
        afeLog("LPMSD API: Undefined state change callback!\n");
        return 0;
    }
    if (result == nullptr) {
        afeLog("LPMSD API: Bad pointer to state result!\n");
        return 0;
    }
    stateCallback_ = callback;
    stateResult_ = result;
    afeLog("LPMSDAPI: Registered state change callback and result storage.\n");
    return 1;
}

int LowPowerModeSoundDetector::unregisterStateChangeCallback() {
    stateCallback_ = nullptr;
    stateResult_ = nullptr;
    return 1;
}

}  // namespace voxdsp
